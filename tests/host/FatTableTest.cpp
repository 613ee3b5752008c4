// The allocation table alone, on a volume made by mkfs.fat and held in
// memory: chains are allocated, linked, cut and freed with every copy of
// the table on the disk when each step returns; a FAT12 entry split between
// two table sectors only ever holds a value that is safe to be left with;
// and the free count is counted from the table, whatever FSInfo says.
#include "FatTestSupport.h"
#include "lib/Endian.h"
#include "platform/fs/fat/FatFormat.h"
#include "platform/fs/fat/FatTable.h"
#include <cstring>
#include <functional>
#include <memory>

using namespace FatTest;

namespace {

// A disk in memory that calls `AfterSectorWrite` after each sector it
// takes, so that a test can look at every state the disk passes through.
class MemoryDisk final : public BlockDevice {
public:
    explicit MemoryDisk(std::vector<uint8_t> bytes)
        : Bytes(std::move(bytes))
    {
    }
    uint32_t SectorSize() const override { return 512; }
    uint64_t SectorCount() const override { return Bytes.size() / 512; }
    ErrorOr<void> Read(uint64_t sector, uint32_t count, uint8_t* buffer) override
    {
        if (sector + count > SectorCount())
            return Error::WithMessage("Disk read error.");
        std::memcpy(buffer, Bytes.data() + sector * 512, size_t(count) * 512);
        return {};
    }
    ErrorOr<void> Write(uint64_t sector, uint32_t count, const uint8_t* buffer) override
    {
        if (sector + count > SectorCount())
            return Error::WithMessage("Disk write error.");
        for (uint32_t i = 0; i < count; ++i) {
            std::memcpy(Bytes.data() + (sector + i) * 512, buffer + size_t(i) * 512, 512);
            if (AfterSectorWrite)
                AfterSectorWrite(sector + i);
        }
        return {};
    }

    std::vector<uint8_t> Bytes;
    std::function<void(uint64_t)> AfterSectorWrite;
};

// A fresh volume of `kind` in memory, with its layout, sectors and table.
class TableOnDisk {
public:
    explicit TableOnDisk(const FatKind& kind)
    {
        std::string image = m_folder.File("disk.img");
        std::string made = MakeFatImage(image, kind);
        EXPECT_EQ(made, "");
        Device = std::make_unique<MemoryDisk>(ReadHostFile(image));
    }

    // Reads the layout and makes the table, after the test has changed
    // what it wants on the disk.
    void Open()
    {
        Layout = Must(FatLayout::Read(Device->Bytes.data(), 512, Device->SectorCount()));
        Disk = std::make_unique<FatDisk>(*Device, Layout);
        Table.reset(Must(FatTable::Create(*Disk)));
        ASSERT_TRUE(Table);
    }

    // The entry of `cluster` in copy `copy` of the table as the disk holds
    // it, decoded here without the table's code.
    uint32_t OnDisk(uint32_t copy, uint32_t cluster) const
    {
        const uint8_t* table = Device->Bytes.data() + Layout.TableSector(copy, 0) * 512;
        switch (Layout.Type) {
        case FatType::Fat12: {
            uint32_t value = Endian::Le16(table + cluster + cluster / 2);
            return cluster & 1 ? value >> 4 : value & 0xFFF;
        }
        case FatType::Fat16:
            return Endian::Le16(table + cluster * 2);
        case FatType::Fat32:
            return Endian::Le32(table + cluster * 4) & 0x0FFFFFFF;
        }
        return 0;
    }

    std::vector<uint8_t> TableBytes(uint32_t copy) const
    {
        auto first = Device->Bytes.begin() + Layout.TableSector(copy, 0) * 512;
        return std::vector<uint8_t>(first, first + size_t(Layout.FatSectors) * 512);
    }

    uint32_t CountFree() const
    {
        uint32_t free = 0;
        for (uint32_t cluster = 2; cluster <= Layout.ClusterCount + 1; ++cluster)
            free += OnDisk(0, cluster) == 0;
        return free;
    }

    std::unique_ptr<MemoryDisk> Device;
    FatLayout Layout;
    std::unique_ptr<FatDisk> Disk;
    std::unique_ptr<FatTable> Table;

private:
    TempFolder m_folder;
};

std::vector<uint32_t> Std(const Vector<uint32_t>& clusters)
{
    return std::vector<uint32_t>(clusters.begin(), clusters.end());
}

class FatTableRoundTrip : public ::testing::TestWithParam<FatKind> { };

// Every copy on the disk links `chain` in order and ends it.
void ExpectChainOnDisk(const TableOnDisk& volume, const std::vector<uint32_t>& chain)
{
    for (uint32_t copy = 0; copy < volume.Layout.FatCount; ++copy) {
        for (size_t i = 0; i < chain.size(); ++i) {
            uint32_t value = volume.OnDisk(copy, chain[i]);
            if (i + 1 < chain.size())
                EXPECT_EQ(value, chain[i + 1]) << "copy " << copy << ", cluster " << chain[i];
            else
                EXPECT_GE(value, volume.Layout.EndOfChain) << "copy " << copy << ", cluster " << chain[i];
        }
    }
}

TEST_P(FatTableRoundTrip, AllocateLinkCutAndFreeLeaveTheTableAsItWas)
{
    TableOnDisk volume(GetParam());
    ASSERT_NO_FATAL_FAILURE(volume.Open());
    std::vector<std::vector<uint8_t>> before;
    for (uint32_t copy = 0; copy < volume.Layout.FatCount; ++copy)
        before.push_back(volume.TableBytes(copy));
    FatTable& table = *volume.Table;
    uint32_t free = Must(table.FreeClusterCount());
    EXPECT_EQ(free, volume.CountFree());

    auto first = Std(Must(table.Allocate(3, 0)));
    ASSERT_EQ(first.size(), 3u);
    ExpectChainOnDisk(volume, first);
    auto added = Std(Must(table.Allocate(2, first.back())));
    ASSERT_EQ(added.size(), 2u);
    auto whole = first;
    whole.insert(whole.end(), added.begin(), added.end());
    ExpectChainOnDisk(volume, whole);
    uint32_t length = 0;
    EXPECT_EQ(Std(Must(table.Chain(whole[0], 0, &length))), whole);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(Must(table.FreeClusterCount()), free - 5);

    uint32_t taken = Must(table.EndChainAt(first.back(), added.data(), added.size()));
    ExpectChainOnDisk(volume, first);
    if (taken)
        added.push_back(taken);
    ASSERT_FALSE(table.FreeClusters(added.data(), added.size()).IsError());
    EXPECT_EQ(Std(Must(table.Chain(first[0]))), first);
    EXPECT_EQ(Must(table.FreeClusterCount()), free - 3);
    ASSERT_FALSE(table.FreeClusters(first.data(), first.size()).IsError());
    EXPECT_EQ(Must(table.FreeClusterCount()), free);

    for (uint32_t copy = 0; copy < volume.Layout.FatCount; ++copy)
        EXPECT_EQ(volume.TableBytes(copy), before[copy]) << "copy " << copy;
    EXPECT_EQ(volume.CountFree(), free);
}

INSTANTIATE_TEST_SUITE_P(FatTypes, FatTableRoundTrip,
    ::testing::Values(FatKind { "Fat12", 12, 1024, 1 }, FatKind { "Fat16", 16, 8192, 1 }, FatKind { "Fat32", 32, 34000, 1 }),
    [](const ::testing::TestParamInfo<FatKind>& info) { return std::string(info.param.Name); });

// Clusters whose FAT12 entry is split between the first two table sectors
// of 512 bytes: an odd one (its low four bits in the first sector) and an
// even one (its low eight bits there).
class FatTableSplitEntry : public ::testing::TestWithParam<uint32_t> { };

TEST_P(FatTableSplitEntry, ChangesOneSectorAtATimeThroughSafeValues)
{
    uint32_t split = GetParam();
    TableOnDisk volume({ "Fat12", 12, 1024, 1 });
    ASSERT_NO_FATAL_FAILURE(volume.Open());
    const FatLayout& layout = volume.Layout;
    ASSERT_EQ(layout.Type, FatType::Fat12);
    ASSERT_EQ((split + split / 2 + 1) % 512, 0u);
    FatTable& table = *volume.Table;
    uint32_t next = split + 1;
    ASSERT_FALSE(table.WriteEntry(split, next).IsError());
    ASSERT_FALSE(table.WriteEntry(next, layout.EndOfChainMark()).IsError());
    ASSERT_FALSE(table.Flush().IsError());

    // What each copy's entry holds after every sector the disk takes, and
    // the entry of the cluster it then points at.
    struct Seen {
        uint32_t Copy;
        uint32_t Value;
        uint32_t Target;
    };
    std::vector<Seen> seen;
    volume.Device->AfterSectorWrite = [&](uint64_t) {
        for (uint32_t copy = 0; copy < layout.FatCount; ++copy) {
            uint32_t value = volume.OnDisk(copy, split);
            uint32_t target = layout.IsDataCluster(value) ? volume.OnDisk(copy, value) : 0;
            seen.push_back({ copy, value, target });
        }
    };

    // Cut after `split`: its entry goes from the link to an end mark, each
    // state on the way an end or a link to a cluster that ends.
    uint32_t taken = Must(table.EndChainAt(split, &next, 1));
    EXPECT_NE(taken, 0u) << "a free cluster to step through was there";
    bool steppedThrough = false;
    for (auto& state : seen) {
        bool safe = state.Value == next || state.Value >= layout.EndOfChain
            || (layout.IsDataCluster(state.Value) && state.Target >= layout.EndOfChain);
        EXPECT_TRUE(safe) << "copy " << state.Copy << " held " << std::hex << state.Value;
        steppedThrough |= state.Value == taken;
    }
    EXPECT_TRUE(steppedThrough);
    for (uint32_t copy = 0; copy < layout.FatCount; ++copy)
        EXPECT_GE(volume.OnDisk(copy, split), layout.EndOfChain);

    // Freed, it goes to 0 through a value a lost cluster may hold: never
    // half of an end mark.
    seen.clear();
    uint32_t freed[] = { next, taken, split };
    ASSERT_FALSE(table.FreeClusters(freed, 3).IsError());
    for (auto& state : seen) {
        bool safe = state.Value == 0 || layout.IsDataCluster(state.Value) || state.Value >= layout.EndOfChain;
        EXPECT_TRUE(safe) << "copy " << state.Copy << " held " << std::hex << state.Value;
    }
    for (uint32_t copy = 0; copy < layout.FatCount; ++copy) {
        for (uint32_t cluster : freed)
            EXPECT_EQ(volume.OnDisk(copy, cluster), 0u) << "copy " << copy << ", cluster " << cluster;
    }
}

INSTANTIATE_TEST_SUITE_P(Fat12, FatTableSplitEntry, ::testing::Values(341u, 682u));

TEST(FatTableFreeCount, IsCountedFromTheTableAndWrittenToFsInfo)
{
    TableOnDisk volume({ "Fat32", 32, 34000, 1 });
    auto layout = Must(FatLayout::Read(volume.Device->Bytes.data(), 512, volume.Device->SectorCount()));
    ASSERT_NE(layout.FsInfoSector, 0u);
    uint8_t* info = volume.Device->Bytes.data() + size_t(layout.FsInfoSector) * 512;
    Endian::PutLe32(info + FatFormat::FsInfo::FreeCount, 12345);
    ASSERT_NO_FATAL_FAILURE(volume.Open());
    FatTable& table = *volume.Table;

    uint32_t counted = volume.CountFree();
    EXPECT_EQ(Must(table.FreeClusterCount()), counted);
    auto clusters = Std(Must(table.Allocate(3, 0)));
    ASSERT_FALSE(table.WriteFsInfo().IsError());
    EXPECT_EQ(Endian::Le32(info + FatFormat::FsInfo::FreeCount), counted - 3);
    EXPECT_EQ(Endian::Le32(info + FatFormat::FsInfo::NextFree), layout.NextCluster(clusters.back()));
    EXPECT_EQ(Endian::Le32(info + FatFormat::FsInfo::LeadSignature), FatFormat::FsInfo::LeadValue);
}

}
