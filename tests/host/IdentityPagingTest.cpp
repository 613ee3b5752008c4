#include <gtest/gtest.h>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/drivers/IdentityPaging.h"

namespace {

constexpr uint32_t P = IdentityPaging::Present;
constexpr uint32_t W = IdentityPaging::Writable;
constexpr uint32_t Uncached = IdentityPaging::WriteThrough | IdentityPaging::CacheDisable;
constexpr uint32_t Large = IdentityPaging::LargePage;
constexpr uint64_t MiB = 1024 * 1024;

// Tables at made-up physical addresses, filled with garbage to show that
// every entry of a new table is written.
class FakeTables final : public PageTableMemory {
public:
    uint32_t* AllocateTable(uint32_t& physicalAddress) override
    {
        m_tables.push_back(std::make_unique<uint32_t[]>(IdentityPaging::Entries));
        std::fill_n(m_tables.back().get(), IdentityPaging::Entries, 0xDEADBEEF);
        physicalAddress = FirstAddress + uint32_t(m_tables.size() - 1) * IdentityPaging::PageSize;
        return m_tables.back().get();
    }
    uint32_t* Table(uint32_t physicalAddress) override
    {
        return m_tables.at((physicalAddress - FirstAddress) / IdentityPaging::PageSize).get();
    }
    size_t Count() const { return m_tables.size(); }

private:
    static constexpr uint32_t FirstAddress = 0x00A00000;
    std::vector<std::unique_ptr<uint32_t[]>> m_tables;
};

// A directory with its tables, and what maps an address in it.
struct AddressSpace {
    // The flags of the entry that maps `address` (a 4 KiB or a 4 MiB one),
    // checked to map it to itself; 0 when nothing maps it.
    uint32_t Mapping(uint32_t address)
    {
        uint32_t directoryEntry = directory[address >> 22];
        if (!(directoryEntry & P))
            return 0;
        if (directoryEntry & Large) {
            EXPECT_EQ(directoryEntry & 0xFFC00000u, address & 0xFFC00000u);
            return directoryEntry & 0xFFF;
        }
        EXPECT_EQ(directoryEntry & 0xFFF, P | W);
        uint32_t entry = tables.Table(directoryEntry & ~0xFFFu)[(address >> 12) & 1023];
        if (!(entry & P))
            return 0;
        EXPECT_EQ(entry & ~0xFFFu, address & ~0xFFFu) << std::hex << address;
        return entry & 0xFFF;
    }

    uint32_t directory[IdentityPaging::Entries];
    FakeTables tables;
    IdentityPaging paging { directory, tables };
};

class IdentityPagingTest : public ::testing::Test, protected AddressSpace {
};

TEST_F(IdentityPagingTest, UncachedRegistersSplitOnlyTheLargePageTheyLieIn)
{
    paging.MapAllLarge();
    // An AHCI register window of 0x1100 bytes: two pages, uncached.
    paging.MapUncached(0xFEBF1000, 0xFEBF1000 + 0x1100);

    EXPECT_EQ(tables.Count(), 1u);
    EXPECT_EQ(Mapping(0xFEBF0FFF), P | W);
    EXPECT_EQ(Mapping(0xFEBF1000), P | W | Uncached);
    EXPECT_EQ(Mapping(0xFEBF2FFF), P | W | Uncached);
    EXPECT_EQ(Mapping(0xFEBF3000), P | W);
    // The rest of the split page still maps as before, every page of it.
    for (uint32_t address = 0xFE800000; address < 0xFEC00000; address += 4096) {
        if (address != 0xFEBF1000 && address != 0xFEBF2000)
            EXPECT_EQ(Mapping(address), P | W) << std::hex << address;
    }
    for (uint32_t index = 0; index < IdentityPaging::Entries; ++index) {
        if (index != 0xFEBF1000 >> 22)
            EXPECT_EQ(directory[index], (index << 22) | P | W | Large) << index;
    }
}

TEST(IdentityPagingRangeTest, RangesRoundOutToWholePagesAndMayCrossTables)
{
    struct Case {
        bool LargePages;
        uint64_t Start, End;
        uint32_t FirstPage, LastPage;
    } cases[] = {
        { true, 0xE0000800, 0xE0000801, 0xE0000000, 0xE0000000 },
        { true, 0xE03FF000, 0xE0400001, 0xE03FF000, 0xE0400000 },
        { false, 0xE03FFFFF, 0xE0401000, 0xE03FF000, 0xE0400000 },
        { false, 0xFFFFE000, 0x100000000, 0xFFFFE000, 0xFFFFF000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.Start << "-" << c.End);
        AddressSpace space;
        if (c.LargePages)
            space.paging.MapAllLarge();
        space.paging.MapUncached(c.Start, c.End);
        for (uint64_t page = c.FirstPage - 4096; page <= c.LastPage + 4096 && page < (1ull << 32); page += 4096) {
            bool inRange = page >= c.FirstPage && page <= c.LastPage;
            // Neighbours keep their mapping: a large page, or a piece of one.
            uint32_t expected = inRange ? P | W | Uncached : c.LargePages ? P | W : 0;
            EXPECT_EQ(space.Mapping(uint32_t(page)) & ~Large, expected) << std::hex << page;
        }
    }
}

TEST_F(IdentityPagingTest, WithoutLargePagesOnlyTheRangesAskedForAreMapped)
{
    paging.Map(0, 4 * MiB);
    paging.Map(0x00100000, 16 * MiB - 0x20000); // RAM
    paging.Map(0x00FE0000, 16 * MiB);            // firmware tables
    paging.Map(0xFFFC0000, 1ull << 32);          // the BIOS
    paging.Map(5ull << 32, 6ull << 32);          // above 4 GiB: nothing
    paging.Unmap(0x00100000);                    // a guard page

    EXPECT_EQ(tables.Count(), 5u);
    for (uint32_t index = 0; index < IdentityPaging::Entries; ++index) {
        bool mapped = index < 4 || index == 1023;
        EXPECT_EQ((directory[index] & P) != 0, mapped) << index;
        EXPECT_EQ(directory[index] & Large, 0u) << index;
    }
    EXPECT_EQ(Mapping(0xB8000), P | W);
    EXPECT_EQ(Mapping(0xFFFFF), P | W);
    EXPECT_EQ(Mapping(0x100000), 0u);
    EXPECT_EQ(Mapping(0x101000), P | W);
    EXPECT_EQ(Mapping(16 * MiB - 4096), P | W);
    EXPECT_EQ(Mapping(16 * MiB), 0u);
    EXPECT_EQ(Mapping(0xFFFBF000), 0u);
    EXPECT_EQ(Mapping(0xFFFC0000), P | W);
    EXPECT_EQ(Mapping(0xFFFFF000), P | W);

    // Registers in a region with no table yet get one holding only them.
    paging.MapUncached(0xFEBF1000, 0xFEBF2000);
    EXPECT_EQ(Mapping(0xFEBF1000), P | W | Uncached);
    EXPECT_EQ(Mapping(0xFEBF0000), 0u);
    EXPECT_EQ(Mapping(0xFEBF2000), 0u);

    // Mapping the registers' region as memory leaves them uncached.
    paging.Map(0xFEB00000, 0xFEC00000);
    EXPECT_EQ(Mapping(0xFEBF1000), P | W | Uncached);
    EXPECT_EQ(Mapping(0xFEBF2000), P | W);
}

TEST_F(IdentityPagingTest, AGuardPageInALargePageLeavesTheRestMapped)
{
    paging.MapAllLarge();
    paging.Unmap(0x00101000);
    EXPECT_EQ(tables.Count(), 1u);
    EXPECT_EQ(Mapping(0x00100FFF), P | W);
    EXPECT_EQ(Mapping(0x00101000), 0u);
    EXPECT_EQ(Mapping(0x00101FFF), 0u);
    EXPECT_EQ(Mapping(0x00102000), P | W);
    EXPECT_EQ(Mapping(0), P | W);
    EXPECT_EQ(Mapping(0x003FF000), P | W);
    EXPECT_EQ(Mapping(0x00400000), P | W | Large);
    EXPECT_EQ(Mapping(0xFFFFF000), P | W | Large);
}

}
