/*
 * Holds the bodies for theme, beep, power, clear screen and disk space. Theme looks the answer up
 * in a small table that fixes each theme's two colours and the order in which they are set.
 */
#include "../platform/Console.h"
#include "../platform/CosmosVFS.h"
#include "../platform/Power.h"
#include "Bodies.h"

namespace Bodies {

namespace {

// Each theme makes its two colour settings in this order, then clears.
struct ThemeSetting {
    StringView Name;
    // True only for Blue, which sets the background before the foreground.
    bool BackgroundFirst;
    ConsoleColor Foreground;
    ConsoleColor Background;
};

constexpr ThemeSetting Themes[] = {
    { "Dark", false, ConsoleColor::Gray, ConsoleColor::Black },
    { "Light", false, ConsoleColor::Black, ConsoleColor::Gray },
    { "Dark Blue", false, ConsoleColor::Black, ConsoleColor::Blue },
    { "Blue", true, ConsoleColor::Gray, ConsoleColor::Blue },
};

}

ErrorOr<void> Theme(CommandContext&)
{
    Console::WriteLine("Choose Theme: Dark, Light, Blue, Dark Blue");
    String answer = TRY(Console::ReadLine());
    // The answer is compared as typed, so "dark blue" matches nothing while "Dark Blue" gives
    // black text on blue.
    for (auto& theme : Themes) {
        if (answer != theme.Name)
            continue;
        if (theme.BackgroundFirst) {
            Console::SetBackgroundColor(theme.Background);
            Console::SetForegroundColor(theme.Foreground);
        } else {
            Console::SetForegroundColor(theme.Foreground);
            Console::SetBackgroundColor(theme.Background);
        }
        // Clearing after both colours are set repaints the whole screen in the new background.
        Console::Clear();
        return {};
    }
    Console::WriteLine("Theme Does Not Exist/Its Case Sensitive");
    return {};
}

ErrorOr<void> Beep(CommandContext&)
{
    Console::WriteLine("Playing The 'Beep' Sound");
    Console::Beep();
    return {};
}

ErrorOr<void> Shutdown(CommandContext&)
{
    Power::Shutdown();
    return {};
}

ErrorOr<void> Reboot(CommandContext&)
{
    Power::Reboot();
    return {};
}

ErrorOr<void> ClearScreen(CommandContext&)
{
    Console::Clear();
    return {};
}

ErrorOr<void> DiskSpace(CommandContext& context)
{
    Console::WriteLine("Kernel Might Break, Continue At Your Own Risk.");
    Console::Write("Confirm: ");
    // The answer is lower-cased, so "Yes" or "Y" also proceed; any other answer returns with
    // nothing written.
    String answer = TRY(Console::ReadLine()).ToLower();
    if (answer != "yes" && answer != "y")
        return {};
    // FileSystem is set only in the standard mode, and only that mode's chain holds this command.
    int64_t freeSpace = TRY(context.FileSystem->GetTotalFreeSpace("0:\\"));
    Console::WriteLine("Available Disk Space (In Bytes): " + String::Number(freeSpace));
    return {};
}

}
