/*
 * Runs the standard mode's commands through a 22-entry chain. Its disk bodies reach the file
 * system through a context built around the volume the kernel lends, and its help command lists
 * them.
 */
#include "HandleInputNLA.h"
#include "../platform/Console.h"
#include "Bodies.h"

namespace {

// The help list's order is not the chain's; "del-dir" is what it shows for
// the word that the chain compares as "rem-dir".
constexpr StringView DiskHelpLines[] = {
    "add-dir / md -- Creates Directories",
    "del-dir / rd -- Removes Directories",
    "change-dir / cd -- Goes to directory",
    "cd home / cd h -- Goes To R:\\ Disk",
    "addfile / nf -- Creates A File",
    "removefile / rf -- Removes A File",
    "copyfile / fc -- Copies A File To The Target Directory",
    "writefile / fw -- Writes/Overwrites A File (Single Line Only) In Current Directory",
    "appendfile / fa -- Appends To A File (Single Line Only) In The Current Directory",
    "showall / dir -- Shows All Files And Directories In The Current Directory, Sorted",
    "displaytext / dt -- Shows Every Line Of Target File In The Current Directory",
};

// Shared lines come first, then diskspace and clearscreen, then the disk list. The diskspace line
// is written here because the shared list is also shown by the limited interpreter, which lacks
// that command.
ErrorOr<void> Help(CommandContext&)
{
    Bodies::WriteLines(Bodies::SharedHelpLines);
    Console::WriteLine("diskspace / d -- Returns Disk Space On Current Disk");
    Console::WriteLine(Bodies::ClearScreenHelpLine);
    Bodies::WriteLines(DiskHelpLines);
    return {};
}

// Matching is on the whole line, so "cd home" and "cd h" never collide with "change-dir" or "cd".
// Order would only matter if two entries shared a word or alias.
constexpr Command Chain[] = {
    { "help", "h", Help },
    { "ver", "v", Bodies::Ver },
    { "echo", "p", Bodies::Echo },
    { "time", "t", Bodies::Time },
    { "tarrix", "trx", Bodies::Tarrix },
    { "theme", "th", Bodies::Theme },
    { "beep", "b", Bodies::Beep },
    { "shutdown", "s", Bodies::Shutdown },
    { "reboot", "r", Bodies::Reboot },
    { "diskspace", "d", Bodies::DiskSpace },
    { "add-dir", "md", Bodies::AddDirectory },
    { "rem-dir", "rd", Bodies::RemoveDirectory },
    { "change-dir", "cd", Bodies::ChangeDirectory },
    { "cd home", "cd h", Bodies::GoHome },
    { "clearscreen", "cls", Bodies::ClearScreen },
    { "addfile", "nf", Bodies::AddFile },
    { "removefile", "rf", Bodies::RemoveFile },
    { "copyfile", "fc", Bodies::CopyFile },
    { "writefile", "fw", Bodies::WriteFile },
    { "showall", "dir", Bodies::ShowAll },
    { "displaytext", "dt", Bodies::DisplayText },
    { "appendfile", "fa", Bodies::AppendFile },
};

}

ErrorOr<void> HandleInputNLA::HandleThisCommand(StringView command, CosmosVFS& fileSystem)
{
    // The pointer lives only as long as this call. Every body that reads FileSystem is in this
    // chain.
    CommandContext context { &fileSystem };
    return RunCommandChain(Chain, command, context);
}
