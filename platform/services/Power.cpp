#include "../Power.h"
#include "../Console.h"
#include "../Services.h"

void Power::Reboot()
{
    if (auto* power = Platform::Services().Power)
        power->Reboot();
}

void Power::Shutdown()
{
    if (auto* power = Platform::Services().Power)
        power->Shutdown();
    // Still running: the machine did not switch off.
    Console::Clear();
}
