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
    uint32_t type;
    uint32_t size;
};

struct [[gnu::packed]] ModuleTag {
    Tag header;
    uint32_t start;
    uint32_t end;
};

struct [[gnu::packed]] BasicMemoryTag {
    Tag header;
    uint32_t lowerKiB;
    uint32_t upperKiB;
};

struct [[gnu::packed]] MemoryMapTag {
    Tag header;
    uint32_t entrySize;
    uint32_t entryVersion;
};

struct [[gnu::packed]] MemoryMapEntry {
    uint64_t base;
    uint64_t length;
    uint32_t type;
    uint32_t reserved;
};

constexpr size_t MaximumReserved = 32;

template<typename Visitor>
void ForEachTag(uint32_t informationAddress, Visitor visit)
{
    uint32_t totalSize = *reinterpret_cast<const uint32_t*>(informationAddress);
    uint32_t offset = 8;
    while (offset + sizeof(Tag) <= totalSize) {
        auto* tag = reinterpret_cast<const Tag*>(informationAddress + offset);
        if (tag->type == TagEnd || tag->size < sizeof(Tag))
            return;
        visit(tag);
        offset += (tag->size + 7) & ~7u;
    }
}

}

namespace Multiboot {

void AddFreeMemory(PhysicalHeap& heap, uint32_t informationAddress)
{
    PhysicalHeap::Range reserved[MaximumReserved];
    size_t reservedCount = 0;
    reserved[reservedCount++] = { uintptr_t(__kernel_start), uintptr_t(__kernel_end) };
    uint32_t totalSize = *reinterpret_cast<const uint32_t*>(informationAddress);
    reserved[reservedCount++] = { informationAddress, informationAddress + totalSize };
    ForEachTag(informationAddress, [&](const Tag* tag) {
        if (tag->type == TagModule && reservedCount < MaximumReserved) {
            auto* module = reinterpret_cast<const ModuleTag*>(tag);
            reserved[reservedCount++] = { module->start, module->end };
        }
    });

    auto add = [&](uint64_t start, uint64_t end) {
        start = Max(start, LowMemoryEnd);
        end = Min(end, AddressLimit);
        if (start < end)
            heap.AddMemory(uintptr_t(start), uintptr_t(end), reserved, reservedCount);
    };

    bool haveMap = false;
    ForEachTag(informationAddress, [&](const Tag* tag) {
        if (tag->type != TagMemoryMap)
            return;
        haveMap = true;
        auto* map = reinterpret_cast<const MemoryMapTag*>(tag);
        if (map->entrySize < sizeof(MemoryMapEntry))
            return;
        for (uint32_t offset = sizeof(MemoryMapTag); offset + map->entrySize <= tag->size; offset += map->entrySize) {
            auto* entry = reinterpret_cast<const MemoryMapEntry*>(reinterpret_cast<const uint8_t*>(tag) + offset);
            if (entry->type == MemoryAvailable)
                add(entry->base, entry->base + entry->length);
        }
    });
    if (haveMap)
        return;

    // Without a map, the basic count of KiB above 1 MiB.
    ForEachTag(informationAddress, [&](const Tag* tag) {
        if (tag->type == TagBasicMemory) {
            auto* basic = reinterpret_cast<const BasicMemoryTag*>(tag);
            add(LowMemoryEnd, LowMemoryEnd + uint64_t(basic->upperKiB) * 1024);
        }
    });
}

}
