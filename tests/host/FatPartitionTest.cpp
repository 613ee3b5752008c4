// Disks with partition tables: primary and logical partitions become
// volumes in disk order, an unrecognised partition keeps its number, an
// optical disc takes one, and an unpartitioned FAT disk is one volume.
#include "FatTestSupport.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/fat/PartitionTable.h"
#include <gtest/gtest.h>

using namespace FatTest;

namespace {

struct Partition {
    uint32_t First;
    uint32_t Count;
    uint8_t Type;
};

std::vector<uint8_t> BootRecord(const std::vector<Partition>& entries, uint32_t relativeTo = 0)
{
    std::vector<uint8_t> sector(512, 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t* e = sector.data() + 446 + i * 16;
        e[4] = entries[i].Type;
        auto first = Le32(entries[i].First - relativeTo);
        auto count = Le32(entries[i].Count);
        std::copy(first.begin(), first.end(), e + 8);
        std::copy(count.begin(), count.end(), e + 12);
    }
    sector[510] = 0x55;
    sector[511] = 0xAA;
    return sector;
}

class FatPartitionTest : public ::testing::Test {
protected:
    static constexpr uint32_t ExtendedStart = 26624;
    const Partition Fat16 { 2048, 16384, 0x06 };
    const Partition Unknown { 18432, 8192, 0x83 };
    const Partition Extended { ExtendedStart, 131072 - ExtendedStart, 0x05 };
    const Partition Fat12 { 28672, 4096, 0x01 };
    const Partition Fat32 { 36864, 81920, 0x0C };

    void SetUp() override
    {
        m_disk = m_folder.File("disk.img");
        ASSERT_EQ(FatTest::Run("truncate -s 64M " + Quote(m_disk)).Status, 0);
        PatchHostFile(m_disk, 0, BootRecord({ Fat16, Unknown, Extended }));
        // Logical partitions: each record's own entry counts from the
        // record, the link to the next from the extended partition's start.
        uint32_t second = ExtendedStart + 8192;
        auto first = BootRecord({ { Fat12.First - ExtendedStart, Fat12.Count, Fat12.Type }, { 8192, 90000, 0x05 } });
        PatchHostFile(m_disk, uint64_t(ExtendedStart) * 512, first);
        PatchHostFile(m_disk, uint64_t(second) * 512, BootRecord({ { Fat32.First - second, Fat32.Count, Fat32.Type } }));
        MakeFat(Fat16, 16, 8192);
        MakeFat(Fat12, 12, 2048);
        MakeFat(Fat32, 32, 40000);

        m_floppy = m_folder.File("floppy.img");
        ASSERT_EQ(MakeFatImage(m_floppy, { "Fat12", 12, 1440, 1 }), "");
        m_disc = m_folder.File("disc.iso");
        WriteHostFile(m_disc, std::vector<uint8_t>(2048 * 20, 0));
    }

    void MakeFat(const Partition& partition, int bits, int kibibytes)
    {
        auto result = FatTest::Run("mkfs.fat -F " + std::to_string(bits) + " -s 1 --offset " + std::to_string(partition.First) + " "
            + Quote(m_disk) + " " + std::to_string(kibibytes));
        ASSERT_EQ(result.Status, 0) << result.Output;
    }

    void Mount()
    {
        ASSERT_FALSE(m_disks.Provider.AddImage(m_disk).IsError());
        ASSERT_FALSE(m_disks.Provider.AddImage(m_disc, 2048, true).IsError());
        ASSERT_FALSE(m_disks.Provider.AddImage(m_floppy).IsError());
        ASSERT_EQ(Outcome(VFSManager::RegisterVFS(m_vfs, false, false)), "ok");
    }

    TempFolder m_folder;
    InstalledDisks m_disks;
    CosmosVFS m_vfs;
    std::string m_disk;
    std::string m_floppy;
    std::string m_disc;
};

TEST_F(FatPartitionTest, TableListsPrimaryThenLogicalPartitions)
{
    auto disk = ImageFileDevice::Open(m_disk);
    ASSERT_FALSE(disk.IsError());
    auto partitions = PartitionTable::Read(*disk.Value());
    ASSERT_FALSE(partitions.IsError());
    std::vector<std::tuple<uint64_t, uint64_t, int>> found;
    for (auto& p : partitions.Value())
        found.emplace_back(p.FirstSector, p.SectorCount, p.Type);
    EXPECT_EQ(found, (std::vector<std::tuple<uint64_t, uint64_t, int>> { { 2048, 16384, 0x06 }, { 18432, 8192, 0x83 }, { 28672, 4096, 0x01 }, { 36864, 81920, 0x0C } }));
}

TEST_F(FatPartitionTest, VolumesAreNumberedInDiskOrder)
{
    auto other = m_folder.File("other");
    WriteHostFile(other, { 'm', 't' });
    ASSERT_EQ(Mtools(m_disk, "mcopy", Quote(other) + " " + Quote("::/From Mtools.txt"), uint64_t(Fat32.First) * 512).Status, 0);
    Mount();
    EXPECT_EQ(m_vfs.VolumeCount(), 6u);

    const char* usable[] = { "0:\\", "2:\\", "3:\\", "5:\\" };
    for (const char* root : usable) {
        String path = String(root) + "Written Here.txt";
        EXPECT_EQ(Outcome(File::WriteAllText(path, path)), "ok") << root;
        EXPECT_EQ(Text(Must(File::ReadAllBytes(path))), std::string(path.Characters())) << root;
    }
    for (const char* missing : { "1:\\x.txt", "4:\\x.txt", "6:\\x.txt" }) {
        EXPECT_EQ(Outcome(File::WriteAllText(missing, "x")), "FileNotFoundException") << missing;
        EXPECT_EQ(Outcome(Directory::GetFiles(missing)), "FileNotFoundException") << missing;
    }
    EXPECT_EQ(Outcome(m_vfs.GetAvailableFreeSpace("1:\\")), "FileNotFoundException");
    EXPECT_EQ(Text(Must(File::ReadAllBytes("3:\\from mtools.txt"))), "mt");
    VFSManager::ResetForTesting();

    for (auto [partition, root] : { std::pair { Fat16, "0:\\" }, std::pair { Fat12, "2:\\" }, std::pair { Fat32, "3:\\" } }) {
        uint64_t offset = uint64_t(partition.First) * 512;
        EXPECT_EQ(Mtools(m_disk, "mtype", Quote("::/Written Here.txt"), offset).Output, std::string(root) + "Written Here.txt");
        auto check = Fsck(m_disk, offset, uint64_t(partition.Count) * 512);
        EXPECT_EQ(check.Status, 0) << check.Output;
    }
    EXPECT_EQ(Mtools(m_floppy, "mtype", Quote("::/Written Here.txt")).Output, "5:\\Written Here.txt");
    // The partition that is not FAT was left alone.
    auto unknown = ReadHostFile(m_disk, uint64_t(Unknown.First) * 512, uint64_t(Unknown.Count) * 512);
    EXPECT_TRUE(std::all_of(unknown.begin(), unknown.end(), [](uint8_t b) { return b == 0; }));
}

TEST(FatPartitionTableTest, RejectsTablesThatCannotBe)
{
    auto valid = BootRecord({ { 2048, 1000, 0x06 } });
    EXPECT_TRUE(PartitionTable::LooksLikePartitionTable(valid.data(), 4096));
    EXPECT_FALSE(PartitionTable::LooksLikePartitionTable(valid.data(), 2500)); // past the disk's end
    auto badFlag = valid;
    badFlag[446] = 0x12;
    EXPECT_FALSE(PartitionTable::LooksLikePartitionTable(badFlag.data(), 4096));
    auto empty = BootRecord({});
    EXPECT_FALSE(PartitionTable::LooksLikePartitionTable(empty.data(), 4096));
    auto unsigned_ = valid;
    unsigned_[511] = 0;
    EXPECT_FALSE(PartitionTable::LooksLikePartitionTable(unsigned_.data(), 4096));
}

TEST(FatPartitionTableTest, LogicalChainThatLoopsEnds)
{
    TempFolder folder;
    std::string image = folder.File("loop.img");
    WriteHostFile(image, std::vector<uint8_t>(512 * 4096, 0));
    PatchHostFile(image, 0, BootRecord({ { 100, 3000, 0x05 } }));
    // Each record links to itself.
    PatchHostFile(image, 100 * 512, BootRecord({ { 10, 20, 0x06 }, { 0, 50, 0x05 } }));
    auto disk = ImageFileDevice::Open(image);
    ASSERT_FALSE(disk.IsError());
    auto partitions = PartitionTable::Read(*disk.Value());
    ASSERT_FALSE(partitions.IsError());
    EXPECT_EQ(partitions.Value().Size(), 1u);
}

}
