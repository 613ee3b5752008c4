// Disks with partition tables: primary and logical partitions become
// volumes in disk order, an unrecognised partition keeps its number, an
// optical disc takes one, and an unpartitioned FAT disk is one volume.
#include "FatTestSupport.h"
#include "lib/Crc32.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/block/PartitionTable.h"
#include <functional>
#include <gtest/gtest.h>

using namespace FatTest;

namespace {

// One MBR entry: its first sector, sector count and type byte. First is absolute; BootRecord makes
// it relative when asked.
struct Partition {
    uint32_t First;
    uint32_t Count;
    uint8_t Type;
};

// Fills entries from byte 446, 16 bytes apart, with the type at +4, the first sector less
// relativeTo at +8 and the count at +12. The status byte stays 0, and the sector ends with the
// 0x55 0xAA signature.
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
    // The extended partition runs from 26624 to the last of the image's 131072 sectors (64 MiB),
    // and both logical partitions lie inside it.
    static constexpr uint32_t ExtendedStart = 26624;
    const Partition Fat16 { 2048, 16384, 0x06 };
    const Partition Unknown { 18432, 8192, 0x83 };
    const Partition Extended { ExtendedStart, 131072 - ExtendedStart, 0x05 };
    // Fat12 starts 2048 sectors into the extended partition. Fat32 starts 2048 sectors after the
    // second record, which sits at 34816.
    const Partition Fat12 { 28672, 4096, 0x01 };
    const Partition Fat32 { 36864, 81920, 0x0C };

    void SetUp() override
    {
        m_disk = m_folder.File("disk.img");
        // truncate makes a sparse file of zeros, so any partition left unformatted reads as zero.
        ASSERT_EQ(FatTest::Run("truncate -s 64M " + Quote(m_disk)).Status, 0);
        // The primary table lists Fat16, Unknown and Extended, all with absolute first sectors.
        PatchHostFile(m_disk, 0, BootRecord({ Fat16, Unknown, Extended }));
        // Logical partitions: each record's own entry counts from the
        // record, the link to the next from the extended partition's start.
        uint32_t second = ExtendedStart + 8192;
        // The first record's own entry is 28672 − 26624 = 2048 sectors from that record. Its link
        // {8192, 90000} counts from the extended start, placing the next record at 34816.
        auto first = BootRecord({ { Fat12.First - ExtendedStart, Fat12.Count, Fat12.Type }, { 8192, 90000, 0x05 } });
        PatchHostFile(m_disk, uint64_t(ExtendedStart) * 512, first);
        // The second record gives Fat32 at 36864 − 34816 = 2048 sectors from itself and has no
        // link, so the chain ends there.
        PatchHostFile(m_disk, uint64_t(second) * 512, BootRecord({ { Fat32.First - second, Fat32.Count, Fat32.Type } }));
        // 8192 KiB fills Fat16's 16384 sectors and 2048 KiB fills Fat12's 4096. 40000 KiB gives
        // 80000 of Fat32's 81920 sectors, leaving a tail unused.
        MakeFat(Fat16, 16, 8192);
        MakeFat(Fat12, 12, 2048);
        MakeFat(Fat32, 32, 40000);

        m_floppy = m_folder.File("floppy.img");
        // A 1440 KiB FAT12 volume with one sector per cluster, in a file of its own with no table.
        ASSERT_EQ(MakeFatImage(m_floppy, { "Fat12", 12, 1440, 1 }), "");
        m_disc = m_folder.File("disc.iso");
        // Twenty zeroed 2048-byte sectors: a disc that holds no ISO 9660 volume.
        WriteHostFile(m_disc, std::vector<uint8_t>(2048 * 20, 0));
    }

    void MakeFat(const Partition& partition, int bits, int kibibytes)
    {
        // Formats at the partition's first sector with one sector per cluster. An empty string
        // means success; anything else is mkfs.fat's output, shown by the assertion.
        ASSERT_EQ(MakeFatVolumeAt(m_disk, partition.First, { "", bits, kibibytes, 1 }), "");
    }

    void Mount()
    {
        // The order of adding sets the disk numbers: this image is disk 0, the disc disk 1 with
        // 2048-byte sectors, and the floppy disk 2.
        ASSERT_FALSE(m_disks.Provider.AddImage(m_disk).IsError());
        ASSERT_FALSE(m_disks.Provider.AddImage(m_disc, 2048, true).IsError());
        ASSERT_FALSE(m_disks.Provider.AddImage(m_floppy).IsError());
        // Registering finds and numbers the volumes, so it comes after every AddImage.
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
    // Reads the table straight from the image file, with no VFS involved.
    auto disk = ImageFileDevice::Open(m_disk);
    ASSERT_FALSE(disk.IsError());
    auto layout = PartitionTable::Read(*disk.Value());
    ASSERT_FALSE(layout.IsError());
    std::vector<std::tuple<uint64_t, uint64_t, int>> found;
    for (auto& p : layout.Value().Partitions)
        found.emplace_back(p.FirstSector, p.SectorCount, p.Type);
    // Primary entries come first in table order, then the logical ones in chain order. The
    // extended entry itself is not listed.
    EXPECT_EQ(found, (std::vector<std::tuple<uint64_t, uint64_t, int>> { { 2048, 16384, 0x06 }, { 18432, 8192, 0x83 }, { 28672, 4096, 0x01 }, { 36864, 81920, 0x0C } }));
}

TEST_F(FatPartitionTest, VolumesAreNumberedInDiskOrder)
{
    auto other = m_folder.File("other");
    WriteHostFile(other, { 'm', 't' });
    // mtools puts the file on the Fat32 volume before mounting, so it can be read back through the
    // VFS.
    ASSERT_EQ(Mtools(m_disk, "mcopy", Quote(other) + " " + Quote("::/From Mtools.txt"), uint64_t(Fat32.First) * 512).Status, 0);
    Mount();
    // Disk 0 gives volumes 0 to 3 (Fat16, Unknown, Fat12, Fat32), the disc gives 4 and the floppy
    // 5. Numbers 1 and 4 are kept though nothing is mounted there, and only those two are logged.
    EXPECT_EQ(m_vfs.VolumeCount(), 6u);
    EXPECT_EQ(m_disks.Log.Lines, (std::vector<std::string> { "Disk 0, partition 2 (1:\\): not mounted: The volume holds no FAT file system.",
                                     "Disk 1 (4:\\): not mounted: The device holds no ISO 9660 volume." }));

    const char* usable[] = { "0:\\", "2:\\", "3:\\", "5:\\" };
    for (const char* root : usable) {
        String path = String(root) + "Written Here.txt";
        EXPECT_EQ(Outcome(File::WriteAllText(path, path)), "ok") << root;
        // Each file holds its own path, so what is read back here, and later what mtype prints,
        // tells the volumes apart.
        EXPECT_EQ(Text(Must(File::ReadAllBytes(path))), std::string(path.Characters())) << root;
    }
    for (const char* missing : { "1:\\x.txt", "4:\\x.txt", "6:\\x.txt" }) {
        EXPECT_EQ(Outcome(File::WriteAllText(missing, "x")), "FileNotFoundException") << missing;
        EXPECT_EQ(Outcome(Directory::GetFiles(missing)), "FileNotFoundException") << missing;
    }
    EXPECT_EQ(Outcome(m_vfs.GetAvailableFreeSpace("1:\\")), "FileNotFoundException");
    // mtools wrote "From Mtools.txt", so finding it by a lower-case name shows that lookup ignores
    // case.
    EXPECT_EQ(Text(Must(File::ReadAllBytes("3:\\from mtools.txt"))), "mt");
    VFSManager::ResetForTesting();

    for (auto [partition, root] : { std::pair { Fat16, "0:\\" }, std::pair { Fat12, "2:\\" }, std::pair { Fat32, "3:\\" } }) {
        uint64_t offset = uint64_t(partition.First) * 512;
        EXPECT_EQ(Mtools(m_disk, "mtype", Quote("::/Written Here.txt"), offset).Output, std::string(root) + "Written Here.txt");
        // fsck checks the partition's byte range: its first byte and its full size.
        auto check = Fsck(m_disk, offset, uint64_t(partition.Count) * 512);
        EXPECT_EQ(check.Status, 0) << check.Output;
    }
    // The floppy, with no table, took the last number, 5.
    EXPECT_EQ(Mtools(m_floppy, "mtype", Quote("::/Written Here.txt")).Output, "5:\\Written Here.txt");
    // The partition that is not FAT was left alone.
    auto unknown = ReadHostFile(m_disk, uint64_t(Unknown.First) * 512, uint64_t(Unknown.Count) * 512);
    // The partition of type 0x83 is still all zeros, as truncate left it.
    EXPECT_TRUE(std::all_of(unknown.begin(), unknown.end(), [](uint8_t b) { return b == 0; }));
}

// What sector 0 is: a partition table, or not (and then perhaps the boot
// sector of a FAT volume on the whole disk).
struct ClassifyCase {
    const char* Name;
    // Applied to a sector holding one entry, {2048, 1000, 0x06}, which ends at sector 3047.
    std::function<void(std::vector<uint8_t>&)> Change;
    // 4096 sectors hold that entry; 2500 do not.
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
    // Overwrites only the first 22 bytes, so BootRecord's entries and signature remain.
    std::copy(std::begin(block), std::end(block), sector.begin());
}

TEST_P(FatPartitionClassifyTest, Decides)
{
    auto sector = BootRecord({ { 2048, 1000, 0x06 } });
    GetParam().Change(sector);
    EXPECT_EQ(PartitionTable::Classify(sector.data(), GetParam().DiskSectors), GetParam().Expected);
}

using PartitionTable::Scheme;

// Without a parameter block, the table stands even with its entry past a 2500-sector disk, or
// starting at sector 0 (2048 lies wholly in bytes 8 and 9). A bad status byte, even in an unused
// entry, makes it no table, and so do no used entry or no signature.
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
                          // Bytes 12 and 13 are the count's low half, and 1000 fits in them, so
                          // zeroing them leaves the entry with no sectors.
                          s[446 + 12] = s[446 + 13] = 0;
                      }, 4096, Scheme::None }),
    [](const auto& info) { return std::string(info.param.Name); });

// Entries that lie past the disk's end or run over it: each takes its
// number; the others are mounted as usual. The disk is 64 MiB (131072
// sectors); `Volumes` formats FAT volumes at the start of the entries given.
struct EntryCase {
    const char* Name;
    // MBR entries with absolute sectors, written at sector 0 of the 64 MiB image.
    std::vector<Partition> Entries;
    std::vector<std::tuple<size_t, int, int>> Volumes; // entry index, FAT bits, KiB
    std::vector<bool> Mounted;                   // by volume number
    uint32_t ClaimedSectors { 0 };               // when set, the first volume's boot sector claims this many
    std::vector<std::string> Log {};             // what the log says was passed over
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
    // Each listed entry gets a volume of the given FAT bits and KiB at its first sector, with one
    // sector per cluster.
    for (auto [index, bits, kibibytes] : param.Volumes) {
        ASSERT_EQ(MakeFatVolumeAt(disk, param.Entries[index].First, { "", bits, kibibytes, 1 }), "");
    }
    if (param.ClaimedSectors)
        PatchHostFile(disk, uint64_t(param.Entries[std::get<0>(param.Volumes[0])].First) * 512 + 32, Le32(param.ClaimedSectors));

    InstalledDisks disks;
    ASSERT_FALSE(disks.Provider.AddImage(disk).IsError());
    {
        CosmosVFS vfs;
        ASSERT_EQ(Outcome(VFSManager::RegisterVFS(vfs, false, false)), "ok");
        // Every entry takes a number, mounted or not, so the count equals the length of Mounted.
        ASSERT_EQ(vfs.VolumeCount(), param.Mounted.size());
        for (size_t number = 0; number < param.Mounted.size(); ++number) {
            String root = String::NumberUnsigned(number) + ":\\";
            // An unmounted number has no volume and answers like a number past the end.
            if (!param.Mounted[number]) {
                EXPECT_EQ(vfs.VolumeAt(uint32_t(number)), nullptr) << number;
                EXPECT_EQ(Outcome(vfs.GetAvailableFreeSpace(root)), "FileNotFoundException") << number;
                continue;
            }
            ASSERT_NE(vfs.VolumeAt(uint32_t(number)), nullptr) << number;
            EXPECT_GT(Must(vfs.GetAvailableFreeSpace(root)), 0) << number;
            // A mounted volume reports free space and takes a file named after its root.
            EXPECT_EQ(Outcome(File::WriteAllText(root + "here.txt", root)), "ok") << number;
        }
    }
    EXPECT_EQ(disks.Log.Lines, param.Log);
    // Nothing was written past the disk's end, and every volume is whole.
    EXPECT_EQ(ReadHostFile(disk).size(), 64u * 1024 * 1024);
    for (auto [index, bits, kibibytes] : param.Volumes) {
        // fsck is skipped once a boot sector has been altered to claim another size.
        if (param.ClaimedSectors)
            break;
        // fsck covers the volume's KiB rather than the entry's count, which may run past the disk.
        auto check = Fsck(disk, uint64_t(param.Entries[index].First) * 512, uint64_t(kibibytes) * 1024);
        EXPECT_EQ(check.Status, 0) << check.Output;
    }
}

// In VolumeLargerThanWhatIsLeft, the entry from 2048 is cut to 131072 − 2048 = 129024 sectors; the
// boot sector's 150000 exceed that, so volume 0 is refused. In SecondEntryOverTheEnd, the 8192 KiB
// volume ends at 100352 + 16384 − 1 = 116735, inside the disk, so the cut entry still mounts.
INSTANTIATE_TEST_SUITE_P(Entries, FatPartitionEntryTest,
    ::testing::Values(
        EntryCase { "SecondEntryPastTheEnd", { { 2048, 98304, 0x0C }, { 2097152, 131072, 0x0C } }, { { 0, 32, 49152 } }, { true, false }, 0,
            { "Disk 0, partition 2 (1:\\): not mounted: it starts at sector 2097152, past the disk's end (131072 sectors)" } },
        EntryCase { "SecondEntryOverTheEnd", { { 2048, 98304, 0x0C }, { 100352, 131072, 0x0C } }, { { 0, 32, 49152 }, { 1, 16, 8192 } }, { true, true } },
        EntryCase { "FirstEntryOverTheEnd", { { 2048, 200000, 0x0C } }, { { 0, 32, 49152 } }, { true } },
        EntryCase { "VolumeLargerThanWhatIsLeft", { { 2048, 200000, 0x0C }, { 2097152, 10, 0x0C } }, { { 0, 32, 49152 } }, { false, false }, 150000,
            { "Disk 0, partition 1 (0:\\): not mounted: The FAT boot sector is invalid: larger than its disk or partition. The entry runs past the end of the space for partitions and was cut to 129024 sectors.",
                "Disk 0, partition 2 (1:\\): not mounted: it starts at sector 2097152, past the disk's end (131072 sectors)" } },
        EntryCase { "EntryOnTheTableItself", { { 0, 1000, 0x0C }, { 2048, 98304, 0x0C } }, { { 1, 32, 49152 } }, { false, true }, 0,
            { "Disk 0, partition 1 (0:\\): not mounted: it starts at sector 0, outside the sectors its table leaves for partitions" } },
        EntryCase { "EntryWithoutSectors", { { 1000, 0, 0x0C }, { 2048, 98304, 0x0C } }, { { 1, 32, 49152 } }, { false, true }, 0,
            { "Disk 0, partition 1 (0:\\): not mounted: the entry has no sectors" } }),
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
    // Sector 0x00100000 lies far past the floppy's 2880 sectors, and a count byte of 1 makes the
    // entry non-empty.
    auto first = Le32(0x00100000);
    std::copy(first.begin(), first.end(), entry.begin() + 8);
    entry[12] = 1;
    // The fake entry replaces mkfs.fat's boot code at the first entry's place; the rest of the
    // boot sector is kept.
    PatchHostFile(image, 446, entry);
    auto sector = ReadHostFile(image, 0, 512);
    // A FAT boot sector with an entry past the disk is no table, so the volume covers the whole
    // disk.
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
    // 4096 zeroed sectors; only the two records below are written.
    WriteHostFile(image, std::vector<uint8_t>(512 * 4096, 0));
    PatchHostFile(image, 0, BootRecord({ { 100, 3000, 0x05 } }));
    // Each record links to itself.
    PatchHostFile(image, 100 * 512, BootRecord({ { 10, 20, 0x06 }, { 0, 50, 0x05 } }));
    // The record's logical entry is at 100 + 10 = 110. Its link of 0 counts from the extended
    // start, 100, and so points back to the same record. Read must stop after one partition.
    auto disk = ImageFileDevice::Open(image);
    ASSERT_FALSE(disk.IsError());
    auto layout = PartitionTable::Read(*disk.Value());
    ASSERT_FALSE(layout.IsError());
    EXPECT_EQ(layout.Value().Partitions.Size(), 1u);
}

}

namespace {

// A GPT disk of 64 MiB made by sfdisk: a 48 MiB FAT32 partition and an
// 8 MiB FAT16 one, in that order, then 0x10000 sectors free.
constexpr uint64_t GptDiskSectors = 131072;
// The backup header and its 32 array sectors fill the last 33 sectors, so the last usable sector
// is 131072 − 34 = 131038.
constexpr uint64_t GptLastUsable = GptDiskSectors - 34;

std::string MakeGptDisk(const std::string& path, bool format)
{
    // sfdisk writes a protective MBR and both GPT copies. --no-reread and --no-tell-kernel keep
    // its work to the file.
    auto made = FatTest::Run("truncate -s 64M " + Quote(path) + " && printf 'label: gpt\\nstart=2048, size=98304, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n"
        "start=100352, size=16384, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n' | sfdisk --quiet --no-reread --no-tell-kernel " + Quote(path));
    if (made.Status != 0)
        return made.Output;
    // An unformatted disk is enough where only the table is read.
    if (!format)
        return "";
    // Each volume fills its partition: 49152 KiB is 98304 sectors and 8192 KiB is 16384.
    for (auto [first, bits, kibibytes] : { std::tuple { 2048, 32, 49152 }, std::tuple { 100352, 16, 8192 } }) {
        if (auto failure = MakeFatVolumeAt(path, first, { "", bits, kibibytes, 1 }); !failure.empty())
            return failure;
    }
    return "";
}

// Reads 8 bytes little-endian. Callers cast to uint32_t to read 4-byte fields; the upper bytes
// belong to the next field.
uint64_t Get64(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | bytes[offset + size_t(i)];
    return value;
}

// Puts the low 32 bits first, as GPT stores 64-bit values.
std::vector<uint8_t> Le64(uint64_t v)
{
    auto low = Le32(uint32_t(v));
    auto high = Le32(uint32_t(v >> 32));
    low.insert(low.end(), high.begin(), high.end());
    return low;
}

// Changes to one copy of a GPT (the primary or the backup) of an image,
// with its CRC32s made right again by Refix.
class GptCopy {
public:
    // The primary header is at sector 1 and the backup at the disk's last sector, 131071. m_header
    // is that sector's byte offset.
    GptCopy(std::string path, bool backup)
        : m_path(std::move(path))
        , m_header(backup ? (GptDiskSectors - 1) * 512 : 512)
    {
    }

    // Reads the file each time, so it sees every earlier patch.
    std::vector<uint8_t> Header() const { return ReadHostFile(m_path, m_header, 512); }
    void Patch(uint32_t offset, const std::vector<uint8_t>& bytes) { PatchHostFile(m_path, m_header + offset, bytes); }
    // The array's byte offset comes from the header's offset 72, plus index × 128. The header is
    // reread on every call, so moving the array moves the entries found.
    uint64_t Entry(uint32_t index) const { return Get64(Header(), 72) * 512 + uint64_t(index) * 128; }
    void PatchEntry(uint32_t index, uint32_t offset, const std::vector<uint8_t>& bytes) { PatchHostFile(m_path, Entry(index) + offset, bytes); }
    std::vector<uint8_t> EntryBytes(uint32_t index) const { return ReadHostFile(m_path, Entry(index), 128); }
    // Inverts one byte, so that the damage is certain whatever the byte
    // held (GUIDs are random).
    void Damage(uint32_t offset) { Patch(offset, { uint8_t(~Header()[offset]) }); }
    // Inverts one byte of an entry; the CRC32s stay stale until Refix.
    void DamageEntry(uint32_t index, uint32_t offset) { PatchEntry(index, offset, { uint8_t(~EntryBytes(index)[offset]) }); }

    // The array CRC32 at 88 is set first and the header reread, so the header CRC32 covers the new
    // value. The header CRC32 is taken with its own field (bytes 16 to 19) zeroed, over the header
    // size from offset 12, capped at 512.
    void Refix()
    {
        auto header = Header();
        uint32_t count = uint32_t(Get64(header, 80));
        uint32_t size = uint32_t(Get64(header, 84));
        uint64_t array = Get64(header, 72) * 512;
        // The array CRC32 is set only when the entry count (offset 80) times the entry size
        // (offset 84) is at most 1 MiB and the array starts inside the disk. Otherwise the stored
        // CRC32 is left as it was.
        if (uint64_t(count) * size <= 1024 * 1024 && array < GptDiskSectors * 512) {
            auto entries = ReadHostFile(m_path, array, size_t(count) * size);
            Patch(88, Le32(Crc32::Of(entries.data(), entries.size())));
            header = Header();
        }
        uint32_t headerBytes = std::min<uint32_t>(uint32_t(Get64(header, 12)), 512);
        std::fill(header.begin() + 16, header.begin() + 20, 0);
        Patch(16, Le32(Crc32::Of(header.data(), headerBytes)));
    }

private:
    std::string m_path;
    uint64_t m_header;
};

// A change to the image's GPT: `primary` and `backup` are the two copies.
using GptChange = std::function<void(GptCopy& primary, GptCopy& backup)>;

// The same change to both copies' entries, CRC32s made right.
GptChange BothEntries(std::function<void(GptCopy&)> change)
{
    // The change is copied into the closure. It runs on the primary, then on the backup, each copy
    // refixed right after its own change.
    return [=](GptCopy& primary, GptCopy& backup) {
        for (GptCopy* copy : { &primary, &backup }) {
            change(*copy);
            copy->Refix();
        }
    };
}

// A header field of the primary copy set, its CRC32s made right: a header
// that is whole but says something impossible.
GptChange PrimaryField(uint32_t offset, std::vector<uint8_t> bytes)
{
    // Only the primary changes. The backup stays whole, so each of these rows still reads both
    // partitions, from the backup.
    return [=](GptCopy& primary, GptCopy&) {
        primary.Patch(offset, bytes);
        primary.Refix();
    };
}

struct GptCase {
    const char* Name;
    GptChange Change;
    std::vector<std::pair<uint64_t, uint64_t>> Expected; // first sector, usable sectors
    const char* Problem;                                 // "" for none
};

void PrintTo(const GptCase& param, std::ostream* out)
{
    *out << param.Name;
}

class FatGptTest : public ::testing::TestWithParam<GptCase> {
};

TEST_P(FatGptTest, ReadsWhatChecksOut)
{
    TempFolder folder;
    std::string image = folder.File("gpt.img");
    // Unformatted: only the tables are read here.
    ASSERT_EQ(MakeGptDisk(image, false), "");
    GptCopy primary(image, false);
    GptCopy backup(image, true);
    GetParam().Change(primary, backup);

    auto disk = ImageFileDevice::Open(image);
    ASSERT_FALSE(disk.IsError());
    auto layout = PartitionTable::Read(*disk.Value());
    ASSERT_FALSE(layout.IsError());
    EXPECT_EQ(layout.Value().Kind, PartitionTable::Scheme::Gpt);
    std::vector<std::pair<uint64_t, uint64_t>> found;
    for (auto& p : layout.Value().Partitions)
        found.emplace_back(p.FirstSector, p.UsableSectors);
    EXPECT_EQ(found, GetParam().Expected);
    // Problems are joined with newlines, and a row's text need only appear somewhere in them; ""
    // demands that there be none.
    std::string problems;
    for (auto& problem : layout.Value().Problems)
        problems += std::string(problem.Characters()) + "\n";
    if (*GetParam().Problem)
        EXPECT_NE(problems.find(GetParam().Problem), std::string::npos) << problems;
    else
        EXPECT_EQ(problems, "");
}

// FirstSector and UsableSectors as sfdisk laid them out.
const std::vector<std::pair<uint64_t, uint64_t>> BothPartitions { { 2048, 98304 }, { 100352, 16384 } };
const char* BackupUsed = "the primary GPT header is damaged";

// Damage(56) hits the disk GUID and DamageEntry(…, 60) an entry's name, both without Refix, so
// only the CRC32s reveal them. An entry over the last usable sector is cut to 131038 − 100352 + 1
// = 30687 sectors. Entries before the first usable sector, past the disk, or ending before they
// start keep their place with 0 usable sectors. Damage to the backup alone is not reported.
INSTANTIATE_TEST_SUITE_P(Tables, FatGptTest,
    ::testing::Values(
        GptCase { "Good", [](GptCopy&, GptCopy&) {}, BothPartitions, "" },
        GptCase { "PrimaryHeaderDamaged", [](GptCopy& p, GptCopy&) { p.Damage(56); }, BothPartitions, "(header CRC32 mismatch); the backup is used" },
        GptCase { "PrimaryArrayDamaged", [](GptCopy& p, GptCopy&) { p.DamageEntry(0, 60); }, BothPartitions, "(entry array CRC32 mismatch); the backup is used" },
        GptCase { "PrimaryWithoutSignature", [](GptCopy& p, GptCopy&) { p.Patch(0, { 'X' }); }, BothPartitions, "(no signature)" },
        GptCase { "BackupDamagedOnly", [](GptCopy&, GptCopy& b) { b.Damage(56); }, BothPartitions, "" },
        GptCase { "BothDamaged", [](GptCopy& p, GptCopy& b) {
                     p.Damage(56);
                     b.DamageEntry(1, 60);
                 }, {}, "both GPT headers are damaged (primary: header CRC32 mismatch; backup: entry array CRC32 mismatch)" },
        // Whole headers that say impossible things.
        GptCase { "HeaderSize91", PrimaryField(12, Le32(91)), BothPartitions, "(header size 91)" },
        GptCase { "HeaderLargerThanItsSector", PrimaryField(12, Le32(513)), BothPartitions, "(header size 513)" },
        GptCase { "WrongOwnSector", PrimaryField(24, Le64(5)), BothPartitions, "names sector 5 as its own" },
        GptCase { "EntrySize64", PrimaryField(84, Le32(64)), BothPartitions, "(entry size 64)" },
        GptCase { "EntrySize384", PrimaryField(84, Le32(384)), BothPartitions, "(entry size 384)" },
        GptCase { "EntrySize8192", PrimaryField(84, Le32(8192)), BothPartitions, "(entry size 8192)" },
        GptCase { "EntryCountHuge", PrimaryField(80, Le32(0xFFFFFFFF)), BothPartitions, "(4294967295 entries)" },
        GptCase { "ArrayAtSectorZero", PrimaryField(72, Le64(0)), BothPartitions, "lies outside the disk" },
        GptCase { "ArrayOverTheEnd", PrimaryField(72, Le64(GptDiskSectors - 2)), BothPartitions, "lies outside the disk" },
        GptCase { "ArrayPastTheEnd", PrimaryField(72, Le64(uint64_t(1) << 62)), BothPartitions, "lies outside the disk" },
        GptCase { "EntryCountHugeInBoth", [](GptCopy& p, GptCopy& b) {
                     for (GptCopy* copy : { &p, &b }) {
                         // 0x7FFFFFFF entries in both copies: Refix leaves the array CRC32 alone
                         // for so large an array, and both headers count as damaged, so no
                         // partition is listed.
                         copy->Patch(80, Le32(0x7FFFFFFF));
                         copy->Refix();
                     }
                 }, {}, "both GPT headers are damaged" },
        // Entries: table order, unused ones take no place, each judged
        // against the usable sectors.
        GptCase { "TableOrderNotDiskOrder", BothEntries([](GptCopy& c) {
                     auto first = c.EntryBytes(0);
                     // The first two entries are swapped in both copies; the list follows table
                     // order, not disk order.
                     c.PatchEntry(0, 0, c.EntryBytes(1));
                     c.PatchEntry(1, 0, first);
                 }), { { 100352, 16384 }, { 2048, 98304 } }, "" },
        GptCase { "UnusedEntriesBetween", BothEntries([](GptCopy& c) {
                     c.PatchEntry(5, 0, c.EntryBytes(1));
                     // Entry 1 moves to slot 5 and slot 1 is zeroed. The zeroed slot is not
                     // listed, so two partitions still come out.
                     c.PatchEntry(1, 0, std::vector<uint8_t>(128, 0));
                 }), BothPartitions, "" },
        GptCase { "UsedEntryWithZeroSectors", BothEntries([](GptCopy& c) { c.PatchEntry(1, 32, Le64(0)); c.PatchEntry(1, 40, Le64(0)); }),
            { { 2048, 98304 }, { 0, 0 } }, "" },
        GptCase { "EntryBeforeTheFirstUsable", BothEntries([](GptCopy& c) { c.PatchEntry(0, 32, Le64(1)); }), { { 1, 0 }, { 100352, 16384 } }, "" },
        GptCase { "EntryOverTheLastUsable", BothEntries([](GptCopy& c) { c.PatchEntry(1, 40, Le64(200000)); }),
            { { 2048, 98304 }, { 100352, GptLastUsable - 100352 + 1 } }, "" },
        GptCase { "EntryPastTheDisk", BothEntries([](GptCopy& c) {
                     c.PatchEntry(1, 32, Le64(2097152));
                     // The first and last sectors both lie past the disk's 131072 sectors.
                     c.PatchEntry(1, 40, Le64(2097152 + 131071));
                 }), { { 2048, 98304 }, { 2097152, 0 } }, "" },
        GptCase { "EntryEndingBeforeItStarts", BothEntries([](GptCopy& c) { c.PatchEntry(1, 40, Le64(100351)); }), { { 2048, 98304 }, { 100352, 0 } }, "" },
        GptCase { "UsableRangePastTheDisk", [](GptCopy& p, GptCopy& b) {
                     for (GptCopy* copy : { &p, &b }) {
                         // Offset 48 is the last usable sector, and the entry's last sector
                         // (offset 40) is raised to match. The cut then falls at the disk's end:
                         // 131072 − 100352 = 30720 sectors.
                         copy->Patch(48, Le64(uint64_t(1) << 40));
                         copy->PatchEntry(1, 40, Le64(uint64_t(1) << 40));
                         copy->Refix();
                     }
                 }, { { 2048, 98304 }, { 100352, GptDiskSectors - 100352 } }, "" }),
    [](const auto& info) { return std::string(info.param.Name); });

// Through the VFS: the protective entry takes no number, each GPT
// partition one; with both headers damaged nothing is mounted.
struct GptMountCase {
    const char* Name;
    GptChange Change;
    size_t Volumes;
    std::vector<std::string> Log;
};

void PrintTo(const GptMountCase& param, std::ostream* out)
{
    *out << param.Name;
}

class FatGptMountTest : public ::testing::TestWithParam<GptMountCase> {
};

TEST_P(FatGptMountTest, MountsItsPartitions)
{
    TempFolder folder;
    std::string image = folder.File("gpt.img");
    ASSERT_EQ(MakeGptDisk(image, true), "");
    GptCopy primary(image, false);
    GptCopy backup(image, true);
    GetParam().Change(primary, backup);
    // Covers the protective MBR, the primary header and the 32 array sectors, to compare after
    // mounting.
    auto before = ReadHostFile(image, 0, 34 * 512);

    InstalledDisks disks;
    ASSERT_FALSE(disks.Provider.AddImage(image).IsError());
    {
        CosmosVFS vfs;
        ASSERT_EQ(Outcome(VFSManager::RegisterVFS(vfs, false, false)), "ok");
        // The protective MBR entry takes no number; each GPT partition takes one.
        ASSERT_EQ(vfs.VolumeCount(), GetParam().Volumes);
        for (size_t number = 0; number < GetParam().Volumes; ++number) {
            String path = String::NumberUnsigned(number) + ":\\On GPT.txt";
            EXPECT_EQ(Outcome(File::WriteAllText(path, path)), "ok");
        }
        // The number after the last volume is not a volume.
        EXPECT_EQ(Outcome(vfs.GetAvailableFreeSpace(String::NumberUnsigned(GetParam().Volumes) + ":\\")), "FileNotFoundException");
    }
    EXPECT_EQ(disks.Log.Lines, GetParam().Log);
    // The table is left as it was.
    EXPECT_EQ(ReadHostFile(image, 0, 34 * 512), before);
    // Nothing can be read back when nothing was mounted.
    if (GetParam().Volumes == 0)
        return;
    // mtype at each partition's byte offset prints the path that the VFS wrote there.
    EXPECT_EQ(Mtools(image, "mtype", Quote("::/On GPT.txt"), 2048 * 512).Output, "0:\\On GPT.txt");
    EXPECT_EQ(Mtools(image, "mtype", Quote("::/On GPT.txt"), 100352 * 512).Output, "1:\\On GPT.txt");
    for (auto [first, count] : BothPartitions) {
        auto check = Fsck(image, first * 512, count * 512);
        EXPECT_EQ(check.Status, 0) << check.Output;
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, FatGptMountTest,
    ::testing::Values(
        GptMountCase { "Good", [](GptCopy&, GptCopy&) {}, 2, {} },
        GptMountCase { "PrimaryDamaged", [](GptCopy& p, GptCopy&) { p.Damage(56); }, 2,
            { "Disk 0: partition table: the primary GPT header is damaged (header CRC32 mismatch); the backup is used" } },
        GptMountCase { "BothDamaged", [](GptCopy& p, GptCopy& b) {
                          p.Damage(56);
                          b.Damage(56);
                      }, 0, { "Disk 0: partition table: both GPT headers are damaged (primary: header CRC32 mismatch; backup: header CRC32 mismatch)" } }),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Crc32Test, StandardCheckValueWholeAndInPieces)
{
    const uint8_t text[] = { '1', '2', '3', '4', '5', '6', '7', '8', '9' };
    // 0xCBF43926 is the standard CRC-32 check value for "123456789".
    EXPECT_EQ(Crc32::Of(text, 9), 0xCBF43926u);
    // Update continues a CRC from an earlier result: the first 4 bytes, then the last 5, give the
    // same value as all 9 at once.
    EXPECT_EQ(Crc32::Update(Crc32::Of(text, 4), text + 4, 5), 0xCBF43926u);
    // Empty input gives 0.
    EXPECT_EQ(Crc32::Of(text, 0), 0u);
}

}
