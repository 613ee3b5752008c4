// `removefile` and `rem-dir` when the volume cannot carry the removal out: a
// damaged cluster chain or a disk that stops writing. The command says so in
// its failure line and the volume stays as it was, or the removal happens
// whole and nothing is said.
#include "DiskImage.h"
#include "ShellFixture.h"
#include <functional>
#include <regex>

using Rows = std::vector<std::string>;

namespace {

constexpr uint64_t PartitionOffset = PartitionedImage::PartitionOffset;

uint32_t Get16(const std::vector<uint8_t>& bytes, size_t offset) { return bytes[offset] | bytes[offset + 1] << 8; }
uint32_t Get32(const std::vector<uint8_t>& bytes, size_t offset) { return Get16(bytes, offset) | Get16(bytes, offset + 2) << 16; }

// Where the volume keeps its tables, from its boot sector.
struct Geometry {
    int Bits { 0 };
    uint64_t FatOffset { 0 };
    uint64_t FatBytes { 0 };
    uint32_t FatCount { 0 };
    uint32_t ClusterCount { 0 };
    uint64_t ClusterBytes { 0 };
    uint64_t FsInfoOffset { 0 }; // 0: none
};

Geometry ReadGeometry(const std::string& path)
{
    auto boot = FatTest::ReadHostFile(path, PartitionOffset, 512);
    Geometry geometry;
    uint32_t bytesPerSector = Get16(boot, 11);
    uint32_t sectorsPerCluster = boot[13];
    uint32_t reserved = Get16(boot, 14);
    geometry.FatCount = boot[16];
    uint32_t rootSectors = (Get16(boot, 17) * 32 + bytesPerSector - 1) / bytesPerSector;
    uint32_t total = Get16(boot, 19) ? Get16(boot, 19) : Get32(boot, 32);
    uint32_t fatSectors = Get16(boot, 22) ? Get16(boot, 22) : Get32(boot, 36);
    geometry.ClusterCount = (total - reserved - geometry.FatCount * fatSectors - rootSectors) / sectorsPerCluster;
    geometry.Bits = geometry.ClusterCount < 4085 ? 12 : geometry.ClusterCount < 65525 ? 16 : 32;
    geometry.FatOffset = PartitionOffset + uint64_t(reserved) * bytesPerSector;
    geometry.FatBytes = uint64_t(fatSectors) * bytesPerSector;
    geometry.ClusterBytes = uint64_t(sectorsPerCluster) * bytesPerSector;
    if (geometry.Bits == 32)
        geometry.FsInfoOffset = PartitionOffset + uint64_t(Get16(boot, 48)) * bytesPerSector;
    return geometry;
}

// Sets a table entry in every copy of the table.
void SetFatEntry(const std::string& path, const Geometry& geometry, uint32_t cluster, uint32_t value)
{
    for (uint32_t copy = 0; copy < geometry.FatCount; ++copy) {
        uint64_t table = geometry.FatOffset + copy * geometry.FatBytes;
        if (geometry.Bits == 12) {
            uint64_t at = table + cluster + cluster / 2;
            auto old = FatTest::ReadHostFile(path, at, 2);
            uint32_t both = Get16(old, 0);
            both = cluster & 1 ? (both & 0x000F) | (value & 0xFFF) << 4 : (both & 0xF000) | (value & 0xFFF);
            FatTest::PatchHostFile(path, at, FatTest::Le16(uint16_t(both)));
        } else if (geometry.Bits == 16) {
            FatTest::PatchHostFile(path, table + cluster * 2, FatTest::Le16(uint16_t(value)));
        } else {
            auto old = FatTest::ReadHostFile(path, table + cluster * 4, 4);
            FatTest::PatchHostFile(path, table + cluster * 4, FatTest::Le32((Get32(old, 0) & 0xF0000000) | (value & 0x0FFFFFFF)));
        }
    }
}

// The offset of the short entry named `name` (11 bytes as stored).
uint64_t EntryOffset(const std::vector<uint8_t>& image, const std::string& name, uint8_t attributes)
{
    std::string needle = name + char(attributes);
    auto at = std::search(image.begin() + long(PartitionOffset), image.end(), needle.begin(), needle.end());
    return at == image.end() ? 0 : uint64_t(at - image.begin());
}

uint32_t EntryCluster(const std::vector<uint8_t>& image, uint64_t entry)
{
    return Get16(image, entry + 26) | Get16(image, entry + 20) << 16;
}

// The image as the removal could have changed it: the FSInfo sector, a hint
// that any write may bring up to date, is left out.
std::vector<uint8_t> Contents(const std::string& path, const Geometry& geometry)
{
    auto bytes = FatTest::ReadHostFile(path);
    if (geometry.FsInfoOffset)
        std::fill(bytes.begin() + long(geometry.FsInfoOffset), bytes.begin() + long(geometry.FsInfoOffset) + 512, 0);
    return bytes;
}

// Fails the k-th write and every one after it, as a disk that has stopped
// writing; counts the writes asked of it.
class FailingWrites final : public BlockDevice {
public:
    FailingWrites(BlockDevice& inner, uint64_t failFrom)
        : m_inner(inner)
        , m_failFrom(failFrom)
    {
    }
    uint32_t SectorSize() const override { return m_inner.SectorSize(); }
    uint64_t SectorCount() const override { return m_inner.SectorCount(); }
    ErrorOr<void> Read(uint64_t sector, uint32_t count, uint8_t* buffer) override { return m_inner.Read(sector, count, buffer); }
    ErrorOr<void> Write(uint64_t sector, uint32_t count, const uint8_t* buffer) override
    {
        if (++Writes >= m_failFrom)
            return Error::WithMessage("The disk did not take the write.");
        return m_inner.Write(sector, count, buffer);
    }
    uint64_t Writes { 0 };

private:
    BlockDevice& m_inner;
    uint64_t m_failFrom;
};

// An image with BIG.BIN of six clusters, KEEP.TXT and the empty directory
// SUB in its root, all made by mtools.
class RemovalImage {
public:
    explicit RemovalImage(int bits)
        : Image(bits == 12 ? 8 : bits == 16 ? 16 : 36, bits)
    {
        if (!Image.Made)
            return;
        Layout = ReadGeometry(Image.Path);
        std::string big = Image.Path + ".big";
        std::string keep = Image.Path + ".keep";
        FatTest::WriteHostFile(big, FatTest::Pattern(size_t(Layout.ClusterBytes * 6 - 100), 3));
        FatTest::WriteHostFile(keep, { 'k', 'e', 'p', 't' });
        Image.Mtools("mcopy", big + " ::/BIG.BIN");
        Image.Mtools("mcopy", keep + " ::/KEEP.TXT");
        Image.Mtools("mmd", "::/SUB");
        ::unlink(big.c_str());
        ::unlink(keep.c_str());
        auto bytes = FatTest::ReadHostFile(Image.Path);
        BigEntry = EntryOffset(bytes, "BIG     BIN", 0x20);
        SubEntry = EntryOffset(bytes, "SUB        ", 0x10);
        if (BigEntry)
            BigCluster = EntryCluster(bytes, BigEntry);
        if (SubEntry)
            SubCluster = EntryCluster(bytes, SubEntry);
    }

    bool Ready() const { return Image.Made && Image.Device && BigCluster && SubCluster; }

    std::vector<std::string> Listing() const
    {
        std::vector<std::string> names;
        std::istringstream listing(Image.Mtools("mdir", "-b ::/"));
        for (std::string line; std::getline(listing, line);)
            names.push_back(line);
        return names;
    }

    PartitionedImage Image;
    Geometry Layout;
    uint64_t BigEntry { 0 };
    uint64_t SubEntry { 0 };
    uint32_t BigCluster { 0 };
    uint32_t SubCluster { 0 };
};

const std::string FileFailure = "An Error Occured While Trying To Delete The File ";
const std::string DirectoryFailure = "An Error Occurred While Deleting/Getting The Directory: ";

struct DamageCase {
    const char* Name;
    std::function<void(RemovalImage&)> Damage;
    bool Directory; // rem-dir on SUB, else removefile on BIG.BIN
    const char* Reason;
};

// Chain entries relative to the first cluster of BIG.BIN.
std::function<void(RemovalImage&)> Link(uint32_t relative, std::function<uint32_t(const RemovalImage&)> value)
{
    return [=](RemovalImage& image) {
        SetFatEntry(image.Image.Path, image.Layout, image.BigCluster + relative, value(image));
    };
}

const DamageCase DamageCases[] = {
    { "Loop", Link(3, [](const RemovalImage& image) { return image.BigCluster + 1; }), false, "a cluster chain loops" },
    { "LinkPastTheLastCluster", Link(2, [](const RemovalImage& image) { return image.Layout.ClusterCount + 2; }), false,
        "a cluster chain links outside the data area" },
    { "LinkIntoAReservedCluster", Link(0, [](const RemovalImage&) { return 1u; }), false, "a cluster chain links outside the data area" },
    { "LinkIntoAFreeCluster", Link(4, [](const RemovalImage&) { return 0u; }), false, "a cluster chain runs into a free cluster" },
    { "LinkIntoABadCluster", Link(1, [](const RemovalImage& image) { return image.Layout.Bits == 12 ? 0xFF7u : image.Layout.Bits == 16 ? 0xFFF7u : 0x0FFFFFF7u; }),
        false, "a cluster chain runs into a bad cluster" },
    { "FirstClusterPastTheEnd", [](RemovalImage& image) {
         uint32_t past = image.Layout.ClusterCount + 2;
         FatTest::PatchHostFile(image.Image.Path, image.BigEntry + 26, FatTest::Le16(uint16_t(past)));
         FatTest::PatchHostFile(image.Image.Path, image.BigEntry + 20, FatTest::Le16(uint16_t(past >> 16)));
     }, false, "an entry points outside the data area" },
    { "DirectoryChainLoops", [](RemovalImage& image) {
         SetFatEntry(image.Image.Path, image.Layout, image.SubCluster, image.SubCluster);
     }, true, "a cluster chain loops" },
};

struct DamageParam {
    int Bits;
    DamageCase Case;
};

class DamagedChainTest : public ShellTest, public ::testing::WithParamInterface<DamageParam> {
};

TEST_P(DamagedChainTest, RemovalSaysWhyAndChangesNothing)
{
    auto& [bits, damage] = GetParam();
    RemovalImage image(bits);
    ASSERT_TRUE(image.Ready());
    damage.Damage(image);
    auto before = Contents(image.Image.Path, image.Layout);
    auto listed = image.Listing();
    machine.DiskList = { image.Image.Device.get() };

    std::string reason = std::string("Exception: The FAT volume is damaged: ") + damage.Reason + ".";
    if (damage.Directory) {
        Boot({ "S", "rd", "sub" });
        EXPECT_EQ(ScreenFrom(1), Wrapped({ "R:\\ > rd", "Directory Name: sub", DirectoryFailure + reason, "R:\\ >" }));
    } else {
        Boot({ "S", "rf", "big.bin" });
        EXPECT_EQ(ScreenFrom(1), Wrapped({
                                     "R:\\ > rf",
                                     "Specify Your Filename To Delete (With File Extension): big.bin",
                                     FileFailure + "big.bin: " + reason,
                                     "R:\\ >",
                                 }));
    }
    EXPECT_TRUE(Contents(image.Image.Path, image.Layout) == before) << "the volume changed";
    EXPECT_EQ(image.Listing(), listed);
}

std::vector<DamageParam> DamageParams()
{
    std::vector<DamageParam> params;
    for (int bits : { 12, 16, 32 }) {
        for (auto& damage : DamageCases)
            params.push_back({ bits, damage });
    }
    return params;
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedChainTest, ::testing::ValuesIn(DamageParams()),
    [](const auto& info) { return "Fat" + std::to_string(info.param.Bits) + "_" + info.param.Case.Name; });

class FailingDiskTest : public ShellTest, public ::testing::WithParamInterface<int> {
protected:
    // Runs the lines on a fresh copy of the image through a disk that fails
    // from its `failFrom`th write on; returns the screen below the free-space
    // line and the writes asked for.
    std::pair<Rows, uint64_t> Run(RemovalImage& image, const std::vector<uint8_t>& base, const Rows& lines, uint64_t failFrom)
    {
        TearDown();
        SetUp();
        FatTest::WriteHostFile(image.Image.Path, base);
        FailingWrites disk(*image.Image.Device, failFrom);
        machine.DiskList = { &disk };
        Rows all = { "S" };
        all.insert(all.end(), lines.begin(), lines.end());
        Boot(all);
        return { ScreenFrom(1), disk.Writes };
    }
};

// The removal writes the file's directory entry first: a failure there
// leaves everything as it was and is reported. After it the file is gone
// and nothing is said; a failure while its clusters are freed leaves lost
// clusters, and nothing else, for a disk check to give back.
TEST_P(FailingDiskTest, RemovalIsReportedAndChangesNothingOrHappensWhole)
{
    RemovalImage image(GetParam());
    ASSERT_TRUE(image.Ready());
    auto base = FatTest::ReadHostFile(image.Image.Path);
    auto listed = image.Listing();
    const Rows remove = { "rf", "big.bin", "dir" };
    const uint64_t beforeRemoval = Run(image, base, {}, UINT64_MAX).second;
    const uint64_t all = Run(image, base, remove, UINT64_MAX).second;
    ASSERT_GT(all, beforeRemoval);
    auto untouched = [&] {
        FatTest::WriteHostFile(image.Image.Path, base);
        return Contents(image.Image.Path, image.Layout);
    }();

    for (uint64_t failFrom = beforeRemoval + 1; failFrom <= all + 1; ++failFrom) {
        SCOPED_TRACE("writes fail from the " + std::to_string(failFrom - beforeRemoval) + ". of the removal on");
        auto rows = Run(image, base, remove, failFrom).first;
        Rows head = { "R:\\ > rf", "Specify Your Filename To Delete (With File Extension): big.bin" };
        if (failFrom == beforeRemoval + 1) {
            Rows expected = head;
            expected.push_back(FileFailure + "big.bin: Exception: The disk did not take the write.");
            expected.insert(expected.end(), { "R:\\ > dir", "Files:", "BIG.BIN", "KEEP.TXT", "Folders:", "SUB", "R:\\ >" });
            EXPECT_EQ(rows, Wrapped(expected));
            EXPECT_TRUE(Contents(image.Image.Path, image.Layout) == untouched) << "the volume changed";
            EXPECT_EQ(image.Listing(), listed);
            continue;
        }
        Rows expected = head;
        expected.insert(expected.end(), { "R:\\ > dir", "Files:", "KEEP.TXT", "Folders:", "SUB", "R:\\ >" });
        EXPECT_EQ(rows, Wrapped(expected));
        EXPECT_EQ(image.Listing(), (std::vector<std::string> { "::/KEEP.TXT", "::/SUB/" }));
        EXPECT_EQ(image.Image.Mtools("mtype", "::/KEEP.TXT"), "kept");
        auto check = image.Image.Fsck();
        if (failFrom > all) {
            EXPECT_EQ(check.Status, 0) << check.Output;
            continue;
        }
        // What a disk check may find: clusters still marked in the table or
        // in one copy of it, and a free count that does not know they are
        // free. Indented lines say what the check would do about it.
        std::istringstream lines(check.Output);
        for (std::string line; std::getline(lines, line);) {
            bool allowed = line.empty() || line[0] == ' ' || line.rfind("fsck.fat ", 0) == 0 || line.rfind("Leaving filesystem unchanged", 0) == 0
                || line.find(".partition: ") != std::string::npos || line.rfind("FATs differ but appear to be intact", 0) == 0
                || std::regex_match(line, std::regex("Reclaimed [0-9]+ unused clusters? \\([0-9]+ bytes\\)\\."))
                || std::regex_match(line, std::regex("Free cluster summary wrong \\([0-9]+ vs\\. really [0-9]+\\)"));
            EXPECT_TRUE(allowed) << line << "\n" << check.Output;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FatTypes, FailingDiskTest, ::testing::Values(12, 16, 32),
    [](const auto& info) { return "Fat" + std::to_string(info.param); });

}
