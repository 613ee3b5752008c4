// Writes that fail leave nothing behind. A disk that refuses its k-th write
// and takes the others, for every k an operation makes, and a volume
// without room: a file that the write created is gone again, an existing
// one keeps its old bytes, and fsck.fat -n finds the volume clean, without
// lost clusters. A write that reports success holds the new bytes.
#include "FatTestSupport.h"
#include "platform/File.h"
#include <functional>

using namespace FatTest;

namespace {

// Refuses its `failing`-th write (counted from 1), which writes nothing.
class FailingDevice final : public BlockDevice {
public:
    FailingDevice(std::unique_ptr<BlockDevice> inner, int failing)
        : m_inner(std::move(inner))
        , m_failing(failing)
    {
    }
    uint32_t SectorSize() const override { return m_inner->SectorSize(); }
    uint64_t SectorCount() const override { return m_inner->SectorCount(); }
    ErrorOr<void> Read(uint64_t sector, uint32_t count, uint8_t* buffer) override { return m_inner->Read(sector, count, buffer); }
    ErrorOr<void> Write(uint64_t sector, uint32_t count, const uint8_t* buffer) override
    {
        if (++Writes == m_failing)
            return Error::WithMessage("Disk write error.");
        return m_inner->Write(sector, count, buffer);
    }
    int Writes { 0 };

private:
    std::unique_ptr<BlockDevice> m_inner;
    int m_failing;
};

constexpr size_t ClusterBytes = 512;

// The existing file every case starts with (31 clusters).
std::vector<uint8_t> OldBytes() { return Pattern(30 * ClusterBytes + 7, 1); }

struct FailureCase {
    const char* Name;
    const char* Path;      // ours
    const char* MtoolsPath;
    bool Exists;           // the target is there before the write
    std::vector<uint8_t> (*NewBytes)();
    bool AsText;           // writefile rather than copyfile
};

const FailureCase Cases[] = {
    { "CopyToNewFile", "0:\\new.bin", "::/new.bin", false, [] { return Pattern(40 * ClusterBytes + 100, 2); }, false },
    { "CopyOverLarger", "0:\\old file.bin", "::/old file.bin", true, [] { return Pattern(10 * ClusterBytes, 3); }, false },
    { "CopyOverSmaller", "0:\\old file.bin", "::/old file.bin", true, [] { return Pattern(50 * ClusterBytes, 4); }, false },
    { "WriteTextToNewFile", "0:\\a new text file.txt", "::/a new text file.txt", false, [] { return std::vector<uint8_t>({ 'h', 'i' }); }, true },
    { "WriteTextOverExisting", "0:\\old file.bin", "::/old file.bin", true, [] { return std::vector<uint8_t>({ 'n', 'e', 'w' }); }, true },
};

const FatKind Kinds[] = {
    { "Fat12", 12, 1024, 1 },
    { "Fat16", 16, 4096, 1 },
    { "Fat32", 32, 34 * 1024, 1 },
};

struct FailureParam {
    FatKind Kind;
    FailureCase Case;
};

void PrintTo(const FailureParam& param, std::ostream* out)
{
    *out << param.Kind.Name << " " << param.Case.Name;
}

ErrorOr<void> RunCase(const FailureCase& failureCase)
{
    auto bytes = failureCase.NewBytes();
    if (failureCase.AsText)
        return File::WriteAllText(failureCase.Path, StringView(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    auto buffer = TRY(ByteBuffer::Copy(bytes.data(), bytes.size()));
    return File::WriteAllBytes(failureCase.Path, buffer);
}

class FatWriteFailureTest : public ::testing::TestWithParam<FailureParam> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(MakeFatImage(m_image, GetParam().Kind), "");
        WriteHostFile(m_folder.File("old"), OldBytes());
        auto copied = Mtools(m_image, "mcopy", Quote(m_folder.File("old")) + " '::/old file.bin'");
        ASSERT_EQ(copied.Status, 0) << copied.Output;
        m_base = ReadHostFile(m_image);
    }

    // Runs the case on a fresh copy of the prepared image with the k-th
    // write refused (none when 0); returns the number of writes made.
    int RunWithFailure(int failing, std::string& outcome)
    {
        WriteHostFile(m_image, m_base);
        InstalledDisks disks;
        auto disk = ImageFileDevice::Open(m_image);
        EXPECT_FALSE(disk.IsError());
        auto device = std::make_unique<FailingDevice>(std::move(disk.Value()), failing);
        auto* counted = device.get();
        disks.Provider.Add(std::move(device));
        {
            CosmosVFS vfs;
            EXPECT_EQ(Outcome(VFSManager::RegisterVFS(vfs, false, false)), "ok");
            outcome = Outcome(RunCase(GetParam().Case));
        }
        return counted->Writes;
    }

    // The target's bytes, or nothing when it is not there.
    std::optional<std::vector<uint8_t>> Target()
    {
        auto copied = Mtools(m_image, "mcopy", "-n " + Quote(GetParam().Case.MtoolsPath) + " " + Quote(m_folder.File("back")));
        if (copied.Status != 0)
            return std::nullopt;
        auto bytes = ReadHostFile(m_folder.File("back"));
        ::unlink(m_folder.File("back").c_str());
        return bytes;
    }

    TempFolder m_folder;
    std::string m_image { m_folder.File("disk.img") };
    std::vector<uint8_t> m_base;
};

TEST_P(FatWriteFailureTest, EachRefusedWriteLeavesTheOldStateOrTheNew)
{
    auto& failureCase = GetParam().Case;
    std::string outcome;
    int writes = RunWithFailure(0, outcome);
    ASSERT_EQ(outcome, "ok");
    ASSERT_GT(writes, 0);
    auto newBytes = failureCase.NewBytes();

    for (int failing = 1; failing <= writes; ++failing) {
        SCOPED_TRACE("write " + std::to_string(failing) + " of " + std::to_string(writes) + " refused");
        RunWithFailure(failing, outcome);
        auto target = Target();
        auto check = Fsck(m_image);
        if (outcome == "ok") {
            // Only what follows the switch to the new content failed: what
            // it let go of may be lost.
            EXPECT_EQ(target, newBytes);
            EXPECT_EQ(check.Output.find("differ"), std::string::npos) << check.Output;
            continue;
        }
        EXPECT_EQ(outcome, "Exception: Disk write error.");
        if (failureCase.Exists)
            EXPECT_EQ(target, OldBytes());
        else
            EXPECT_FALSE(target.has_value()) << "the file made for the write is still there";
        EXPECT_EQ(check.Status, 0) << check.Output;
    }
}

std::vector<FailureParam> Params()
{
    std::vector<FailureParam> params;
    for (auto& kind : Kinds) {
        for (auto& failureCase : Cases)
            params.push_back({ kind, failureCase });
    }
    return params;
}

INSTANTIATE_TEST_SUITE_P(Writes, FatWriteFailureTest, ::testing::ValuesIn(Params()),
    [](const ::testing::TestParamInfo<FailureParam>& info) { return std::string(info.param.Kind.Name) + "_" + info.param.Case.Name; });

// A volume with little room left, of one kind each: `spare` clusters stay
// free after a filler file and the 31-cluster old file.
class FatFullVolumeTest : public ::testing::TestWithParam<FatKind> {
protected:
    void Prepare(uint32_t spare)
    {
        ASSERT_EQ(MakeFatImage(m_image, GetParam()), "");
        ASSERT_FALSE(m_disks.Provider.AddImage(m_image).IsError());
        Mount();
        auto old = OldBytes();
        ASSERT_EQ(Outcome(File::WriteAllBytes("0:\\old.bin", Must(ByteBuffer::Copy(old.data(), old.size())))), "ok");
        int64_t freeBytes = FreeBytes();
        ASSERT_GT(freeBytes, int64_t(spare * ClusterBytes));
        auto filler = ByteBuffer::Create(size_t(freeBytes - spare * ClusterBytes));
        ASSERT_EQ(Outcome(File::WriteAllBytes("0:\\filler.bin", Must(std::move(filler)))), "ok");
        ASSERT_EQ(FreeBytes(), int64_t(spare * ClusterBytes));
    }

    void Mount()
    {
        m_vfs.reset();
        VFSManager::ResetForTesting();
        m_vfs = std::make_unique<CosmosVFS>();
        ASSERT_EQ(Outcome(VFSManager::RegisterVFS(*m_vfs, false, false)), "ok");
    }

    int64_t FreeBytes() { return Must(m_vfs->GetAvailableFreeSpace("0:\\")); }

    std::string Write(const char* path, const std::vector<uint8_t>& bytes)
    {
        return Outcome(File::WriteAllBytes(path, Must(ByteBuffer::Copy(bytes.data(), bytes.size()))));
    }

    std::vector<uint8_t> Read(const char* path)
    {
        auto bytes = Must(File::ReadAllBytes(path));
        return std::vector<uint8_t>(bytes.Data(), bytes.Data() + bytes.Size());
    }

    void ExpectClean()
    {
        m_vfs.reset();
        auto check = Fsck(m_image);
        EXPECT_EQ(check.Status, 0) << check.Output;
    }

    TempFolder m_folder;
    std::string m_image { m_folder.File("disk.img") };
    InstalledDisks m_disks;
    std::unique_ptr<CosmosVFS> m_vfs;
};

TEST_P(FatFullVolumeTest, NewFileTooLargeIsNotLeftBehind)
{
    ASSERT_NO_FATAL_FAILURE(Prepare(10));
    EXPECT_EQ(Write("0:\\too large.bin", Pattern(11 * ClusterBytes, 5)), "Exception: There is not enough free space on the volume.");
    EXPECT_EQ(Outcome(File::ReadAllBytes("0:\\too large.bin")), "Exception: File not existing but Open Requested");
    EXPECT_EQ(FreeBytes(), int64_t(10 * ClusterBytes));
    ExpectClean();
}

TEST_P(FatFullVolumeTest, ReplacementTooLargeKeepsTheOldBytes)
{
    ASSERT_NO_FATAL_FAILURE(Prepare(10));
    EXPECT_EQ(Write("0:\\old.bin", Pattern(41 * ClusterBytes + 1, 6)), "Exception: There is not enough free space on the volume.");
    EXPECT_EQ(Read("0:\\old.bin"), OldBytes());
    EXPECT_EQ(FreeBytes(), int64_t(10 * ClusterBytes));
    ExpectClean();
}

// Without room for a second copy the file is written over where it is.
TEST_P(FatFullVolumeTest, ReplacementWithoutRoomForTwoCopiesIsWrittenInPlace)
{
    ASSERT_NO_FATAL_FAILURE(Prepare(10));
    auto replaced = Pattern(41 * ClusterBytes, 7);
    EXPECT_EQ(Write("0:\\old.bin", replaced), "ok");
    EXPECT_EQ(Read("0:\\old.bin"), replaced);
    EXPECT_EQ(FreeBytes(), 0);
    ExpectClean();
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatFullVolumeTest, ::testing::ValuesIn(Kinds),
    [](const ::testing::TestParamInfo<FatKind>& info) { return std::string(info.param.Name); });

}
