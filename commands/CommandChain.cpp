/*
 * Runs the body of the first entry whose word or alias equals the whole line; an unknown line gets
 * the not-found text and still returns success, so the loop shows no error.
 */
#include "CommandChain.h"
#include "../platform/Console.h"

ErrorOr<void> RunCommandChain(const Command* chain, size_t count, StringView line, CommandContext& context)
{
    for (size_t i = 0; i < count; ++i) {
        if (line == chain[i].Word || line == chain[i].Alias)
            return chain[i].Body(context);
    }
    Console::WriteLine(CommandNotFound);
    return {};
}
