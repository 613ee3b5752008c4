/*
 * Starts the system: BeforeRun registers the volume and draws the start screen, and Run beeps,
 * offers three boot modes and hands over to the chosen loop. The standard and limited loops read a
 * line, lower-case it and pass it to their interpreter, writing any error that comes back on its
 * own line. The free-typing loop echoes lines until a reboot. Only a failed console read or a
 * failed startup query makes a loop return.
 */
#include "Kernel.h"
#include "../commands/HandleInputLA.h"
#include "../commands/HandleInputNLA.h"
#include "../platform/Console.h"
#include "../platform/Directory.h"
#include "../platform/Power.h"

namespace {

constexpr StringView StartupLine = "Tarrowin Cosmos Edition Runned Successfully.";
constexpr StringView NoticeLine = "Important: This Is Not Affilated With Microsoft";

// "Quenlow" in FIGlet's small font at full width: each art row is 13 blanks,
// the drawing, and blanks up to 72 characters, so no row wraps. The banner
// opens with an empty row and closes with 12 blanks.
constexpr StringView Banner =
    "\r\n"
    "                ___                        _                            \r\n"
    "               / _ \\   _  _   ___   _ _   | |  ___  __ __ __            \r\n"
    "              | (_) | | || | / -_) | ' \\  | | / _ \\ \\ V  V /            \r\n"
    "               \\__\\_\\  \\_,_| \\___| |_||_| |_| \\___/  \\_/\\_/             \r\n"
    "                                                                        \r\n"
    "            Version: 1.6.1\r\n"
    "            ";

// Pins the banner's length, so an edit that changes it stops the build.
static_assert(Banner.Length() == 412);

constexpr StringView VolumeRoot = "0:\\";

}

ErrorOr<void> Kernel::BeforeRun()
{
    // A failed registration returns before the screen is touched.
    TRY(VFSManager::RegisterVFS(m_fileSystem, true, false));

    Console::SetForegroundColor(ConsoleColor::Yellow);
    Console::SetBackgroundColor(ConsoleColor::Black);
    Console::Clear();
    Console::WriteLine(StartupLine);
    Console::WriteLine(Banner);
    Console::WriteLine(NoticeLine);
    Console::SetForegroundColor(ConsoleColor::Gray);
    Console::SetBackgroundColor(ConsoleColor::Black);
    return {};
}

ErrorOr<void> Kernel::Run()
{
    Console::Beep();
    Console::WriteLine("Please Choose A Option To Boot:");
    Console::WriteLine("Normal/Standard (Type 'S')");
    Console::WriteLine("Limited Access/NFM (Type 'LA')");
    Console::WriteLine("Unconstrained Typing Mode (Reboot is Only Command) (Type 'FreeType')");

    String keyword = TRY(Console::ReadLine());
    // These are exact, case-sensitive matches; any other answer writes the error and returns from
    // Run.
    if (keyword == "S")
        return RunStandardMode();
    if (keyword == "LA")
        return RunLimitedAccessMode();
    if (keyword == "FreeType")
        return RunFreeTypingMode();

    Console::WriteLine("Error: Boot Option Is Not Available/Not Found");
    return {};
}

// A failure that a command lets through ends that command only: its text
// stands on a line of its own and the next prompt follows. A mistyped name
// must not stop the machine.
static void ReportCommandFailure(ErrorOr<void>& result)
{
    if (result.IsError())
        Console::WriteLine(result.GetError().Text());
}

ErrorOr<void> Kernel::RunStandardMode()
{
    Console::WriteLine("Booting To Standard / Normal Mode...");
    Console::Clear();
    // The free space is queried before the loop, so a failed query ends standard mode before the
    // first prompt.
    int64_t available = TRY(m_fileSystem.GetAvailableFreeSpace(VolumeRoot));
    Console::WriteLine("Current Disk Space Available (In Bytes): " + String::Number(available));
    Directory::SetCurrentDirectory(VolumeRoot);

    for (;;) {
        Console::Write(Directory::GetCurrentDirectory().Replace("0:", "R:") + " > ");
        String line = TRY(Console::ReadLine());
        // Lower-casing the whole line lets any casing of a word or alias match.
        auto result = HandleInputNLA::HandleThisCommand(line.ToLower(), m_fileSystem);
        ReportCommandFailure(result);
    }
}

ErrorOr<void> Kernel::RunLimitedAccessMode()
{
    Console::WriteLine("Booting To Limited Access / No File Modification Mode...");
    Console::Clear();

    for (;;) {
        Console::Write("> ");
        String line = TRY(Console::ReadLine());
        auto result = HandleInputLA::HandleThisCommand(line.ToLower());
        ReportCommandFailure(result);
    }
}

ErrorOr<void> Kernel::RunFreeTypingMode()
{
    Console::WriteLine("Booting To freetype Mode...");
    Console::Clear();

    for (;;) {
        String line = TRY(Console::ReadLine());
        // Only the comparison is lower-cased; every other line is echoed as typed.
        if (line.ToLower() == "reboot") {
            Power::Reboot();
            continue;
        }
        Console::WriteLine(line);
    }
}
