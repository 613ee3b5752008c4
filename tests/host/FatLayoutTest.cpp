// The geometry read from a boot sector: a table of parameter blocks, each
// either a good FAT12, FAT16 or FAT32 volume with the layout it gives, or a
// refusal with the message that mounting gives.
#include "lib/Endian.h"
#include "platform/fs/fat/FatFormat.h"
#include "platform/fs/fat/FatLayout.h"
#include <gtest/gtest.h>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace FatFormat;

// The parameter block's fields; the defaults are a 16 MiB FAT16 volume.
struct Parameters {
    // The defaults work out as follows. 4 reserved sectors plus 2 × 32 FAT sectors put the root at
    // sector 68. Its 512 entries of 32 bytes take 32 sectors, so data starts at 100, and (32768 −
    // 100) / 4 gives 8167 clusters, a FAT16 count. The FAT's 32 sectors hold 8192 two-byte
    // entries, enough for 8167 + 2.
    uint8_t Jump { BootSector::ShortJump };
    uint16_t BytesPerSector { 512 };
    uint8_t SectorsPerCluster { 4 };
    uint16_t ReservedSectors { 4 };
    uint8_t FatCount { 2 };
    uint16_t RootEntryCount { 512 };
    uint16_t TotalSectors16 { 0 };
    uint16_t FatSectors16 { 32 };
    uint32_t TotalSectors32 { 32768 };
    uint32_t FatSectors32 { 0 };
    uint16_t ExtendedFlags { 0 };
    uint32_t RootCluster { 0 };
    uint16_t FsInfoSector { 0 };
};

// 1 reserved sector plus 2 × 9 FAT sectors put the root at 19. Its 224 entries fill 14 sectors, so
// data starts at 33, and 2880 − 33 gives 2847 one-sector clusters, a FAT12 count.
Parameters Floppy()
{
    Parameters p;
    p.SectorsPerCluster = 1;
    p.ReservedSectors = 1;
    p.RootEntryCount = 224;
    p.TotalSectors16 = 2880;
    p.TotalSectors32 = 0;
    p.FatSectors16 = 9;
    return p;
}

// 70000 clusters of one sector.
Parameters Fat32()
{
    // The 16-bit FAT size and the root entry count must both be 0 for SectorOf to write the FAT32
    // fields. Data starts at 32 + 2 × 547 = 1126, and 547 sectors of 128 four-byte entries hold
    // 70016 entries, enough for clusters 2 to 70001.
    Parameters p;
    p.SectorsPerCluster = 1;
    p.ReservedSectors = 32;
    p.RootEntryCount = 0;
    p.FatSectors16 = 0;
    p.FatSectors32 = 547;
    p.TotalSectors32 = 32 + 2 * 547 + 70000;
    p.RootCluster = 2;
    p.FsInfoSector = 1;
    return p;
}

std::vector<uint8_t> SectorOf(const Parameters& p, size_t size)
{
    // The buffer starts zeroed, so every byte that no field covers reads as 0.
    std::vector<uint8_t> sector(size);
    sector[BootSector::Jump] = p.Jump;
    Endian::PutLe16(&sector[BootSector::BytesPerSector], p.BytesPerSector);
    sector[BootSector::SectorsPerCluster] = p.SectorsPerCluster;
    Endian::PutLe16(&sector[BootSector::ReservedSectors], p.ReservedSectors);
    sector[BootSector::FatCount] = p.FatCount;
    Endian::PutLe16(&sector[BootSector::RootEntryCount], p.RootEntryCount);
    Endian::PutLe16(&sector[BootSector::TotalSectors16], p.TotalSectors16);
    Endian::PutLe16(&sector[BootSector::FatSectors16], p.FatSectors16);
    Endian::PutLe32(&sector[BootSector::TotalSectors32], p.TotalSectors32);
    // FAT32's fields take the place of the extended block of FAT12 and FAT16. They are written
    // only when the 16-bit FAT size is 0; otherwise those bytes stay zero.
    if (p.FatSectors16 == 0) {
        Endian::PutLe32(&sector[BootSector::FatSectors32], p.FatSectors32);
        Endian::PutLe16(&sector[BootSector::ExtendedFlags], p.ExtendedFlags);
        Endian::PutLe32(&sector[BootSector::RootCluster], p.RootCluster);
        Endian::PutLe16(&sector[BootSector::FsInfoSector], p.FsInfoSector);
    }
    // Every row gets the signature, so each refusal comes from the fields and not from a missing
    // mark.
    sector[BootSector::Signature] = 0x55;
    sector[BootSector::Signature + 1] = 0xAA;
    return sector;
}

// 2^24 sectors of 512 bytes (8 GiB), so no good row runs past the default disk.
struct Device {
    uint32_t SectorSize { 512 };
    uint64_t SectorCount { 1 << 24 };
};

// The layout's fields that a row expects; unset ones are not compared.
struct Expected {
    // Fields a row leaves out take the defaults below, and the test compares them all the same. A
    // refusal row's {} leaves every field 0, and that value is never read.
    FatType Type;
    uint32_t ClusterCount;
    uint32_t FirstRootSector;
    uint32_t FirstDataSector;
    uint32_t DeviceSectorsPerSector { 1 };
    // With bit 7 of ExtendedFlags set, the low bits choose the FAT: 0x81 gives FAT 1, and 0x82
    // names a third FAT when there are only two. 0x05 has bit 7 clear, so ActiveFat stays 0.
    uint32_t ActiveFat { 0 };
    uint32_t RootCluster { 0 };
    // This is 0 when the block's value is 0xFFFF, or is not below ReservedSectors (the row with 32
    // of 32 reserved sectors).
    uint32_t FsInfoSector { 0 };
};

// A row is good when Refusal is null. A refusal that does not start with "The " is only the tail
// of the invalid-boot-sector message that Invalid builds.
struct LayoutCase {
    const char* Name;
    Parameters Boot;
    Device Disk;
    Expected Good; // when Refusal is null
    const char* Refusal;
};

// Takes the parameters by value, so each row changes its own copy of Parameters(), Floppy() or
// Fat32().
Parameters With(Parameters p, const std::function<void(Parameters&)>& change)
{
    change(p);
    return p;
}

std::string Invalid(const char* why)
{
    return std::string("The FAT boot sector is invalid: ") + why + ".";
}

// With 2048-byte sectors, the root's 512 entries take 8 sectors, data starts at 76, and (8192 −
// 76) / 4 gives 2029 clusters, a FAT12 count; each volume sector spans 4 disk sectors. With
// 4096-byte sectors on a 4096-byte disk, the root takes 4 sectors, data starts at 72, and (4096 −
// 72) / 4 gives 1006 clusters.
const LayoutCase Cases[] = {
    { "Fat12Floppy", Floppy(), {}, { FatType::Fat12, 2847, 19, 33 }, nullptr },
    { "Fat16", Parameters(), {}, { FatType::Fat16, 8167, 68, 100 }, nullptr },
    { "Fat32", Fat32(), {}, { FatType::Fat32, 70000, 1126, 1126, 1, 0, 2, 1 }, nullptr },
    { "LargerSectorsThanTheDisks", With(Parameters(), [](Parameters& p) { p.BytesPerSector = 2048; p.TotalSectors32 = 8192; }),
        {}, { FatType::Fat12, 2029, 68, 76, 4 }, nullptr },
    { "DiskOf4096ByteSectors", With(Parameters(), [](Parameters& p) { p.BytesPerSector = 4096; p.TotalSectors32 = 4096; }),
        { 4096, 4096 }, { FatType::Fat12, 1006, 68, 72 }, nullptr },
    { "MirroringOffUsesTheActiveFat", With(Fat32(), [](Parameters& p) { p.ExtendedFlags = 0x81; }),
        {}, { FatType::Fat32, 70000, 1126, 1126, 1, 1, 2, 1 }, nullptr },
    { "ActiveFatIgnoredWhileMirroring", With(Fat32(), [](Parameters& p) { p.ExtendedFlags = 0x05; }),
        {}, { FatType::Fat32, 70000, 1126, 1126, 1, 0, 2, 1 }, nullptr },
    { "FsInfoOfFFFFIsNone", With(Fat32(), [](Parameters& p) { p.FsInfoSector = 0xFFFF; }),
        {}, { FatType::Fat32, 70000, 1126, 1126, 1, 0, 2, 0 }, nullptr },
    { "FsInfoOutsideTheReservedSectorsIsNone", With(Fat32(), [](Parameters& p) { p.FsInfoSector = 32; }),
        {}, { FatType::Fat32, 70000, 1126, 1126, 1, 0, 2, 0 }, nullptr },

    { "DiskSectorsTooSmall", Parameters(), { 256, 1 << 20 }, {}, "The disk's sector size does not suit a FAT volume." },
    { "DiskSectorsNotAPowerOfTwo", Parameters(), { 1536, 1 << 20 }, {}, "The disk's sector size does not suit a FAT volume." },
    { "EmptyDisk", Parameters(), { 512, 0 }, {}, "The disk's sector size does not suit a FAT volume." },
    { "NoJump", With(Parameters(), [](Parameters& p) { p.Jump = 0; }), {}, {}, "The volume holds no FAT file system." },
    { "BytesPerSector", With(Parameters(), [](Parameters& p) { p.BytesPerSector = 1000; }), {}, {}, "bytes per sector" },
    { "SectorsSmallerThanTheDisks", Parameters(), { 4096, 1 << 20 }, {}, "sectors smaller than the disk's" },
    { "SectorsPerClusterZero", With(Parameters(), [](Parameters& p) { p.SectorsPerCluster = 0; }), {}, {}, "sectors per cluster" },
    { "SectorsPerClusterThree", With(Parameters(), [](Parameters& p) { p.SectorsPerCluster = 3; }), {}, {}, "sectors per cluster" },
    { "NoReservedSectors", With(Parameters(), [](Parameters& p) { p.ReservedSectors = 0; }), {}, {}, "no reserved sectors" },
    { "NoFat", With(Parameters(), [](Parameters& p) { p.FatCount = 0; }), {}, {}, "no FAT" },
    { "NoSectors", With(Parameters(), [](Parameters& p) { p.TotalSectors32 = 0; }), {}, {}, "no sectors" },
    { "FatSizeZero", With(Fat32(), [](Parameters& p) { p.FatSectors32 = 0; }), {}, {}, "FAT size 0" },
    { "NoRoomForData", With(Parameters(), [](Parameters& p) { p.TotalSectors32 = 100; }), {}, {}, "no room for data" },
    { "NoClusters", With(Parameters(), [](Parameters& p) { p.TotalSectors32 = 103; }), {}, {}, "no clusters" },
    { "TooManyClusters", With(Fat32(), [](Parameters& p) { p.FatCount = 1; p.FatSectors32 = 1 << 21; p.TotalSectors32 = 0xFFFFFFFF; }),
        {}, {}, "too many clusters" },
    { "LargerThanTheDisk", Parameters(), { 512, 32767 }, {}, "larger than its disk or partition" },
    { "FatTooSmall", With(Parameters(), [](Parameters& p) { p.FatSectors16 = 31; }), {}, {}, "FAT too small for the clusters" },
    { "Fat32WithFixedRoot", With(Fat32(), [](Parameters& p) { p.RootEntryCount = 16; }), {}, {}, "FAT32 with a fixed root directory" },
    { "Fat32WithFat16Sizes", With(Fat32(), [](Parameters& p) { p.FatSectors16 = 547; }), {}, {}, "FAT32 with a fixed root directory" },
    { "RootClusterZero", With(Fat32(), [](Parameters& p) { p.RootCluster = 0; }), {}, {}, "root cluster out of range" },
    { "RootClusterPastTheEnd", With(Fat32(), [](Parameters& p) { p.RootCluster = 70002; }), {}, {}, "root cluster out of range" },
    { "ActiveFatOutOfRange", With(Fat32(), [](Parameters& p) { p.ExtendedFlags = 0x82; }), {}, {}, "active FAT out of range" },
    { "NoRootDirectory", With(Parameters(), [](Parameters& p) { p.RootEntryCount = 0; }), {}, {}, "no root directory" },
};

void PrintTo(const LayoutCase& row, std::ostream* out)
{
    *out << row.Name;
}

class FatLayoutTest : public ::testing::TestWithParam<LayoutCase> { };

TEST_P(FatLayoutTest, ReadsTheGeometryOrRefuses)
{
    const LayoutCase& row = GetParam();
    // The buffer is at least 512 bytes, so the fields and the signature fit even for the
    // 256-byte-sector disk. Read is still told the disk's own sector size.
    auto sector = SectorOf(row.Boot, std::max<uint32_t>(row.Disk.SectorSize, 512));
    auto layout = FatLayout::Read(sector.data(), row.Disk.SectorSize, row.Disk.SectorCount);
    // Some refusals by the numbers: NoRoomForData's 100 sectors end exactly where data would
    // start. NoClusters' 103 sectors leave 3, less than one 4-sector cluster. LargerThanTheDisk's
    // 32768 sectors exceed a disk of 32767.
    if (row.Refusal) {
        ASSERT_TRUE(layout.IsError());
        std::string expected = row.Refusal;
        // rfind from position 0 can only match at the start, so this tests for the prefix "The ".
        if (expected.rfind("The ", 0) != 0)
            expected = Invalid(row.Refusal);
        EXPECT_EQ(std::string(layout.GetError().Message().Characters()), expected);
        return;
    }
    // If a good row is refused, the refusal's message is printed with the failure.
    ASSERT_FALSE(layout.IsError()) << layout.GetError().Message().Characters();
    const FatLayout& got = layout.Value();
    const Expected& want = row.Good;
    EXPECT_EQ(got.Type, want.Type);
    EXPECT_EQ(got.ClusterCount, want.ClusterCount);
    EXPECT_EQ(got.FirstRootSector, want.FirstRootSector);
    EXPECT_EQ(got.FirstDataSector, want.FirstDataSector);
    EXPECT_EQ(got.DeviceSectorsPerSector, want.DeviceSectorsPerSector);
    EXPECT_EQ(got.ActiveFat, want.ActiveFat);
    EXPECT_EQ(got.RootCluster, want.RootCluster);
    EXPECT_EQ(got.FsInfoSector, want.FsInfoSector);
    EXPECT_EQ(got.ClusterSize, uint32_t(row.Boot.BytesPerSector) * row.Boot.SectorsPerCluster);
    // End of chain starts at 0xFF8, 0xFFF8 or 0x0FFFFFF8 by FAT type, and the bad-cluster mark is
    // one below it.
    uint32_t endOfChain = want.Type == FatType::Fat12 ? 0xFF8 : want.Type == FatType::Fat16 ? 0xFFF8 : 0x0FFFFFF8;
    EXPECT_EQ(got.EndOfChain, endOfChain);
    EXPECT_EQ(got.BadCluster, endOfChain - 1);
    // Cluster numbering starts at 2, so cluster 2 must begin at the first data sector.
    EXPECT_EQ(got.ClusterSector(2), got.FirstDataSector);
}

// Each test is named after its row's Name, so the names must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(BootSectors, FatLayoutTest, ::testing::ValuesIn(Cases),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.Name); });

TEST(FatLayoutBootSectorTest, AJumpOrTheSignatureMarksABootSector)
{
    struct Row {
        uint8_t First;
        bool Signature;
        size_t Size;
        bool Expected;
    };
    // A jump byte alone, or the signature alone with a first byte of 0, marks a boot sector.
    // Neither mark gives false, and a 256-byte sector is refused even with both.
    const Row rows[] = {
        { 0xEB, false, 512, true },
        { 0xE9, false, 512, true },
        { 0x00, true, 512, true },
        { 0x00, false, 512, false },
        { 0xEB, true, 256, false },
    };
    for (const Row& row : rows) {
        // The buffer is at least 512 bytes so the signature at 510 can be written, while the size
        // passed stays the row's.
        std::vector<uint8_t> sector(std::max<size_t>(row.Size, 512));
        sector[0] = row.First;
        if (row.Signature) {
            sector[510] = 0x55;
            sector[511] = 0xAA;
        }
        EXPECT_EQ(FatLayout::LooksLikeBootSector(sector.data(), row.Size), row.Expected)
            << "first byte " << int(row.First) << ", signature " << row.Signature << ", size " << row.Size;
    }
}

}
