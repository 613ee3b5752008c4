// The library's heap on the host: the C allocator.
#include "../../lib/Memory.h"
#include <cstdio>
#include <cstdlib>

namespace Lib {

void* TryAllocate(size_t size)
{
    return std::malloc(size ? size : 1);
}

void Free(void* pointer)
{
    std::free(pointer);
}

void Panic(const char* message)
{
    std::fprintf(stderr, "Tarrowin panic: %s\n", message);
    std::abort();
}

}
