#include "HandleInputLA.h"
#include "../platform/Console.h"
#include "Bodies.h"

namespace {

constexpr StringView HelpLines[] = {
    "help / h -- List Of Commands",
    "ver / v -- Version Of The OS",
    "echo / p -- echoes the command",
    "Tarrix / TRX -- Not Implemented",
    "time / t -- Shows The Current Time",
    "theme / th -- Change Theme",
    "beep / b -- Play The 'Beep' Sound",
    "shutdown / s -- Shut Down The Computer/VM",
    "reboot / r -- Restart The Computer/VM",
    "clearscreen / cls -- Clears All Existing Text",
};

ErrorOr<void> Help(CommandContext&)
{
    Bodies::WriteLines(HelpLines, sizeof(HelpLines) / sizeof(HelpLines[0]));
    return {};
}

// The full chain without diskspace and the directory and file commands.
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
    { "clearscreen", "cls", Bodies::ClearScreen },
};

}

ErrorOr<void> HandleInputLA::HandleThisCommand(StringView command)
{
    CommandContext context;
    return RunCommandChain(Chain, command, context);
}
