/*
 * Runs the limited-access mode's commands through a ten-entry chain with an empty context; its
 * help leaves out every disk command.
 */
#include "HandleInputLA.h"
#include "../platform/Console.h"
#include "Bodies.h"

namespace {

// Writes only the shared lines and the clear-screen line, matching what this chain offers.
ErrorOr<void> Help(CommandContext&)
{
    Bodies::WriteLines(Bodies::SharedHelpLines);
    Console::WriteLine(Bodies::ClearScreenHelpLine);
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
    // FileSystem stays null here, and none of the bodies in this chain reads it.
    CommandContext context;
    return RunCommandChain(Chain, command, context);
}
