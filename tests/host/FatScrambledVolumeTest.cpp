// Volumes with random bytes changed in their boot sector, tables and
// directories: whatever the damage, mounting, walking, reading and writing
// end with an answer or a failure, never a crash or a hang.
#include "FatTestSupport.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include <chrono>
#include <gtest/gtest.h>
#include <random>

using namespace FatTest;

namespace {

void Walk(CosmosVFS& vfs, const std::string& path, int depth)
{
    if (depth > 6)
        return;
    String directory(path.c_str());
    auto files = vfs.GetFileNames(directory);
    if (!files.IsError()) {
        for (auto& name : files.Value())
            (void)vfs.ReadAllBytes(directory + name);
    }
    auto directories = vfs.GetDirectoryNames(directory);
    if (!directories.IsError()) {
        for (auto& name : directories.Value())
            Walk(vfs, path + name.Characters() + "\\", depth + 1);
    }
}

class FatScrambledVolumeTest : public ::testing::TestWithParam<FatKind> {
};

TEST_P(FatScrambledVolumeTest, SurvivesRandomDamage)
{
    TempFolder folder;
    std::string pristine = folder.File("pristine.img");
    ASSERT_EQ(MakeFatImage(pristine, GetParam()), "");
    WriteHostFile(folder.File("data"), Pattern(3000, 11));
    for (const char* directory : { "::/One Directory", "::/One Directory/Two", "::/Other" })
        ASSERT_EQ(Mtools(pristine, "mmd", Quote(directory)).Status, 0);
    for (const char* file : { "::/A File.bin", "::/One Directory/Two/Deep File.txt", "::/Other/X.TXT" })
        ASSERT_EQ(Mtools(pristine, "mcopy", Quote(folder.File("data")) + " " + Quote(file)).Status, 0);
    auto base = ReadHostFile(pristine);
    // The damage lands where the structures are: the reserved sectors, the
    // tables, the root and the first clusters.
    size_t span = std::min<size_t>(base.size(), 256 * 1024);

    // Each round starts from the pristine structures; data that earlier
    // rounds wrote further on stays, which changes nothing that matters.
    std::string path = folder.File("round.img");
    WriteHostFile(path, base);
    base.resize(span);
    std::mt19937 random(1234);
    for (int round = 0; round < 60; ++round) {
        auto image = base;
        int changes = 1 + int(random() % 24);
        for (int i = 0; i < changes; ++i)
            image[random() % span] = uint8_t(random());
        PatchHostFile(path, 0, image);

        auto start = std::chrono::steady_clock::now();
        InstalledDisks disks;
        ASSERT_FALSE(disks.Provider.AddImage(path).IsError());
        CosmosVFS vfs;
        ASSERT_EQ(Outcome(VFSManager::RegisterVFS(vfs, false, false)), "ok");
        Walk(vfs, "0:\\", 0);
        (void)vfs.GetAvailableFreeSpace("0:\\");
        (void)vfs.CreateDirectory("0:\\One Directory\\New Place");
        (void)File::WriteAllText("0:\\One Directory\\New Place\\note.txt", "written on a damaged volume");
        (void)File::AppendAllText("0:\\A File.bin", "more");
        (void)File::WriteAllText("0:\\Other\\X.TXT", "short");
        if (auto file = vfs.GetFile("0:\\A File.bin"); !file.IsError() && file.Value().HasValue())
            (void)vfs.DeleteFile(file.Value().Value());
        (void)vfs.DeleteDirectory(Optional<DirectoryEntry>(DirectoryEntry { DirectoryEntry::Type::Directory, "Two", "0:\\One Directory\\Two", 0, 0 }));
        Walk(vfs, "0:\\", 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, FatScrambledVolumeTest,
    ::testing::Values(
        FatKind { "Fat12", 12, 1440, 1 },
        FatKind { "Fat16", 16, 8192, 1 },
        FatKind { "Fat32", 32, 40000, 1 }),
    [](const auto& info) { return std::string(info.param.Name); });

}
