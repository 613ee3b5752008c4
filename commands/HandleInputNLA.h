#pragma once
// The full command interpreter of the standard mode: 22 commands.
#include "../lib/Error.h"

class CosmosVFS;

class HandleInputNLA {
public:
    // `command` is the whole line, already lower-cased by the input loop.
    static ErrorOr<void> HandleThisCommand(StringView command, CosmosVFS& fileSystem);
};
