/*
 * Heap blocks are over-allocated to meet the alignment, with the raw pointer kept just below the
 * returned block for Free. Pointers are taken as physical addresses.
 */
#include "DmaMemory.h"
#include "../../lib/Memory.h"

void* IdentityDmaMemory::Allocate(size_t size, size_t alignment)
{
    if (alignment < sizeof(void*))
        alignment = sizeof(void*);
    if (size > size_t(-1) - alignment - sizeof(void*))
        return nullptr;
    auto* raw = static_cast<uint8_t*>(Lib::TryAllocate(size + alignment + sizeof(void*)));
    if (!raw)
        return nullptr;
    // With raw 0x1004, alignment 16 and 8-byte pointers, 0x1004 + 8 + 15 rounded down gives
    // 0x1010, and raw is stored at 0x1008.
    uintptr_t start = (uintptr_t(raw) + sizeof(void*) + alignment - 1) & ~uintptr_t(alignment - 1);
    reinterpret_cast<void**>(start)[-1] = raw;
    return reinterpret_cast<void*>(start);
}

void IdentityDmaMemory::Free(void* block)
{
    if (block)
        Lib::Free(reinterpret_cast<void**>(block)[-1]);
}

Optional<uint32_t> IdentityDmaMemory::PhysicalAddress(const void* address, size_t size)
{
    uint64_t start = uintptr_t(address);
    // A range that ends exactly at 4 GiB is still accepted.
    if (start + size > 0x100000000ull)
        return {};
    return uint32_t(start);
}
