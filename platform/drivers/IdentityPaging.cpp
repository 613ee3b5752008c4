/*
 * Builds an identity map in a 1024-entry directory. Each 4 MiB slot is either a large page or a
 * page table of 1024 4 KiB entries. TableOf creates a table on demand by splitting a large page,
 * or starts from an empty one. Map, MapUncached and Unmap all go through it, clipping to the
 * 32-bit address space.
 */
#include "IdentityPaging.h"

namespace {

constexpr uint64_t AddressSpaceEnd = 1ull << 32;
constexpr uint32_t PagesPerTable = IdentityPaging::Entries;
constexpr uint32_t FrameMask = ~(IdentityPaging::PageSize - 1);

}

IdentityPaging::IdentityPaging(uint32_t* directory, PageTableMemory& memory)
    : m_directory(directory)
    , m_memory(memory)
{
    for (uint32_t i = 0; i < Entries; ++i)
        m_directory[i] = 0;
}

void IdentityPaging::MapAllLarge()
{
    // Entry i maps the 4 MiB starting at i << 22, so entry 3 maps 0x00C00000.
    for (uint32_t i = 0; i < Entries; ++i)
        m_directory[i] = (i << 22) | Present | Writable | LargePage;
}

uint32_t* IdentityPaging::TableOf(uint32_t directoryIndex)
{
    uint32_t entry = m_directory[directoryIndex];
    // A table that already exists is reused. Otherwise a new one reproduces the large page's 4 KiB
    // pieces, so splitting changes no address, or is left all cleared when nothing was mapped.
    if ((entry & Present) && !(entry & LargePage))
        return m_memory.Table(entry & FrameMask);

    uint32_t address;
    uint32_t* table = m_memory.AllocateTable(address);
    for (uint32_t i = 0; i < PagesPerTable; ++i) {
        // A large page's 4 KiB pieces keep its attributes.
        table[i] = (entry & Present)
            ? ((directoryIndex << 22) + (i << 12)) | (entry & (Present | Writable | WriteThrough | CacheDisable))
            : 0;
    }
    // The directory entry loses LargePage and the cache bits, since the per-page entries now carry
    // them.
    m_directory[directoryIndex] = address | Present | Writable;
    return table;
}

template<typename SetEntry>
void IdentityPaging::ForEachPage(uint64_t start, uint64_t end, SetEntry setEntry)
{
    end = Min(end, AddressSpaceEnd);
    // Addresses at or above 4 GiB are dropped, and the start is rounded down to its page.
    for (uint64_t page = start & ~uint64_t(PageSize - 1); page < end; page += PageSize) {
        uint32_t address = uint32_t(page);
        uint32_t* table = TableOf(address >> 22);
        // Address 0x00C03000 gives directory index 3 and table index 3.
        setEntry(table[(address >> 12) % PagesPerTable], address);
    }
}

void IdentityPaging::Map(uint64_t start, uint64_t end)
{
    end = Min(end, AddressSpaceEnd);
    for (uint64_t page = start & ~uint64_t(PageSize - 1); page < end; page += PageSize) {
        uint32_t address = uint32_t(page);
        // Already mapped in a large page: nothing to split.
        uint32_t directoryEntry = m_directory[address >> 22];
        if ((directoryEntry & Present) && (directoryEntry & LargePage))
            continue;
        uint32_t& entry = TableOf(address >> 22)[(address >> 12) % PagesPerTable];
        // An entry that is already present, perhaps uncached, is kept as it is.
        if (!(entry & Present))
            entry = address | Present | Writable;
    }
}

void IdentityPaging::MapUncached(uint64_t start, uint64_t end)
{
    ForEachPage(start, end, [](uint32_t& entry, uint32_t address) {
        entry = address | Present | Writable | WriteThrough | CacheDisable;
    });
}

void IdentityPaging::Unmap(uint32_t address)
{
    // A one-byte range touches exactly the page that holds the address.
    ForEachPage(address, uint64_t(address) + 1, [](uint32_t& entry, uint32_t) { entry = 0; });
}
