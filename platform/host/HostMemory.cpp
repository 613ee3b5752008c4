// The library's heap on the host: the C allocator.
#include "../../lib/Memory.h"
#include <cstdio>
#include <cstdlib>

namespace Lib {

// A test can make large allocations fail, as on a machine with little
// memory left.
static size_t s_allocationLimit = size_t(-1);

void SetHostAllocationLimit(size_t bytes)
{
    s_allocationLimit = bytes;
}

void* TryAllocate(size_t size)
{
    if (size > s_allocationLimit)
        return nullptr;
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
