#pragma once
// Heap access for the library. Allocate() never returns null: running out of
// memory there ends the system through OutOfMemory(). TryAllocate() returns
// null instead, for the callers that turn a failed allocation into an error
// value (large buffers such as a whole file).
#include "Types.h"

namespace Lib {

void* Allocate(size_t size);
void* TryAllocate(size_t size);
void Free(void* pointer);

// Ends the system with a message; does not return. The kernel writes it
// through its emergency stop and halts; the host build aborts.
[[noreturn]] void Panic(const char* message);
[[noreturn]] inline void OutOfMemory() { Panic("Out of memory."); }

void CopyBytes(void* destination, const void* source, size_t count);
void MoveBytes(void* destination, const void* source, size_t count);
void FillBytes(void* destination, uint8_t value, size_t count);
int CompareBytes(const void* a, const void* b, size_t count);

}
