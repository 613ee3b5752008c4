#pragma once
// The system's kernel: the start-up screen, the boot-mode menu and the three
// input loops (standard, limited access, free typing).
#include "../platform/CosmosVFS.h"
#include "../platform/KernelFrame.h"

class Kernel : public KernelFrame {
public:
    Kernel() = default;

protected:
    ErrorOr<void> BeforeRun() override;
    ErrorOr<void> Run() override;

private:
    ErrorOr<void> RunStandardMode();
    ErrorOr<void> RunLimitedAccessMode();
    ErrorOr<void> RunFreeTypingMode();

    CosmosVFS m_fileSystem;
};
