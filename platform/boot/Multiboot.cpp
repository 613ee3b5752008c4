/*
 * Reads the Multiboot2 information block, a total size followed by 8-byte-aligned tags, and turns
 * its memory description into heap ranges and range reports. ForEachTag walks the tags, and
 * ForEachMapEntry and ForEachBasicMemoryTag narrow that walk to memory-map entries or basic memory
 * counts. AddFreeMemory first collects the ranges to keep out (kernel image, block, modules), then
 * gives the heap each available map range, clipped to LowMemoryEnd..AddressLimit. The basic memory
 * tag is consulted only when no map tag exists at all, both there and in ForEachMemoryRange, which
 * reports every range unfiltered.
 */
#include "Multiboot.h"

extern "C" uint8_t __kernel_start[];
extern "C" uint8_t __kernel_end[];

namespace {

constexpr uint32_t TagEnd = 0;
constexpr uint32_t TagModule = 3;
constexpr uint32_t TagBasicMemory = 4;
constexpr uint32_t TagMemoryMap = 6;
constexpr uint32_t MemoryAvailable = 1;

constexpr uint64_t LowMemoryEnd = 0x100000;
constexpr uint64_t AddressLimit = 0xFFFFF000; // addresses must fit in 32 bits

struct [[gnu::packed]] Tag {
    uint32_t Type;
    uint32_t Size;
};

struct [[gnu::packed]] ModuleTag {
    Tag Header;
    uint32_t Start;
    uint32_t End;
};

struct [[gnu::packed]] BasicMemoryTag {
    Tag Header;
    uint32_t LowerKiB;
    uint32_t UpperKiB;
};

struct [[gnu::packed]] MemoryMapTag {
    Tag Header;
    uint32_t EntrySize;
    uint32_t EntryVersion;
};

struct [[gnu::packed]] MemoryMapEntry {
    uint64_t Base;
    uint64_t Length;
    uint32_t Type;
    uint32_t Reserved;
};

// Capacity of AddFreeMemory's reserved list: the kernel image and the information block take two
// slots, leaving 30 for modules.
constexpr size_t MaximumReserved = 32;

template<typename Visitor>
void ForEachTag(uint32_t informationAddress, Visitor visit)
{
    uint32_t totalSize = *reinterpret_cast<const uint32_t*>(informationAddress);
    // The block starts with its total size and a second 32-bit word, so the first tag sits at
    // offset 8.
    uint32_t offset = 8;
    while (offset + sizeof(Tag) <= totalSize) {
        auto* tag = reinterpret_cast<const Tag*>(informationAddress + offset);
        // A size below the 8-byte header would not move the offset forward (size 0 adds 0), so the
        // walk stops there as it does at the end tag.
        if (tag->Type == TagEnd || tag->Size < sizeof(Tag))
            return;
        visit(tag);
        // Tags are padded to 8 bytes: a tag of size 20 advances the offset by 24.
        offset += (tag->Size + 7) & ~7u;
    }
}

// Calls `visit(entry)` for each memory map entry; false when there is no map.
template<typename Visitor>
bool ForEachMapEntry(uint32_t informationAddress, Visitor visit)
{
    bool haveMap = false;
    ForEachTag(informationAddress, [&](const Tag* tag) {
        if (tag->Type != TagMemoryMap)
            return;
        // The tag counts as a map even if its entries are then skipped, so callers do not fall
        // back to the basic counts.
        haveMap = true;
        auto* map = reinterpret_cast<const MemoryMapTag*>(tag);
        // Entries smaller than MemoryMapEntry cannot be read as one, so none of this tag's entries
        // are visited.
        if (map->EntrySize < sizeof(MemoryMapEntry))
            return;
        // Entries follow the 16-byte tag header and are stepped by EntrySize, which may exceed 24
        // bytes; with Size 64 and EntrySize 24 the entries are at offsets 16 and 40.
        for (uint32_t offset = sizeof(MemoryMapTag); offset + map->EntrySize <= tag->Size; offset += map->EntrySize)
            visit(*reinterpret_cast<const MemoryMapEntry*>(reinterpret_cast<const uint8_t*>(tag) + offset));
    });
    return haveMap;
}

template<typename Visitor>
void ForEachBasicMemoryTag(uint32_t informationAddress, Visitor visit)
{
    ForEachTag(informationAddress, [&](const Tag* tag) {
        if (tag->Type == TagBasicMemory)
            visit(*reinterpret_cast<const BasicMemoryTag*>(tag));
    });
}

}

namespace Multiboot {

void AddFreeMemory(PhysicalHeap& heap, uint32_t informationAddress)
{
    PhysicalHeap::Range reserved[MaximumReserved];
    size_t reservedCount = 0;
    reserved[reservedCount++] = { uintptr_t(__kernel_start), uintptr_t(__kernel_end) };
    uint32_t totalSize = *reinterpret_cast<const uint32_t*>(informationAddress);
    // The information block itself is reserved so the heap does not overwrite it while it is still
    // being read.
    reserved[reservedCount++] = { informationAddress, informationAddress + totalSize };
    ForEachTag(informationAddress, [&](const Tag* tag) {
        // Each module tag takes one slot until the list is full.
        if (tag->Type == TagModule && reservedCount < MaximumReserved) {
            auto* module = reinterpret_cast<const ModuleTag*>(tag);
            reserved[reservedCount++] = { module->Start, module->End };
        }
    });

    auto add = [&](uint64_t start, uint64_t end) {
        // Clipping drops memory below 1 MiB: an entry 0..0x9FC00 becomes 0x100000..0x9FC00 and is
        // skipped because start is not below end.
        start = Max(start, LowMemoryEnd);
        end = Min(end, AddressLimit);
        if (start < end)
            heap.AddMemory(uintptr_t(start), uintptr_t(end), reserved, reservedCount);
    };

    bool haveMap = ForEachMapEntry(informationAddress, [&](const MemoryMapEntry& entry) {
        if (entry.Type == MemoryAvailable)
            add(entry.Base, entry.Base + entry.Length);
    });
    // A map, even one with no available entries, makes the basic count unused.
    if (haveMap)
        return;

    // Without a map, the basic count of KiB above 1 MiB.
    ForEachBasicMemoryTag(informationAddress, [&](const BasicMemoryTag& basic) {
        // UpperKiB = 130048 gives 0x100000..0x8000000, memory up to 128 MiB.
        add(LowMemoryEnd, LowMemoryEnd + uint64_t(basic.UpperKiB) * 1024);
    });
}

void ForEachMemoryRange(uint32_t informationAddress, void (*visit)(uint64_t start, uint64_t end))
{
    bool haveMap = ForEachMapEntry(informationAddress, [&](const MemoryMapEntry& entry) {
        // Every type is reported here, reserved ranges included.
        visit(entry.Base, entry.Base + entry.Length);
    });
    if (haveMap)
        return;
    ForEachBasicMemoryTag(informationAddress, [&](const BasicMemoryTag& basic) {
        // The lower count is measured from address 0, the upper count from 1 MiB.
        visit(0, uint64_t(basic.LowerKiB) * 1024);
        visit(LowMemoryEnd, LowMemoryEnd + uint64_t(basic.UpperKiB) * 1024);
    });
}

}
