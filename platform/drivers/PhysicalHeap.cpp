#include "PhysicalHeap.h"

namespace {

constexpr uint32_t BlockMagic = 0x4B4F4C42;
constexpr uint32_t FreeFlag = 1;
constexpr uint32_t LastFlag = 2; // the last block of its range

constexpr uintptr_t AlignDown(uintptr_t value, uintptr_t alignment) { return value & ~(alignment - 1); }
constexpr uintptr_t AlignUp(uintptr_t value, uintptr_t alignment) { return AlignDown(value + alignment - 1, alignment); }

}

struct PhysicalHeap::Block {
    size_t size;         // header included
    size_t previousSize; // 0 for the first block of a range
    uint32_t magic;
    uint32_t flags;
    // Only in free blocks, where the payload would be:
    Block* nextFree;
    Block* previousFree;

    bool IsFree() const { return flags & FreeFlag; }
    bool IsLast() const { return flags & LastFlag; }
    Block* Next() { return IsLast() ? nullptr : reinterpret_cast<Block*>(reinterpret_cast<uint8_t*>(this) + size); }
    Block* Previous() { return previousSize ? reinterpret_cast<Block*>(reinterpret_cast<uint8_t*>(this) - previousSize) : nullptr; }
};

namespace {

constexpr size_t HeaderSize = AlignUp(2 * sizeof(size_t) + 2 * sizeof(uint32_t), 16);
constexpr size_t MinimumBlockSize = AlignUp(HeaderSize + 2 * sizeof(void*), 16);

}

void PhysicalHeap::AddMemory(uintptr_t start, uintptr_t end, const Range* reserved, size_t reservedCount)
{
    // Cut out the lowest reserved range inside [start, end), then go on
    // past it.
    while (start < end) {
        const Range* cut = nullptr;
        for (size_t i = 0; i < reservedCount; ++i) {
            const Range& range = reserved[i];
            if (range.End <= start || range.Start >= end || range.Start >= range.End)
                continue;
            if (!cut || range.Start < cut->Start)
                cut = &range;
        }
        if (!cut) {
            AddRange(start, end);
            return;
        }
        if (cut->Start > start)
            AddRange(start, cut->Start);
        start = cut->End;
    }
}

void PhysicalHeap::AddRange(uintptr_t start, uintptr_t end)
{
    static_assert(offsetof(Block, nextFree) <= HeaderSize && sizeof(Block) <= MinimumBlockSize);
    start = AlignUp(start, Alignment);
    end = AlignDown(end, Alignment);
    if (start == 0) // a block at address 0 would read as a null result
        start = Alignment;
    if (end <= start || end - start < MinimumBlockSize)
        return;
    auto* block = reinterpret_cast<Block*>(start);
    block->size = end - start;
    block->previousSize = 0;
    block->magic = BlockMagic;
    block->flags = FreeFlag | LastFlag;
    LinkFree(block);
    m_totalBytes += block->size;
}

void PhysicalHeap::LinkFree(Block* block)
{
    block->previousFree = nullptr;
    block->nextFree = m_freeList;
    if (m_freeList)
        m_freeList->previousFree = block;
    m_freeList = block;
}

void PhysicalHeap::UnlinkFree(Block* block)
{
    if (block->previousFree)
        block->previousFree->nextFree = block->nextFree;
    else
        m_freeList = block->nextFree;
    if (block->nextFree)
        block->nextFree->previousFree = block->previousFree;
}

void* PhysicalHeap::TryAllocate(size_t size)
{
    if (size == 0)
        size = 1;
    if (size > SIZE_MAX - HeaderSize - MinimumBlockSize)
        return nullptr;
    size_t needed = Max(AlignUp(size, Alignment) + HeaderSize, MinimumBlockSize);

    Block* block = m_freeList;
    while (block && block->size < needed)
        block = block->nextFree;
    if (!block)
        return nullptr;

    UnlinkFree(block);
    if (block->size - needed >= MinimumBlockSize) {
        auto* rest = reinterpret_cast<Block*>(reinterpret_cast<uint8_t*>(block) + needed);
        rest->size = block->size - needed;
        rest->previousSize = needed;
        rest->magic = BlockMagic;
        rest->flags = FreeFlag | (block->flags & LastFlag);
        if (Block* after = rest->Next())
            after->previousSize = rest->size;
        LinkFree(rest);
        block->size = needed;
        block->flags &= ~LastFlag;
    }
    block->flags &= ~FreeFlag;
    return reinterpret_cast<uint8_t*>(block) + HeaderSize;
}

bool PhysicalHeap::Free(void* pointer)
{
    if (!pointer)
        return true;
    auto address = reinterpret_cast<uintptr_t>(pointer);
    if (address % Alignment || address < HeaderSize)
        return false;
    auto* block = reinterpret_cast<Block*>(address - HeaderSize);
    if (block->magic != BlockMagic || block->IsFree())
        return false;

    block->flags |= FreeFlag;
    if (Block* next = block->Next(); next && next->IsFree()) {
        UnlinkFree(next);
        block->size += next->size;
        block->flags |= next->flags & LastFlag;
        next->magic = 0;
    }
    if (Block* previous = block->Previous(); previous && previous->IsFree()) {
        previous->size += block->size;
        previous->flags |= block->flags & LastFlag;
        block->magic = 0;
        block = previous;
    } else {
        LinkFree(block);
    }
    if (Block* next = block->Next())
        next->previousSize = block->size;
    return true;
}

size_t PhysicalHeap::FreeBytes() const
{
    size_t total = 0;
    for (Block* block = m_freeList; block; block = block->nextFree)
        total += block->size;
    return total;
}
