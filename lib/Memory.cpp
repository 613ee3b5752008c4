/*
 * Byte helpers that forward to the compiler's built-in memcpy, memmove, memset and memcmp, plus
 * Allocate, which turns a null from TryAllocate into OutOfMemory so callers never see null.
 */
#include "Memory.h"

namespace Lib {

void CopyBytes(void* destination, const void* source, size_t count)
{
    __builtin_memcpy(destination, source, count);
}

void MoveBytes(void* destination, const void* source, size_t count)
{
    __builtin_memmove(destination, source, count);
}

void FillBytes(void* destination, uint8_t value, size_t count)
{
    __builtin_memset(destination, value, count);
}

int CompareBytes(const void* a, const void* b, size_t count)
{
    return __builtin_memcmp(a, b, count);
}

void* Allocate(size_t size)
{
    void* pointer = TryAllocate(size);
    if (!pointer)
        OutOfMemory();
    return pointer;
}

}
