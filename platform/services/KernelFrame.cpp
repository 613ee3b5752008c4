#include "../KernelFrame.h"
#include "../Console.h"
#include "../Services.h"

void KernelFrame::Start()
{
    auto result = [this]() -> ErrorOr<void> {
        TRY(OnBoot());
        TRY(BeforeRun());
        while (!m_stopped)
            TRY(Run());
        AfterRun();
        return {};
    }();
    if (!result.IsError())
        return;

    // The top-level handler: the failure's text below the line that
    // announces it, at the cursor and in the colours in force, then the
    // machine stops for good.
    Console::WriteLine("Exception occurred while running kernel:");
    Console::WriteLine(result.GetError().Text());
    if (auto halt = Platform::Services().Halt)
        halt();
}
