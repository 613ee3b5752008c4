#pragma once
// The kernel's page directory, in which every address maps to itself. Where
// the processor has large pages, one directory entry maps 4 MiB; a region
// that needs finer control (an unmapped guard page, uncached registers) gets
// a page table of 4 KiB pages instead, made from the large page it replaces.
// Without large pages, only the regions asked for get tables at all. The
// tables come from a PageTableMemory, so that host tests can check the
// entries against made-up physical addresses.
#include "../../lib/Types.h"

class PageTableMemory {
public:
    virtual ~PageTableMemory() = default;
    // A 4 KiB aligned table of 1024 entries (contents undefined) and its
    // physical address. The kernel's ends the system when memory runs out,
    // as other allocations at start-up do.
    virtual uint32_t* AllocateTable(uint32_t& physicalAddress) = 0;
    // The table that AllocateTable gave at `physicalAddress`.
    virtual uint32_t* Table(uint32_t physicalAddress) = 0;
};

class IdentityPaging {
public:
    static constexpr uint32_t Present = 0x01;
    static constexpr uint32_t Writable = 0x02;
    static constexpr uint32_t WriteThrough = 0x08;
    static constexpr uint32_t CacheDisable = 0x10;
    static constexpr uint32_t LargePage = 0x80;
    static constexpr uint32_t PageSize = 4096;
    static constexpr uint32_t Entries = 1024;

    // `directory`: 1024 entries, all cleared here.
    IdentityPaging(uint32_t* directory, PageTableMemory& memory);

    // Maps every address with 4 MiB pages (the processor must have them).
    void MapAllLarge();
    // Maps the 4 KiB pages that [start, end) touches, cached, wherever they
    // are not mapped yet; a page already mapped keeps its entry.
    void Map(uint64_t start, uint64_t end);
    // Maps the 4 KiB pages that [start, end) touches with caching off (PCD
    // and write-through), as memory-mapped registers need. A large page is
    // split, the rest of it mapped as before.
    void MapUncached(uint64_t start, uint64_t end);
    // Leaves the 4 KiB page at `address` unmapped, splitting a large page.
    void Unmap(uint32_t address);

private:
    // The page table of a directory entry: made from its large page, or
    // empty when it maps nothing.
    uint32_t* TableOf(uint32_t directoryIndex);
    template<typename SetEntry>
    void ForEachPage(uint64_t start, uint64_t end, SetEntry setEntry);

    uint32_t* m_directory;
    PageTableMemory& m_memory;
};
