#pragma once
// A command interpreter is a chain of (word, alias, body) in the order the
// shell compares them: the first entry whose word, or else alias, equals the
// whole line runs. To add a command, write its body (Bodies.h) and put it in
// the chain of each interpreter that offers it.
#include "../lib/Error.h"

class CosmosVFS;

// What a body may use: the file system lent by the standard mode, or null.
struct CommandContext {
    CosmosVFS* FileSystem { nullptr };
};

using CommandBody = ErrorOr<void> (*)(CommandContext& context);

struct Command {
    StringView Word;
    StringView Alias;
    CommandBody Body;
};

constexpr StringView CommandNotFound = "Command Not Found, type 'help' for a list of commands.";

template<size_t Count>
ErrorOr<void> RunCommandChain(const Command (&chain)[Count], StringView line, CommandContext& context);

ErrorOr<void> RunCommandChain(const Command* chain, size_t count, StringView line, CommandContext& context);

template<size_t Count>
ErrorOr<void> RunCommandChain(const Command (&chain)[Count], StringView line, CommandContext& context)
{
    return RunCommandChain(chain, Count, line, context);
}
