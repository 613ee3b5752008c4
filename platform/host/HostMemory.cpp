// The library's heap on the host: the C allocator.
#include "../../lib/Memory.h"
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>

namespace Lib {

// A test can make large allocations fail, as on a machine with little
// memory left.
static size_t s_allocationLimit = size_t(-1);

void SetHostAllocationLimit(size_t bytes)
{
    s_allocationLimit = bytes;
}

// Blocks of whole files go on huge pages where the host allows them: every
// fresh 4 KiB page costs a fault, which in a virtual machine takes longer
// than filling the page from a disk image. The kernel's heap has no faults.
constexpr size_t HugePageBytes = size_t(2) << 20;

void* TryAllocate(size_t size)
{
    if (size > s_allocationLimit)
        return nullptr;
    if (size >= HugePageBytes && size <= size_t(-1) - HugePageBytes) {
        size_t rounded = (size + HugePageBytes - 1) & ~(HugePageBytes - 1);
        void* pointer = nullptr;
        if (::posix_memalign(&pointer, HugePageBytes, rounded) != 0)
            return nullptr;
        (void)::madvise(pointer, rounded, MADV_HUGEPAGE);
        return pointer;
    }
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
