// Volumes with impossible or damaged structures: each is either refused at
// mount (and then no volume answers) or fails the operation that meets the
// damage with a message, and nothing hangs.
#include "FatTestSupport.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/fs/fat/FatVolume.h"
#include <functional>
#include <gtest/gtest.h>

using namespace FatTest;

namespace {

// Where things are on the FAT16 test image: DATA.BIN of three clusters and
// SUB holding INNER.TXT, both in the root directory.
struct Layout {
    // Byte offsets into the image file: the first FAT copy, the root directory, and the 32-byte
    // root entries of DATA.BIN and SUB. The two clusters are the first clusters stored in those
    // entries.
    uint32_t FatOffset;
    uint32_t RootOffset;
    uint32_t DataEntryOffset;
    uint32_t SubEntryOffset;
    uint16_t DataCluster;
    uint16_t SubCluster;
};

// Reads a little-endian 16-bit value.
uint16_t Get16(const std::vector<uint8_t>& image, size_t offset)
{
    return uint16_t(image[offset] | image[offset + 1] << 8);
}

// The boot sector fields at 11, 14, 16 and 22 are bytes per sector, reserved sectors, FAT count
// and sectors per FAT. The root directory follows the reserved sectors and all FAT copies: for
// example, 1 reserved sector and 2 FATs of 32 sectors of 512 bytes give (1 + 64) × 512 = 33280.
Layout Locate(const std::string& path)
{
    auto image = ReadHostFile(path, 0, 512 * 1024);
    // Zero-initialised, so an entry that is not found leaves its cluster at 0, which FailsCleanly
    // asserts against.
    Layout layout {};
    uint32_t bytesPerSector = Get16(image, 11);
    uint32_t reserved = Get16(image, 14);
    uint32_t fatCount = image[16];
    uint32_t fatSectors = Get16(image, 22);
    layout.FatOffset = reserved * bytesPerSector;
    layout.RootOffset = (reserved + fatCount * fatSectors) * bytesPerSector;
    // Scans 512 entries of 32 bytes. An entry stores its 8.3 name as 11 space-padded bytes with no
    // dot, and the low word of its first cluster at offset 26.
    for (uint32_t offset = layout.RootOffset; offset < layout.RootOffset + 512 * 32; offset += 32) {
        std::string name(image.begin() + offset, image.begin() + offset + 11);
        if (name == "DATA    BIN") {
            layout.DataEntryOffset = offset;
            layout.DataCluster = Get16(image, offset + 26);
        } else if (name == "SUB        ") {
            layout.SubEntryOffset = offset;
            layout.SubCluster = Get16(image, offset + 26);
        }
    }
    return layout;
}

// Damage patches the built image before it is mounted, Operation is a name that RunOperation
// knows, and Expected is the exact Outcome text.
struct HostileCase {
    const char* Name;
    std::function<void(const std::string& image, const Layout&)> Damage;
    const char* Operation;
    const char* Expected;
};

class FatHostileVolumeTest : public ::testing::TestWithParam<HostileCase> {
};

// Maps an operation name to one VFS call and returns its outcome as text; a name it does not know
// yields "unknown operation", which no case expects, so a misspelt case fails.
std::string RunOperation(CosmosVFS& vfs, const std::string& operation)
{
    if (operation == "ReadData")
        return Outcome(File::ReadAllBytes("0:\\DATA.BIN"));
    if (operation == "AppendData")
        return Outcome(File::AppendAllText("0:\\DATA.BIN", "more"));
    if (operation == "ListSub")
        return Outcome(Directory::GetFiles("0:\\SUB"));
    if (operation == "CreateInSub")
        return Outcome(vfs.CreateFile("0:\\SUB\\new file.txt"));
    if (operation == "DeleteSub") {
        auto deleted = vfs.DeleteDirectory(Must(vfs.GetDirectory("0:\\SUB")));
        if (deleted.IsError())
            return Outcome(Move(deleted));
        // The bool from DeleteDirectory is turned into text so that it can be compared like the
        // error messages.
        return deleted.Value() ? "deleted" : "kept";
    }
    return "unknown operation";
}

// DATA.BIN holds 1536 bytes, three 512-byte clusters, and the same data goes into SUB as
// INNER.TXT. Only then is Damage applied, followed by a fresh mount and the single operation of
// the case.
TEST_P(FatHostileVolumeTest, FailsCleanly)
{
    TempFolder folder;
    std::string image = folder.File("disk.img");
    ASSERT_EQ(MakeFatImage(image, { "Fat16", 16, 8192, 1 }), "");
    WriteHostFile(folder.File("data"), Pattern(1536, 9));
    ASSERT_EQ(Mtools(image, "mcopy", Quote(folder.File("data")) + " ::/DATA.BIN").Status, 0);
    ASSERT_EQ(Mtools(image, "mmd", "::/SUB").Status, 0);
    ASSERT_EQ(Mtools(image, "mcopy", Quote(folder.File("data")) + " ::/SUB/INNER.TXT").Status, 0);
    Layout layout = Locate(image);
    ASSERT_NE(layout.DataCluster, 0);
    ASSERT_NE(layout.SubCluster, 0);
    GetParam().Damage(image, layout);

    InstalledDisks disks;
    ASSERT_FALSE(disks.Provider.AddImage(image).IsError());
    CosmosVFS vfs;
    ASSERT_EQ(Outcome(VFSManager::RegisterVFS(vfs, false, false)), "ok");
    EXPECT_EQ(RunOperation(vfs, GetParam().Operation), GetParam().Expected);
}

auto PatchBoot(uint32_t offset, std::vector<uint8_t> bytes)
{
    // Offset and bytes are captured by value, since the lambda runs after PatchBoot has returned.
    return [=](const std::string& image, const Layout&) { PatchHostFile(image, offset, bytes); };
}

// Sets FAT entry `cluster` (relative to DATA.BIN's or SUB's first cluster)
// in both copies.
auto PatchFat(bool sub, int relative, std::function<uint16_t(const Layout&)> value)
{
    // Sectors per FAT is read from offset 22 and multiplied by 512 to give the size of one copy,
    // and the 16-bit entry of the chosen cluster is written in both copies. For example, cluster 4
    // lands at FatOffset + 8 and FatOffset + fatBytes + 8.
    return [=](const std::string& image, const Layout& layout) {
        uint32_t cluster = uint32_t((sub ? layout.SubCluster : layout.DataCluster) + relative);
        auto raw = ReadHostFile(image, 0, 512);
        uint32_t fatBytes = Get16(raw, 22) * 512u;
        for (uint32_t copy = 0; copy < 2; ++copy)
            PatchHostFile(image, layout.FatOffset + copy * fatBytes + cluster * 2, Le16(value(layout)));
    };
}

// When mounting refuses the volume there is no drive 0, so every operation fails to find its path
// with this exception.
const char* Unmounted = "FileNotFoundException";

INSTANTIATE_TEST_SUITE_P(Damage, FatHostileVolumeTest,
    ::testing::Values(
        HostileCase { "SectorsPerClusterZero", PatchBoot(13, { 0 }), "ReadData", Unmounted },
        HostileCase { "SectorsPerClusterThree", PatchBoot(13, { 3 }), "ReadData", Unmounted },
        HostileCase { "BytesPerSector300", PatchBoot(11, Le16(300)), "ReadData", Unmounted },
        HostileCase { "NoFatCopies", PatchBoot(16, { 0 }), "ListSub", Unmounted },
        HostileCase { "NoReservedSectors", PatchBoot(14, Le16(0)), "ListSub", Unmounted },
        HostileCase { "FatSizeZero", [](const std::string& image, const Layout&) {
                         // Both the 16-bit FAT size at 22 and the 32-bit FAT32 size at 36 are
                         // zeroed, so neither field gives a size.
                         PatchHostFile(image, 22, Le16(0));
                         PatchHostFile(image, 36, Le32(0));
                     }, "ReadData", Unmounted },
        HostileCase { "FatTooSmallForTheClusters", PatchBoot(22, Le16(2)), "ReadData", Unmounted },
        HostileCase { "LargerThanTheDisk", [](const std::string& image, const Layout&) {
                         // With the 16-bit sector count at 19 zeroed, the 32-bit count at 32
                         // applies; it is set to 400000.
                         PatchHostFile(image, 19, Le16(0));
                         PatchHostFile(image, 32, Le32(400000));
                     }, "ReadData", Unmounted },
        HostileCase { "NoBootSignatureIsFine", PatchBoot(510, { 0, 0 }), "ReadData", "ok" },
        HostileCase { "NoJumpNorSignature", [](const std::string& image, const Layout&) {
                         // Byte 0 begins the jump instruction and bytes 510 and 511 hold the boot
                         // signature. Losing only the signature still mounts, as the case above
                         // shows; losing both is refused.
                         PatchHostFile(image, 0, { 0 });
                         PatchHostFile(image, 510, { 0, 0 });
                     }, "ReadData", Unmounted },
        HostileCase { "LoopedChain", PatchFat(false, 1, [](const Layout& l) { return l.DataCluster; }),
            "ReadData", "Exception: The FAT volume is damaged: a cluster chain loops." },
        HostileCase { "LoopedChainOnAppend", PatchFat(false, 2, [](const Layout& l) { return l.DataCluster; }),
            "AppendData", "Exception: The FAT volume is damaged: a cluster chain loops." },
        HostileCase { "LinkOutOfRange", PatchFat(false, 0, [](const Layout&) { return uint16_t(0xFFF0); }),
            "ReadData", "Exception: The FAT volume is damaged: a cluster chain links outside the data area." },
        HostileCase { "LinkIntoReservedCluster", PatchFat(false, 0, [](const Layout&) { return uint16_t(1); }),
            "ReadData", "Exception: The FAT volume is damaged: a cluster chain links outside the data area." },
        HostileCase { "ChainRunsIntoFreeCluster", PatchFat(false, 1, [](const Layout&) { return uint16_t(0); }),
            "ReadData", "Exception: The FAT volume is damaged: a cluster chain runs into a free cluster." },
        HostileCase { "SizeLongerThanChain", [](const std::string& image, const Layout& layout) {
                         PatchHostFile(image, layout.DataEntryOffset + 28, Le32(100000));
                     }, "ReadData", "Exception: The FAT volume is damaged: a file is longer than its cluster chain." },
        HostileCase { "EntryClusterOutOfRange", [](const std::string& image, const Layout& layout) {
                         PatchHostFile(image, layout.DataEntryOffset + 26, Le16(0xFFF0));
                     }, "ReadData", "Exception: The FAT volume is damaged: an entry points outside the data area." },
        HostileCase { "DirectoryChainLoops", PatchFat(true, 0, [](const Layout& l) { return l.SubCluster; }),
            "ListSub", "Exception: The FAT volume is damaged: a cluster chain loops." },
        HostileCase { "CreateInLoopedDirectory", PatchFat(true, 0, [](const Layout& l) { return l.SubCluster; }),
            "CreateInSub", "Exception: The FAT volume is damaged: a cluster chain loops." },
        HostileCase { "DeleteLoopedDirectory", PatchFat(true, 0, [](const Layout& l) { return l.SubCluster; }),
            "DeleteSub", "Exception: The FAT volume is damaged: a cluster chain loops." },
        HostileCase { "DirectoryWithoutCluster", [](const std::string& image, const Layout& layout) {
                         // A first cluster of 0 in SUB's entry gives the directory no data area at
                         // all.
                         PatchHostFile(image, layout.SubEntryOffset + 26, Le16(0));
                     }, "ListSub", "Exception: The FAT volume is damaged: a directory entry points outside the data area." }),
    [](const auto& info) { return std::string(info.param.Name); });

// A bad checksum ties the long name to nothing: the short name is used.
TEST(FatLongNameTest, LongNameWithWrongChecksumIsIgnored)
{
    TempFolder folder;
    std::string image = folder.File("disk.img");
    ASSERT_EQ(MakeFatImage(image, { "Fat16", 16, 8192, 1 }), "");
    WriteHostFile(folder.File("data"), { 'x' });
    ASSERT_EQ(Mtools(image, "mcopy", Quote(folder.File("data")) + " " + Quote("::/A Long Name.txt")).Status, 0);
    Layout layout = Locate(image);
    auto raw = ReadHostFile(image, 0, 512 * 1024);
    // Attribute 0x0F at offset 11 marks a long-name entry. "A Long Name.txt" has 15 characters and
    // so needs two of them, which puts the short entry at +64.
    ASSERT_EQ(raw[layout.RootOffset + 11], 0x0F);
    // Two long entries, then the short entry.
    ASSERT_EQ(raw[layout.RootOffset + 64 + 11], 0x20);
    std::string shortName(raw.begin() + layout.RootOffset + 64, raw.begin() + layout.RootOffset + 75);

    InstalledDisks disks;
    ASSERT_FALSE(disks.Provider.AddImage(image).IsError());
    {
        CosmosVFS vfs;
        ASSERT_EQ(Outcome(VFSManager::RegisterVFS(vfs, false, false)), "ok");
        EXPECT_EQ(Names(Must(Directory::GetFiles("0:\\"))), std::vector<std::string>({ "A Long Name.txt" }));
    }
    // Offset 13 of a long-name entry holds the checksum of its short name; the XOR changes it
    // using the byte read before the patch.
    PatchHostFile(image, layout.RootOffset + 13, { uint8_t(raw[layout.RootOffset + 13] ^ 0x5A) });
    VFSManager::ResetForTesting();
    CosmosVFS vfs;
    ASSERT_EQ(Outcome(VFSManager::RegisterVFS(vfs, false, false)), "ok");
    EXPECT_EQ(Names(Must(Directory::GetFiles("0:\\"))), std::vector<std::string>({ "ALONGN~1.TXT" }));
    EXPECT_EQ(shortName, "ALONGN~1TXT");
    // With the long name dropped, only the short name finds the file.
    EXPECT_EQ(Outcome(File::ReadAllBytes("0:\\A Long Name.txt")), "Exception: File not existing but Open Requested");
}

// An absurd FSInfo free count is not believed: the table is counted, and the
// next write stores the right count.
TEST(FatFsInfoTest, AbsurdFreeCountIsCounted)
{
    // Each absurd value gets its own image. The fsck result is taken before the patch, so it gives
    // the true count.
    for (uint32_t absurd : { 0xFFFFFFFFu, 0x7FFFFFFFu }) {
        TempFolder folder;
        std::string image = folder.File("disk.img");
        ASSERT_EQ(MakeFatImage(image, { "Fat32", 32, 40000, 1 }), "");
        auto before = Fsck(image);
        // Offset 488 of the second sector, the sector taken here to be FSInfo, holds the stored
        // free-cluster count, little-endian.
        PatchHostFile(image, 512 + 488, Le32(absurd));
        InstalledDisks disks;
        ASSERT_FALSE(disks.Provider.AddImage(image).IsError());
        {
            CosmosVFS vfs;
            ASSERT_EQ(Outcome(VFSManager::RegisterVFS(vfs, false, false)), "ok");
            // "disk.img: 0 files, 1/78736 clusters"
            auto slash = before.Output.rfind('/');
            auto comma = before.Output.rfind(", ");
            int64_t used = std::stoll(before.Output.substr(comma + 2, slash - comma - 2));
            int64_t total = std::stoll(before.Output.substr(slash + 1));
            // Free space must match the clusters fsck counted, at 512 bytes each, whatever the
            // stored count says.
            EXPECT_EQ(Must(vfs.GetAvailableFreeSpace("0:\\")), (total - used) * 512);
            ASSERT_EQ(Outcome(File::WriteAllText("0:\\x.txt", "x")), "ok");
        }
        auto after = Fsck(image);
        EXPECT_EQ(after.Status, 0) << after.Output;
    }
}

// The FSInfo free count as another system may leave it: stale and low, too
// large, or unknown. The free space is the counted free clusters whatever
// it says, a write that fits goes through although the count says it does
// not, and the count written back is the true one.
class FatFsInfoHintTest : public ::testing::TestWithParam<uint32_t> {
};

TEST_P(FatFsInfoHintTest, FreeCountIsCountedAndWrittenBackRight)
{
    TempFolder folder;
    std::string image = folder.File("disk.img");
    ASSERT_EQ(MakeFatImage(image, { "Fat32", 32, 40000, 1 }), "");
    // "disk.img: 0 files, 1/78736 clusters"
    auto usedAndTotal = [&] {
        auto output = Fsck(image).Output;
        auto slash = output.rfind('/');
        auto comma = output.rfind(", ");
        return std::pair { std::stoll(output.substr(comma + 2, slash - comma - 2)), std::stoll(output.substr(slash + 1)) };
    };
    auto [used, total] = usedAndTotal();
    // uint32_t(-2) is a sentinel that turns into one more than the volume's cluster count, which
    // is only known after fsck has run.
    uint32_t hint = GetParam() == uint32_t(-2) ? uint32_t(total + 1) : GetParam();
    PatchHostFile(image, 512 + 488, Le32(hint));
    auto content = Pattern(2000 * 512, 9);
    InstalledDisks disks;
    ASSERT_FALSE(disks.Provider.AddImage(image).IsError());
    {
        CosmosVFS vfs;
        ASSERT_EQ(Outcome(VFSManager::RegisterVFS(vfs, false, false)), "ok");
        EXPECT_EQ(Must(vfs.GetAvailableFreeSpace("0:\\")), (total - used) * 512);
        auto buffer = Must(ByteBuffer::Copy(content.data(), content.size()));
        ASSERT_EQ(Outcome(File::WriteAllBytes("0:\\big.bin", buffer)), "ok");
        EXPECT_EQ(Must(vfs.GetAvailableFreeSpace("0:\\")), (total - used - 2000) * 512);
    }
    auto check = Fsck(image);
    EXPECT_EQ(check.Status, 0) << check.Output;
    auto [usedAfter, totalAfter] = usedAndTotal();
    auto stored = ReadHostFile(image, 512 + 488, 4);
    // The stored count is read back little-endian; the top byte is cast to uint32_t because
    // shifting the int-promoted byte left by 24 could overflow. It must equal the free clusters
    // fsck finds after the write.
    EXPECT_EQ(stored[0] | stored[1] << 8 | stored[2] << 16 | uint32_t(stored[3]) << 24, uint32_t(totalAfter - usedAfter));
}

// 0, 1 and 1000 stale and low; uint32_t(-2) stands for one more than the
// volume has clusters; 0xFFFFFFFF is "unknown".
INSTANTIATE_TEST_SUITE_P(Hints, FatFsInfoHintTest, ::testing::Values(0u, 1u, 1000u, uint32_t(-2), 0xFFFFFFFFu));

}
