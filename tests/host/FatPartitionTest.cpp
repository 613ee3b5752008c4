// Disks with partition tables: primary and logical partitions become
// volumes in disk order, an unrecognised partition keeps its number, an
// optical disc takes one, and an unpartitioned FAT disk is one volume.
#include "FatTestSupport.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/fat/PartitionTable.h"
#include <functional>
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
    auto layout = PartitionTable::Read(*disk.Value());
    ASSERT_FALSE(layout.IsError());
    std::vector<std::tuple<uint64_t, uint64_t, int>> found;
    for (auto& p : layout.Value().Partitions)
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

// What sector 0 is: a partition table, or not (and then perhaps the boot
// sector of a FAT volume on the whole disk).
struct ClassifyCase {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Change;
    uint64_t DiskSectors;
    PartitionTable::Scheme Expected;
};

void PrintTo(const ClassifyCase& param, std::ostream* out)
{
    *out << param.Name;
}

class FatPartitionClassifyTest : public ::testing::TestWithParam<ClassifyCase> {
};

// The first bytes of a FAT16 boot sector: jump, OEM name, 512 bytes per
// sector, 4 per cluster, 1 reserved, 2 FATs, 512 root entries, media F8.
void AddParameterBlock(std::vector<uint8_t>& sector)
{
    const uint8_t block[] = { 0xEB, 0x3C, 0x90, 'm', 'k', 'f', 's', '.', 'f', 'a', 't', 0x00, 0x02, 0x04, 0x01, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0xF8 };
    std::copy(std::begin(block), std::end(block), sector.begin());
}

TEST_P(FatPartitionClassifyTest, Decides)
{
    auto sector = BootRecord({ { 2048, 1000, 0x06 } });
    GetParam().Change(sector);
    EXPECT_EQ(PartitionTable::Classify(sector.data(), GetParam().DiskSectors), GetParam().Expected);
}

using PartitionTable::Scheme;

INSTANTIATE_TEST_SUITE_P(Sector0, FatPartitionClassifyTest,
    ::testing::Values(
        ClassifyCase { "Table", [](auto&) {}, 4096, Scheme::Mbr },
        // Each entry is judged alone later: one past the end does not
        // make the table something else.
        ClassifyCase { "EntryPastTheEnd", [](auto&) {}, 2500, Scheme::Mbr },
        ClassifyCase { "EntryStartingAtZero", [](auto& s) { s[446 + 8] = s[446 + 9] = 0; }, 4096, Scheme::Mbr },
        ClassifyCase { "BadBootFlag", [](auto& s) { s[446] = 0x12; }, 4096, Scheme::None },
        ClassifyCase { "BadFlagOfAnUnusedEntry", [](auto& s) { s[446 + 16] = 0x01; }, 4096, Scheme::None },
        ClassifyCase { "NoUsedEntry", [](auto& s) { s[446 + 4] = 0; }, 4096, Scheme::None },
        ClassifyCase { "NoSignature", [](auto& s) { s[511] = 0; }, 4096, Scheme::None },
        // A FAT boot sector whose code happens to look like entries is a
        // table only when they all lie inside the disk.
        ClassifyCase { "BootSectorWithEntriesInside", AddParameterBlock, 4096, Scheme::Mbr },
        ClassifyCase { "BootSectorWithAnEntryPastTheEnd", AddParameterBlock, 2500, Scheme::None },
        ClassifyCase { "BootSectorWithAnEmptyEntry", [](auto& s) {
                          AddParameterBlock(s);
                          s[446 + 12] = s[446 + 13] = 0;
                      }, 4096, Scheme::None }),
    [](const auto& info) { return std::string(info.param.Name); });

// Entries that lie past the disk's end or run over it: each takes its
// number; the others are mounted as usual. The disk is 64 MiB (131072
// sectors); `Volumes` formats FAT volumes at the start of the entries given.
struct EntryCase {
    const char* Name;
    std::vector<Partition> Entries;
    std::vector<std::tuple<size_t, int, int>> Volumes; // entry index, FAT bits, KiB
    std::vector<bool> Mounted;                   // by volume number
    uint32_t ClaimedSectors { 0 };               // when set, the first volume's boot sector claims this many
};

void PrintTo(const EntryCase& param, std::ostream* out)
{
    *out << param.Name;
}

class FatPartitionEntryTest : public ::testing::TestWithParam<EntryCase> {
};

TEST_P(FatPartitionEntryTest, EachEntryIsJudgedAlone)
{
    const auto& param = GetParam();
    TempFolder folder;
    std::string disk = folder.File("disk.img");
    ASSERT_EQ(FatTest::Run("truncate -s 64M " + Quote(disk)).Status, 0);
    PatchHostFile(disk, 0, BootRecord(param.Entries));
    for (auto [index, bits, kibibytes] : param.Volumes) {
        auto result = FatTest::Run("mkfs.fat -F " + std::to_string(bits) + " -s 1 --offset " + std::to_string(param.Entries[index].First) + " " + Quote(disk) + " "
            + std::to_string(kibibytes));
        ASSERT_EQ(result.Status, 0) << result.Output;
    }
    if (param.ClaimedSectors)
        PatchHostFile(disk, uint64_t(param.Entries[std::get<0>(param.Volumes[0])].First) * 512 + 32, Le32(param.ClaimedSectors));

    InstalledDisks disks;
    ASSERT_FALSE(disks.Provider.AddImage(disk).IsError());
    {
        CosmosVFS vfs;
        ASSERT_EQ(Outcome(VFSManager::RegisterVFS(vfs, false, false)), "ok");
        ASSERT_EQ(vfs.VolumeCount(), param.Mounted.size());
        for (size_t number = 0; number < param.Mounted.size(); ++number) {
            String root = String::NumberUnsigned(number) + ":\\";
            if (!param.Mounted[number]) {
                EXPECT_EQ(vfs.VolumeAt(uint32_t(number)), nullptr) << number;
                EXPECT_EQ(Outcome(vfs.GetAvailableFreeSpace(root)), "FileNotFoundException") << number;
                continue;
            }
            ASSERT_NE(vfs.VolumeAt(uint32_t(number)), nullptr) << number;
            EXPECT_GT(Must(vfs.GetAvailableFreeSpace(root)), 0) << number;
            EXPECT_EQ(Outcome(File::WriteAllText(root + "here.txt", root)), "ok") << number;
        }
    }
    // Nothing was written past the disk's end, and every volume is whole.
    EXPECT_EQ(ReadHostFile(disk).size(), 64u * 1024 * 1024);
    for (auto [index, bits, kibibytes] : param.Volumes) {
        if (param.ClaimedSectors)
            break;
        auto check = Fsck(disk, uint64_t(param.Entries[index].First) * 512, uint64_t(kibibytes) * 1024);
        EXPECT_EQ(check.Status, 0) << check.Output;
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, FatPartitionEntryTest,
    ::testing::Values(
        EntryCase { "SecondEntryPastTheEnd", { { 2048, 98304, 0x0C }, { 2097152, 131072, 0x0C } }, { { 0, 32, 49152 } }, { true, false } },
        EntryCase { "SecondEntryOverTheEnd", { { 2048, 98304, 0x0C }, { 100352, 131072, 0x0C } }, { { 0, 32, 49152 }, { 1, 16, 8192 } }, { true, true } },
        EntryCase { "FirstEntryOverTheEnd", { { 2048, 200000, 0x0C } }, { { 0, 32, 49152 } }, { true } },
        EntryCase { "VolumeLargerThanWhatIsLeft", { { 2048, 200000, 0x0C }, { 2097152, 10, 0x0C } }, { { 0, 32, 49152 } }, { false, false }, 150000 },
        EntryCase { "EntryOnTheTableItself", { { 0, 1000, 0x0C }, { 2048, 98304, 0x0C } }, { { 1, 32, 49152 } }, { false, true } },
        EntryCase { "EntryWithoutSectors", { { 1000, 0, 0x0C }, { 2048, 98304, 0x0C } }, { { 1, 32, 49152 } }, { false, true } }),
    [](const auto& info) { return std::string(info.param.Name); });

// A FAT volume on the whole disk whose boot code happens to read as an
// entry past the disk's end is still that volume.
TEST(FatPartitionTableTest, SuperfloppyWithEntryLikeBootCode)
{
    TempFolder folder;
    std::string image = folder.File("floppy.img");
    ASSERT_EQ(MakeFatImage(image, { "Fat12", 12, 1440, 1 }), "");
    std::vector<uint8_t> entry(16, 0);
    entry[4] = 0x83;
    auto first = Le32(0x00100000);
    std::copy(first.begin(), first.end(), entry.begin() + 8);
    entry[12] = 1;
    PatchHostFile(image, 446, entry);
    auto sector = ReadHostFile(image, 0, 512);
    ASSERT_EQ(PartitionTable::Classify(sector.data(), 2880), PartitionTable::Scheme::None);

    InstalledDisks disks;
    ASSERT_FALSE(disks.Provider.AddImage(image).IsError());
    CosmosVFS vfs;
    ASSERT_EQ(Outcome(VFSManager::RegisterVFS(vfs, false, false)), "ok");
    EXPECT_EQ(vfs.VolumeCount(), 1u);
    EXPECT_EQ(Outcome(File::WriteAllText("0:\\a.txt", "a")), "ok");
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
    auto layout = PartitionTable::Read(*disk.Value());
    ASSERT_FALSE(layout.IsError());
    EXPECT_EQ(layout.Value().Partitions.Size(), 1u);
}

}
