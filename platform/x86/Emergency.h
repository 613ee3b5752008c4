#pragma once
// The last stop: a panic or a CPU fault writes
//   Exception occurred while running kernel:
//   Exception: <what happened>
// on the console in the colours in force (and on COM1), then halts the
// machine for good. Nothing here allocates, so it also works when the heap
// or the console state is what went wrong.
#include "../../lib/Types.h"

class TextScreen;
class Display;

namespace Emergency {

// From here on the stop text goes through the console's screen model;
// before, it is written straight into VGA memory.
void Attach(TextScreen& screen, Display& display);

[[noreturn]] void Stop(const char* message);
[[noreturn]] void CpuFault(uint32_t vector, uint32_t errorCode, uint32_t instructionAddress);

}
