// How the FAT layer talks to its disk: table sectors are cached, runs of
// contiguous clusters move in one transfer, and a directory of a thousand
// names with one beginning is built without trouble.
#include "FatTestSupport.h"
#include "platform/Directory.h"
#include "platform/fat/FatVolume.h"
#include <chrono>
#include <gtest/gtest.h>

using namespace FatTest;

namespace {

class CountingDevice final : public BlockDevice {
public:
    explicit CountingDevice(BlockDevice& inner)
        : m_inner(inner)
    {
    }
    uint32_t SectorSize() const override { return m_inner.SectorSize(); }
    uint64_t SectorCount() const override { return m_inner.SectorCount(); }
    ErrorOr<void> Read(uint64_t sector, uint32_t count, uint8_t* buffer) override
    {
        ++Reads;
        return m_inner.Read(sector, count, buffer);
    }
    ErrorOr<void> Write(uint64_t sector, uint32_t count, const uint8_t* buffer) override
    {
        ++Writes;
        return m_inner.Write(sector, count, buffer);
    }
    int Reads { 0 };
    int Writes { 0 };

private:
    BlockDevice& m_inner;
};

TEST(FatTransferTest, ContiguousFileMovesInFewTransfers)
{
    TempFolder folder;
    std::string image = folder.File("disk.img");
    ASSERT_EQ(MakeFatImage(image, { "Fat16", 16, 8192, 1 }), "");
    auto content = Pattern(200 * 512 + 100, 7);
    WriteHostFile(folder.File("big"), content);
    ASSERT_EQ(Mtools(image, "mcopy", Quote(folder.File("big")) + " ::/BIG.BIN").Status, 0);

    auto disk = ImageFileDevice::Open(image);
    ASSERT_FALSE(disk.IsError());
    CountingDevice counting(*disk.Value());
    auto mounted = FatVolume::Mount(counting);
    ASSERT_FALSE(mounted.IsError());
    std::unique_ptr<FatVolume> volume(mounted.Value());
    auto file = Must(volume->Find(volume->Root(), "big.bin"));
    ASSERT_TRUE(file.HasValue());

    counting.Reads = 0;
    auto read = Must(volume->ReadFile(file.Value()));
    EXPECT_EQ(std::vector<uint8_t>(read.Data(), read.Data() + read.Size()), content);
    // The table's sector or two, the run of whole sectors, the last partial one.
    EXPECT_LE(counting.Reads, 4);
    counting.Reads = 0;
    (void)Must(volume->ReadFile(file.Value()));
    EXPECT_LE(counting.Reads, 2);

    counting.Writes = 0;
    auto replaced = Pattern(150 * 512, 8);
    ASSERT_FALSE(volume->WriteFile(file.Value(), replaced.data(), replaced.size(), false).IsError());
    // The data run, the directory entry, the table's changed sector in two
    // copies and nothing much else.
    EXPECT_LE(counting.Writes, 8);
    volume.reset();
    auto check = Fsck(image);
    EXPECT_EQ(check.Status, 0) << check.Output;
    auto copied = Mtools(image, "mcopy", "::/BIG.BIN " + Quote(folder.File("back")));
    ASSERT_EQ(copied.Status, 0) << copied.Output;
    EXPECT_EQ(ReadHostFile(folder.File("back")), replaced);
}

// A new chain whose entries fill several table sectors reaches each copy of
// the table in one transfer, not sector by sector.
TEST(FatTransferTest, ChainAcrossTableSectorsGoesOutInOneTransferPerCopy)
{
    TempFolder folder;
    std::string image = folder.File("disk.img");
    ASSERT_EQ(MakeFatImage(image, { "Fat16", 16, 8192, 1 }), "");
    auto disk = ImageFileDevice::Open(image);
    ASSERT_FALSE(disk.IsError());
    CountingDevice counting(*disk.Value());
    auto mounted = FatVolume::Mount(counting);
    ASSERT_FALSE(mounted.IsError());
    std::unique_ptr<FatVolume> volume(mounted.Value());
    auto file = Must(volume->Create(volume->Root(), "chain.bin", false));

    // 1000 one-sector clusters: 2000 bytes of table, four or five sectors.
    auto content = Pattern(1000 * 512, 3);
    counting.Writes = 0;
    ASSERT_FALSE(volume->WriteFile(file, content.data(), content.size(), false).IsError());
    // The chain to both copies, the data run, the directory entry.
    EXPECT_EQ(counting.Writes, 4);
    volume.reset();
    auto check = Fsck(image);
    EXPECT_EQ(check.Status, 0) << check.Output;
    auto copied = Mtools(image, "mcopy", "::/CHAIN.BIN " + Quote(folder.File("back")));
    ASSERT_EQ(copied.Status, 0) << copied.Output;
    EXPECT_EQ(ReadHostFile(folder.File("back")), content);
}

TEST(FatTransferTest, ThousandNamesWithOnePrefix)
{
    TempFolder folder;
    std::string image = folder.File("disk.img");
    ASSERT_EQ(MakeFatImage(image, { "Fat32", 32, 40000, 1 }), "");
    InstalledDisks disks;
    ASSERT_FALSE(disks.Provider.AddImage(image).IsError());
    std::vector<std::string> names;
    {
        CosmosVFS vfs;
        ASSERT_EQ(Outcome(VFSManager::RegisterVFS(vfs, false, false)), "ok");
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 1000; ++i) {
            names.push_back("report of the year " + std::to_string(i) + ".txt");
            ASSERT_EQ(Outcome(vfs.CreateFile(String("0:\\many\\") + names.back().c_str())), "ok") << i;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_EQ(Names(Must(Directory::GetFiles("0:\\many"))), names);
    }
    auto check = Fsck(image);
    EXPECT_EQ(check.Status, 0) << check.Output;
    auto listing = Mtools(image, "mdir", "-b ::/many");
    EXPECT_EQ(std::count(listing.Output.begin(), listing.Output.end(), '\n'), 1000);
}

}
