#pragma once
// The frame that runs a kernel object. The devices and the platform services
// are set up before Start (in the kernel by KernelMain, on the host by the
// test); Start calls OnBoot and BeforeRun once each, then Run again and again
// until m_stopped is set. A failure that leaves any of them reaches the
// top-level handler, which writes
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
