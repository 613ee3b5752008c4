// How the FAT layer talks to its disk: table sectors are cached, runs of
// contiguous clusters move in one transfer, and a directory of a thousand
// names with one beginning is built without trouble.
#include "FatTestSupport.h"
#include "platform/Directory.h"
#include "platform/fs/fat/FatVolume.h"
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

// A FAT16 image of one-sector clusters, mounted through a counting device,
// with mtools and fsck.fat to look at it afterwards.
class FatTransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(MakeFatImage(m_image, { "Fat16", 16, 8192, 1 }), "");
    }

    void Mount()
    {
        auto disk = ImageFileDevice::Open(m_image);
        ASSERT_FALSE(disk.IsError());
        m_disk = std::move(disk.Value());
        m_counting = std::make_unique<CountingDevice>(*m_disk);
        auto mounted = FatVolume::Mount(*m_counting, Platform::Services().Clock);
        ASSERT_FALSE(mounted.IsError());
        m_volume.reset(mounted.Value());
    }

    // Unmounts, then the volume must be clean and `name` hold `content`.
    void ExpectOnDisk(const std::string& name, const std::vector<uint8_t>& content)
    {
        m_volume.reset();
        auto check = Fsck(m_image);
        EXPECT_EQ(check.Status, 0) << check.Output;
        auto copied = Mtools(m_image, "mcopy", "::/" + name + " " + Quote(m_folder.File("back")));
        ASSERT_EQ(copied.Status, 0) << copied.Output;
        EXPECT_EQ(ReadHostFile(m_folder.File("back")), content);
    }

    TempFolder m_folder;
    std::string m_image { m_folder.File("disk.img") };
    std::unique_ptr<BlockDevice> m_disk;
    std::unique_ptr<CountingDevice> m_counting;
    std::unique_ptr<FatVolume> m_volume;
};

TEST_F(FatTransferTest, ContiguousFileMovesInFewTransfers)
{
    auto content = Pattern(200 * 512 + 100, 7);
    WriteHostFile(m_folder.File("big"), content);
    ASSERT_EQ(Mtools(m_image, "mcopy", Quote(m_folder.File("big")) + " ::/BIG.BIN").Status, 0);
    ASSERT_NO_FATAL_FAILURE(Mount());
    auto file = Must(m_volume->Find(m_volume->Root(), "big.bin"));
    ASSERT_TRUE(file.HasValue());

    m_counting->Reads = 0;
    auto read = Must(m_volume->ReadFile(file.Value()));
    EXPECT_EQ(std::vector<uint8_t>(read.Data(), read.Data() + read.Size()), content);
    // The table's sector or two, the run of whole sectors, the last partial one.
    EXPECT_LE(m_counting->Reads, 4);
    m_counting->Reads = 0;
    (void)Must(m_volume->ReadFile(file.Value()));
    EXPECT_LE(m_counting->Reads, 2);

    m_counting->Writes = 0;
    auto replaced = Pattern(150 * 512, 8);
    ASSERT_FALSE(m_volume->WriteFile(file.Value(), replaced.data(), replaced.size(), false).IsError());
    // The data run, the directory entry, the table's changed sector in two
    // copies and nothing much else.
    EXPECT_LE(m_counting->Writes, 8);
    ExpectOnDisk("BIG.BIN", replaced);
}

// A new chain whose entries fill several table sectors reaches each copy of
// the table in one transfer, not sector by sector.
TEST_F(FatTransferTest, ChainAcrossTableSectorsGoesOutInOneTransferPerCopy)
{
    ASSERT_NO_FATAL_FAILURE(Mount());
    auto file = Must(m_volume->Create(m_volume->Root(), "chain.bin", false));

    // 1000 one-sector clusters: 2000 bytes of table, four or five sectors.
    auto content = Pattern(1000 * 512, 3);
    m_counting->Writes = 0;
    ASSERT_FALSE(m_volume->WriteFile(file, content.data(), content.size(), false).IsError());
    // The chain to both copies, the data run, the directory entry.
    EXPECT_EQ(m_counting->Writes, 4);
    ExpectOnDisk("CHAIN.BIN", content);
}

TEST(FatManyNamesTest, ThousandNamesWithOnePrefix)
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
