#pragma once
// The kernel heap: first fit over the free ranges of physical memory that
// the boot loader reports. Every block starts with a header that holds its
// own size and the size of the block before it, so that a freed block merges
// with free neighbours at once; free blocks are also chained in a list.
// Allocation failure is a null result, never a stop.
#include "../../lib/Types.h"

class PhysicalHeap {
public:
    struct Range {
        uintptr_t Start;
        uintptr_t End; // one past the last byte
    };

    // Adds [start, end) except the parts that any reserved range covers.
    void AddMemory(uintptr_t start, uintptr_t end, const Range* reserved, size_t reservedCount);
    void AddMemory(uintptr_t start, uintptr_t end) { AddMemory(start, end, nullptr, 0); }

    // 16-byte aligned; null when no free block is large enough.
    void* TryAllocate(size_t size);
    // False when the pointer is not a block in use from this heap (a double
    // free or a stray pointer); the heap is then left as it was.
    bool Free(void* pointer);

    size_t FreeBytes() const;
    size_t TotalBytes() const { return m_totalBytes; }

private:
    struct Block;
    static constexpr size_t Alignment = 16;

    void AddRange(uintptr_t start, uintptr_t end);
    void LinkFree(Block* block);
    void UnlinkFree(Block* block);

    Block* m_freeList { nullptr };
    size_t m_totalBytes { 0 };
};
