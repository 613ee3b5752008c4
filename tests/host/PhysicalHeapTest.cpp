/*
 * Tests PhysicalHeap over a 64 KiB array owned by the fixture. It covers block alignment and
 * bounds, exhaustion, merging of freed neighbours, oversized requests, reserved ranges and refused
 * frees. Each test starts from an empty heap and hands it the array, or part of it, through
 * AddMemory.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "platform/drivers/PhysicalHeap.h"

namespace {

class PhysicalHeapTest : public ::testing::Test {
protected:
    // Aligned to 16, so start + 3, given to the heap in one test, is misaligned and the heap has
    // to round its start up.
    alignas(16) uint8_t memory[64 * 1024] {};
    uintptr_t start = reinterpret_cast<uintptr_t>(memory);
    uintptr_t end = start + sizeof(memory);
    PhysicalHeap heap;
};

TEST_F(PhysicalHeapTest, AllocationsAreAlignedDisjointAndInsideTheMemory)
{
    heap.AddMemory(start + 3, end);
    std::vector<uint8_t*> blocks;
    for (size_t size : { 1, 15, 16, 17, 100, 4000 }) {
        auto* block = static_cast<uint8_t*>(heap.TryAllocate(size));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        EXPECT_GE(reinterpret_cast<uintptr_t>(block), start + 3);
        EXPECT_LE(reinterpret_cast<uintptr_t>(block) + size, end);
        std::memset(block, 0xAB, size);
        blocks.push_back(block);
    }
    for (size_t i = 1; i < blocks.size(); ++i)
        EXPECT_NE(blocks[i], blocks[i - 1]);
    for (auto* block : blocks)
        EXPECT_TRUE(heap.Free(block));
}

TEST_F(PhysicalHeapTest, ExhaustionGivesNullAndFreeingMakesRoomAgain)
{
    heap.AddMemory(start, end);
    std::vector<void*> blocks;
    while (void* block = heap.TryAllocate(1000))
        blocks.push_back(block);
    // At most 65 blocks of 1000 bytes fit in 65536 bytes. More than 50 means each block costs
    // under about 1285 bytes, bookkeeping included.
    ASSERT_GT(blocks.size(), 50u);
    EXPECT_EQ(heap.TryAllocate(1000), nullptr);

    for (void* block : blocks)
        ASSERT_TRUE(heap.Free(block));

    // Neighbours merged back into one block: the whole memory is one run.
    EXPECT_EQ(heap.FreeBytes(), heap.TotalBytes());
    // 65280 bytes fit only if every freed block merged back into one run, which leaves 256 bytes
    // for bookkeeping.
    EXPECT_NE(heap.TryAllocate(sizeof(memory) - 256), nullptr);
}

TEST_F(PhysicalHeapTest, SizesNoMemoryCanHoldGiveNull)
{
    heap.AddMemory(start, end);

    EXPECT_EQ(heap.TryAllocate(sizeof(memory)), nullptr);
    // Sizes near SIZE_MAX must not wrap to small requests when the heap rounds or adds to them.
    // FreeBytes staying whole shows that nothing was taken.
    EXPECT_EQ(heap.TryAllocate(SIZE_MAX), nullptr);
    EXPECT_EQ(heap.TryAllocate(SIZE_MAX - 8), nullptr);
    EXPECT_EQ(heap.FreeBytes(), heap.TotalBytes());
}

TEST_F(PhysicalHeapTest, EmptyHeapGivesNull)
{
    EXPECT_EQ(heap.TryAllocate(1), nullptr);
}

TEST_F(PhysicalHeapTest, ReservedRangesAreNeverHandedOut)
{
    PhysicalHeap::Range reserved[] = {
        { start + 0x4000, start + 0x6000 },
        { start - 0x100, start + 0x1000 }, // sticks out below the memory
        { start + 0xF000, end + 0x100 },   // and above it
    };
    heap.AddMemory(start, end, reserved, 3);

    while (auto* block = static_cast<uint8_t*>(heap.TryAllocate(64))) {
        auto address = reinterpret_cast<uintptr_t>(block);
        for (const auto& range : reserved)
            ASSERT_TRUE(address + 64 <= range.Start || address >= range.End) << std::hex << address;
    }
    // Inside the array the reserved ranges cover 0x1000, 0x2000 and 0x1000 bytes, so at most
    // 0xC000 bytes stay usable.
    EXPECT_LE(heap.TotalBytes(), 0xF000u - 0x1000u - 0x2000u);
}

TEST_F(PhysicalHeapTest, DoubleFreeAndStrayPointersAreRefused)
{
    heap.AddMemory(start, end);
    void* a = heap.TryAllocate(100);
    void* b = heap.TryAllocate(100);
    ASSERT_TRUE(heap.Free(a));
    size_t freeBytes = heap.FreeBytes();

    EXPECT_FALSE(heap.Free(a));
    // b + 16 is aligned and inside the block, while b + 1 is not aligned; neither is the start of
    // a block.
    EXPECT_FALSE(heap.Free(static_cast<uint8_t*>(b) + 16));
    EXPECT_FALSE(heap.Free(static_cast<uint8_t*>(b) + 1));
    EXPECT_EQ(heap.FreeBytes(), freeBytes);
    EXPECT_TRUE(heap.Free(b));
    EXPECT_TRUE(heap.Free(nullptr));
}

TEST_F(PhysicalHeapTest, FreedMiddleBlockMergesWithBothNeighbours)
{
    heap.AddMemory(start, end);
    void* a = heap.TryAllocate(1000);
    void* b = heap.TryAllocate(1000);
    void* c = heap.TryAllocate(1000);
    void* rest = heap.TryAllocate(sizeof(memory) - 4000);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(heap.TryAllocate(2500), nullptr);

    ASSERT_TRUE(heap.Free(a));
    ASSERT_TRUE(heap.Free(c));
    // Freeing a and c leaves two holes of about 1000 bytes with b still between them, too small
    // for 2500.
    EXPECT_EQ(heap.TryAllocate(2500), nullptr);
    ASSERT_TRUE(heap.Free(b));

    // With b freed, the three blocks merge into about 3000 bytes.
    EXPECT_NE(heap.TryAllocate(2500), nullptr);
}

}
