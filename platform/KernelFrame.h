#pragma once
// The frame that runs a kernel object: OnBoot brings up the hardware,
// BeforeRun runs once, then Run again and again. A failure that leaves any of
// them reaches the top-level handler, which writes
//   Exception occurred while running kernel:
//   <the failure's text>
// and stops the machine for good.
#include "../lib/Error.h"

class KernelFrame {
public:
    virtual ~KernelFrame() = default;

    void Start();

protected:
    virtual ErrorOr<void> OnBoot() { return {}; }
    virtual ErrorOr<void> BeforeRun() { return {}; }
    virtual ErrorOr<void> Run() = 0;
    virtual void AfterRun() { }

    // Set by a kernel that wants Start to return after the current Run.
    bool m_stopped { false };
};
