/*
 * AddMemory splits each reported range around the reserved parts, and AddRange turns every piece
 * into one free block marked last. TryAllocate takes the first free block that fits, splitting off
 * the tail when it can stand alone, and Free merges a block with free neighbours found through
 * Size and PreviousSize. Each split and merge rewrites PreviousSize in the block that follows, so
 * every block's PreviousSize matches its predecessor's Size.
 */
#include "PhysicalHeap.h"

namespace {

constexpr uint32_t BlockMagic = 0x4B4F4C42;
constexpr uint32_t FreeFlag = 1;
constexpr uint32_t LastFlag = 2; // the last block of its range

constexpr uintptr_t AlignDown(uintptr_t value, uintptr_t alignment) { return value & ~(alignment - 1); }
constexpr uintptr_t AlignUp(uintptr_t value, uintptr_t alignment) { return AlignDown(value + alignment - 1, alignment); }

}

// The payload begins HeaderSize after the header, so NextFree and PreviousFree overlay the first
// bytes of user data and mean something only while the block is free.
struct PhysicalHeap::Block {
    size_t Size;         // header included
    size_t PreviousSize; // 0 for the first block of a range
    uint32_t Magic;
    uint32_t Flags;
    // Only in free blocks, where the payload would be:
    Block* NextFree;
    Block* PreviousFree;

    bool IsFree() const { return Flags & FreeFlag; }
    bool IsLast() const { return Flags & LastFlag; }
    Block* Next() { return IsLast() ? nullptr : reinterpret_cast<Block*>(reinterpret_cast<uint8_t*>(this) + Size); }
    Block* Previous() { return PreviousSize ? reinterpret_cast<Block*>(reinterpret_cast<uint8_t*>(this) - PreviousSize) : nullptr; }
};

namespace {

// With 8-byte size_t and pointers the header is 32 bytes and the smallest block 48, room for the
// header plus both free-list links.
constexpr size_t HeaderSize = AlignUp(2 * sizeof(size_t) + 2 * sizeof(uint32_t), 16);
constexpr size_t MinimumBlockSize = AlignUp(HeaderSize + 2 * sizeof(void*), 16);

}

void PhysicalHeap::AddMemory(uintptr_t start, uintptr_t end, const Range* reserved, size_t reservedCount)
{
    // Cut out the lowest reserved range inside [start, end), then go on
    // past it.
    while (start < end) {
        // Picks the lowest-starting reserved range that overlaps what is left; empty or inverted
        // ranges are ignored. For [0x1000, 0x9000) with [0x3000, 0x4000) reserved, 0x1000 to
        // 0x3000 is added, then 0x4000 to 0x9000.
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
        // cut->End lies above start by the filter above, so each pass advances.
        start = cut->End;
    }
}

void PhysicalHeap::AddRange(uintptr_t start, uintptr_t end)
{
    static_assert(offsetof(Block, NextFree) <= HeaderSize && sizeof(Block) <= MinimumBlockSize);
    start = AlignUp(start, Alignment);
    end = AlignDown(end, Alignment);
    if (start == 0) // a block at address 0 would read as a null result
        start = Alignment;
    if (end <= start || end - start < MinimumBlockSize)
        return;
    auto* block = reinterpret_cast<Block*>(start);
    block->Size = end - start;
    block->PreviousSize = 0;
    block->Magic = BlockMagic;
    block->Flags = FreeFlag | LastFlag;
    LinkFree(block);
    m_totalBytes += block->Size;
}

void PhysicalHeap::LinkFree(Block* block)
{
    block->PreviousFree = nullptr;
    block->NextFree = m_freeList;
    if (m_freeList)
        m_freeList->PreviousFree = block;
    m_freeList = block;
}

void PhysicalHeap::UnlinkFree(Block* block)
{
    if (block->PreviousFree)
        block->PreviousFree->NextFree = block->NextFree;
    else
        m_freeList = block->NextFree;
    if (block->NextFree)
        block->NextFree->PreviousFree = block->PreviousFree;
}

void* PhysicalHeap::TryAllocate(size_t size)
{
    if (size == 0)
        size = 1;
    // Rejects sizes for which rounding up and adding the header would overflow.
    if (size > SIZE_MAX - HeaderSize - MinimumBlockSize)
        return nullptr;
    // A request of 100 rounds to 112 and with a 32-byte header needs 144 (8-byte size_t).
    size_t needed = Max(AlignUp(size, Alignment) + HeaderSize, MinimumBlockSize);

    Block* block = m_freeList;
    while (block && block->Size < needed)
        block = block->NextFree;
    if (!block)
        return nullptr;

    UnlinkFree(block);
    // The tail is split off only when it can hold a free block of its own; otherwise the spare
    // bytes stay inside the allocated block.
    if (block->Size - needed >= MinimumBlockSize) {
        auto* rest = reinterpret_cast<Block*>(reinterpret_cast<uint8_t*>(block) + needed);
        rest->Size = block->Size - needed;
        rest->PreviousSize = needed;
        rest->Magic = BlockMagic;
        rest->Flags = FreeFlag | (block->Flags & LastFlag);
        // The block after the new tail must take the tail's size as its predecessor size.
        if (Block* after = rest->Next())
            after->PreviousSize = rest->Size;
        LinkFree(rest);
        block->Size = needed;
        block->Flags &= ~LastFlag;
    }
    block->Flags &= ~FreeFlag;
    return reinterpret_cast<uint8_t*>(block) + HeaderSize;
}

bool PhysicalHeap::Free(void* pointer)
{
    if (!pointer)
        return true;
    auto address = reinterpret_cast<uintptr_t>(pointer);
    // Rejects pointers that cannot be a payload start before reading a header below them.
    if (address % Alignment || address < HeaderSize)
        return false;
    auto* block = reinterpret_cast<Block*>(address - HeaderSize);
    if (block->Magic != BlockMagic || block->IsFree())
        return false;

    block->Flags |= FreeFlag;
    if (Block* next = block->Next(); next && next->IsFree()) {
        UnlinkFree(next);
        block->Size += next->Size;
        block->Flags |= next->Flags & LastFlag;
        next->Magic = 0;
    }
    // A free predecessor is already on the free list and only grows; otherwise the freed block
    // joins the list itself.
    if (Block* previous = block->Previous(); previous && previous->IsFree()) {
        previous->Size += block->Size;
        previous->Flags |= block->Flags & LastFlag;
        block->Magic = 0;
        block = previous;
    } else {
        LinkFree(block);
    }
    // Whatever block now follows gets the merged size as its PreviousSize.
    if (Block* next = block->Next())
        next->PreviousSize = block->Size;
    return true;
}

size_t PhysicalHeap::FreeBytes() const
{
    size_t total = 0;
    for (Block* block = m_freeList; block; block = block->NextFree)
        total += block->Size;
    return total;
}
