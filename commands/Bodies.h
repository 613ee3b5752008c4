#pragma once
// The command bodies. Each asks for its own operands, runs, and returns; a
// failure it does not answer itself goes back to the input loop.
#include "CommandChain.h"

namespace Bodies {

// Information
ErrorOr<void> Ver(CommandContext&);
ErrorOr<void> Echo(CommandContext&);
ErrorOr<void> Time(CommandContext&);
ErrorOr<void> Tarrix(CommandContext&);

// Screen, sound and power
ErrorOr<void> Theme(CommandContext&);
ErrorOr<void> Beep(CommandContext&);
ErrorOr<void> Shutdown(CommandContext&);
ErrorOr<void> Reboot(CommandContext&);
ErrorOr<void> ClearScreen(CommandContext&);
ErrorOr<void> DiskSpace(CommandContext&);

// Directories
ErrorOr<void> AddDirectory(CommandContext&);
ErrorOr<void> RemoveDirectory(CommandContext&);
ErrorOr<void> ChangeDirectory(CommandContext&);
ErrorOr<void> GoHome(CommandContext&);
ErrorOr<void> ShowAll(CommandContext&);

// Files
ErrorOr<void> AddFile(CommandContext&);
ErrorOr<void> RemoveFile(CommandContext&);
ErrorOr<void> CopyFile(CommandContext&);

// File text
ErrorOr<void> WriteFile(CommandContext&);
ErrorOr<void> AppendFile(CommandContext&);
ErrorOr<void> DisplayText(CommandContext&);

// Writes each line with WriteLine.
void WriteLines(const StringView* lines, size_t count);
template<size_t Count>
void WriteLines(const StringView (&lines)[Count])
{
    WriteLines(lines, Count);
}

// The help lines both interpreters show, in the order they show them.
constexpr StringView SharedHelpLines[] = {
    "help / h -- List Of Commands",
    "ver / v -- Version Of The OS",
    "echo / p -- echoes the command",
    "Tarrix / TRX -- Not Implemented",
    "time / t -- Shows The Current Time",
    "theme / th -- Change Theme",
    "beep / b -- Play The 'Beep' Sound",
    "shutdown / s -- Shut Down The Computer/VM",
    "reboot / r -- Restart The Computer/VM",
};
constexpr StringView ClearScreenHelpLine = "clearscreen / cls -- Clears All Existing Text";

}
