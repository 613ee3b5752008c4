#pragma once
// The limited interpreter of the limited-access mode: ten commands, none of
// which touches a disk.
#include "../lib/Error.h"

class HandleInputLA {
public:
    // `command` is the whole line, already lower-cased by the input loop.
    static ErrorOr<void> HandleThisCommand(StringView command);
};
