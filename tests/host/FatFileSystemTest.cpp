// The FAT file system through the VFS on images of every FAT type, checked
// both ways against mkfs.fat, fsck.fat and mtools.
#include "FatTestSupport.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include <gtest/gtest.h>

using namespace FatTest;

namespace {

// Each instance gets a fresh image of the FatKind it is run with, in its own TempFolder, so no
// test sees another's files; MakeFatImage returns an empty string on success and its error text
// otherwise.
class FatFileSystemTest : public ::testing::TestWithParam<FatKind> {
protected:
    void SetUp() override
    {
        m_image = m_folder.File("disk.img");
        ASSERT_EQ(MakeFatImage(m_image, GetParam()), "");
    }

    // The image is added to the disk provider once per test, and later calls reuse it. VFSManager
    // is reset before each fresh CosmosVFS is registered, so a mount after fsck or mtools have
    // touched the image reads it again from the start.
    void Mount()
    {
        if (!m_mountedOnce) {
            ASSERT_FALSE(m_disks.Provider.AddImage(m_image).IsError());
            m_mountedOnce = true;
        }
        // Without this reset, a second RegisterVFS in the same test would meet the registration
        // left by the previous mount.
        VFSManager::ResetForTesting();
        m_vfs = std::make_unique<CosmosVFS>();
        ASSERT_EQ(Outcome(VFSManager::RegisterVFS(*m_vfs, false, false)), "ok");
    }

    // Destroying the VFS ends the mount; every check by fsck or mtools comes after this, so the
    // host tools read the image only once the VFS has let go of it.
    void Unmount() { m_vfs.reset(); }

    // A clean volume needs both a zero exit status from fsck and no "differ" anywhere in its
    // output.
    void ExpectClean()
    {
        Unmount();
        auto result = Fsck(m_image);
        EXPECT_EQ(result.Status, 0) << result.Output;
        EXPECT_EQ(result.Output.find("differ"), std::string::npos) << result.Output;
    }

    // The status is not checked, so a file that mtools cannot read fails as a content mismatch
    // rather than as an assertion.
    std::string MType(const std::string& path) { return Mtools(m_image, "mtype", Quote("::" + path)).Output; }
    void MCopy(const std::string& hostFile, const std::string& path)
    {
        auto result = Mtools(m_image, "mcopy", Quote(hostFile) + " " + Quote("::" + path));
        ASSERT_EQ(result.Status, 0) << result.Output;
    }
    void MMd(const std::string& path)
    {
        auto result = Mtools(m_image, "mmd", Quote("::" + path));
        ASSERT_EQ(result.Status, 0) << result.Output;
    }
    // With -b, mdir prints one "::/full/path" per line and adds a trailing slash to directories,
    // which the expected strings below rely on.
    std::string MDirBare(const std::string& path) { return Mtools(m_image, "mdir", "-b " + Quote("::" + path)).Output; }

    // On error this still fails the test and returns -1, so any comparison that follows fails too
    // instead of passing by chance.
    int64_t FreeBytes()
    {
        auto free = m_vfs->GetAvailableFreeSpace("0:\\");
        EXPECT_FALSE(free.IsError());
        return free.IsError() ? -1 : free.Value();
    }

    int64_t ClusterSize() const { return GetParam().ClusterSize(); }

    TempFolder m_folder;
    InstalledDisks m_disks;
    std::unique_ptr<CosmosVFS> m_vfs;
    std::string m_image;
    bool m_mountedOnce { false };
};

TEST_P(FatFileSystemTest, ReadsWhatMtoolsWrote)
{
    auto big = Pattern(10000, 1);
    WriteHostFile(m_folder.File("big"), big);
    WriteHostFile(m_folder.File("small"), { 'h', 'i', '\n' });
    ASSERT_EQ(Mtools(m_image, "mlabel", "::MYLABEL").Status, 0);
    MMd("/Some Long Directory");
    MMd("/Some Long Directory/Nested Level");
    MCopy(m_folder.File("big"), "/Some Long Directory/Nested Level/A Big File.bin");
    MCopy(m_folder.File("small"), "/readme.txt");
    MCopy(m_folder.File("small"), "/UPPER.TXT");
    MCopy(m_folder.File("small"), "/Mixed Case Name.Text");
    Mount();

    EXPECT_EQ(Names(Must(Directory::GetDirectories("0:\\"))), std::vector<std::string>({ "Some Long Directory" }));
    // The names are expected in the order mtools created them, so listing order is checked as well
    // as content.
    EXPECT_EQ(Names(Must(Directory::GetFiles("0:\\"))), std::vector<std::string>({ "readme.txt", "UPPER.TXT", "Mixed Case Name.Text" }));
    EXPECT_EQ(Names(Must(Directory::GetDirectories("0:\\some long directory"))), std::vector<std::string>({ "Nested Level" }));

    // Each path part differs in case from what was stored, and the last separator is a forward
    // slash; both must still resolve.
    auto read = File::ReadAllBytes("0:\\SOME LONG DIRECTORY\\nested level/a big file.BIN");
    ASSERT_FALSE(read.IsError()) << read.GetError().Message().Characters();
    EXPECT_EQ(std::vector<uint8_t>(read.Value().Data(), read.Value().Data() + read.Value().Size()), big);
    EXPECT_EQ(Text(Must(File::ReadAllBytes("0:\\readme.txt"))), "hi\n");

    auto file = Must(m_vfs->GetFile("0:\\upper.txt"));
    ASSERT_TRUE(file.HasValue());
    // Name keeps the case stored on disk, while FullPath keeps the case of the path that was asked
    // for.
    EXPECT_EQ(file->Name, "UPPER.TXT");
    EXPECT_EQ(file->FullPath, "0:\\upper.txt");
    EXPECT_EQ(file->Size, 3u);
}

TEST_P(FatFileSystemTest, WritesWhatMtoolsReads)
{
    Mount();
    // Doubled and trailing separators are dropped from the result, and the missing parent "Docs"
    // is created along the way.
    auto directory = m_vfs->CreateDirectory("0:\\\\Docs\\Sub Folder\\\\");
    ASSERT_FALSE(directory.IsError()) << directory.GetError().Message().Characters();
    EXPECT_EQ(directory.Value().FullPath, "0:\\Docs\\Sub Folder");
    EXPECT_EQ(directory.Value().Name, "Sub Folder");
    ASSERT_EQ(Outcome(File::WriteAllText("0:\\Docs\\Sub Folder\\Hello World.txt", "Hello, disk")), "ok");
    auto big = Pattern(9000, 2);
    // "docs" in lower case reaches the "Docs" created above rather than making a second directory.
    ASSERT_EQ(Outcome(File::WriteAllBytes("0:/docs/big.bin", Must(ByteBuffer::Copy(big.data(), big.size())))), "ok");
    ExpectClean();

    EXPECT_EQ(MType("/Docs/Sub Folder/Hello World.txt"), "Hello, disk");
    auto copied = Mtools(m_image, "mcopy", Quote("::/Docs/big.bin") + " " + Quote(m_folder.File("back")));
    ASSERT_EQ(copied.Status, 0) << copied.Output;
    EXPECT_EQ(ReadHostFile(m_folder.File("back")), big);
    // Sub Folder comes first because it was created first.
    EXPECT_EQ(MDirBare("/Docs"), "::/Docs/Sub Folder/\n::/Docs/big.bin\n");
}

TEST_P(FatFileSystemTest, ReplacingLeavesExactlyTheNewBytesAndFreesTheRest)
{
    Mount();
    int64_t initial = FreeBytes();
    // ClusterSize*20 + 17 bytes fill 20 clusters and spill 17 bytes into a 21st; with 512-byte
    // clusters that is 10257 bytes and 21 clusters, so free space must drop by exactly 21
    // clusters.
    auto big = Pattern(size_t(ClusterSize() * 20 + 17), 3);
    ASSERT_EQ(Outcome(File::WriteAllBytes("0:\\data.bin", Must(ByteBuffer::Copy(big.data(), big.size())))), "ok");
    EXPECT_EQ(FreeBytes(), initial - 21 * ClusterSize());

    ASSERT_EQ(Outcome(File::WriteAllText("0:\\DATA.BIN", "short")), "ok");
    EXPECT_EQ(Text(Must(File::ReadAllBytes("0:\\data.bin"))), "short");
    EXPECT_EQ(FreeBytes(), initial - ClusterSize());
    EXPECT_EQ(Must(m_vfs->GetFile("0:\\data.bin"))->Name, "data.bin");
    ExpectClean();
    EXPECT_EQ(MType("/data.bin"), "short");

    // ExpectClean unmounted the volume, so the image is mounted again before it is written to.
    Mount();
    // An empty file holds no cluster, so free space must return to exactly the starting value.
    ASSERT_EQ(Outcome(File::WriteAllText("0:\\data.bin", "")), "ok");
    EXPECT_EQ(Must(File::ReadAllBytes("0:\\data.bin")).Size(), 0u);
    EXPECT_EQ(FreeBytes(), initial);
    ExpectClean();
    EXPECT_EQ(MType("/data.bin"), "");
}

TEST_P(FatFileSystemTest, AppendingCreatesAndCrossesClusters)
{
    Mount();
    std::string expected;
    // The parts add up to 4549 bytes. The first append creates the file, and each part is seeded
    // by its own size so that misplaced bytes show. Which appends cross a cluster boundary depends
    // on the cluster size of the kind.
    for (size_t size : { size_t(300), size_t(700), size_t(1500), size_t(1), size_t(2048) }) {
        auto part = Pattern(size, uint32_t(size));
        std::string text(part.begin(), part.end());
        ASSERT_EQ(Outcome(File::AppendAllText("0:\\log.txt", StringView(text.data(), text.size()))), "ok");
        expected += text;
    }
    EXPECT_EQ(Text(Must(File::ReadAllBytes("0:\\log.txt"))), expected);
    ExpectClean();
    EXPECT_EQ(MType("/log.txt"), expected);
}

TEST_P(FatFileSystemTest, NamesKeepTheirCaseAndMatchWithoutIt)
{
    Mount();
    std::vector<std::string> names = { "lower.txt", "UPPER.TXT", "MiXeD.Txt", "A Long File Name With Spaces.text",
        "dotted.name.tar.gz", "x", "NOEXT", "longname.txt", "Long Name Here.txt", "ThirteenChars", "TwentySixCharactersLongNam",
        "plus + more;=, (and) commas", std::string(255, 'n') };
    for (auto& name : names)
        ASSERT_EQ(Outcome(File::WriteAllText(String("0:\\") + name.c_str(), name.c_str())), "ok") << name;
    EXPECT_EQ(Names(Must(Directory::GetFiles("0:\\"))), names);
    // The lookup ignores case, but the entry that comes back carries the case the name was stored
    // with.
    auto mixed = Must(m_vfs->GetFile("0:\\MIXED.txt"));
    ASSERT_TRUE(mixed.HasValue());
    EXPECT_EQ(mixed->Name, "MiXeD.Txt");
    EXPECT_EQ(Text(Must(File::ReadAllBytes("0:\\LONGNAME.TXT"))), "longname.txt");
    EXPECT_EQ(Text(Must(File::ReadAllBytes("0:\\LONGNA~1.TXT"))), "Long Name Here.txt");
    ExpectClean();

    std::string expected;
    for (auto& name : names)
        expected += "::/" + name + "\n";
    EXPECT_EQ(MDirBare("/"), expected);
    for (auto& name : names)
        EXPECT_EQ(MType("/" + name), name);
}

TEST_P(FatFileSystemTest, DirectoriesGrowAcrossClusters)
{
    Mount();
    ASSERT_EQ(Outcome(m_vfs->CreateDirectory("0:\\many")), "ok");
    std::vector<std::string> names;
    // Each name has 43 or 44 characters, which takes four 13-character long-name slots plus the
    // short entry: 5 × 32 = 160 bytes. Seventy of them need 11200 bytes, more than one cluster on
    // every kind tested, so the directory must be extended.
    for (int i = 0; i < 70; ++i) {
        names.push_back("A file with a rather long name number " + std::to_string(i) + ".txt");
        ASSERT_EQ(Outcome(m_vfs->CreateFile(String("0:\\many\\") + names.back().c_str())), "ok") << i;
    }
    EXPECT_EQ(Names(Must(Directory::GetFiles("0:\\many"))), names);
    ExpectClean();
    std::string expected;
    for (auto& name : names)
        expected += "::/many/" + name + "\n";
    EXPECT_EQ(MDirBare("/many"), expected);
}

// FAT12 and FAT16 have a root of fixed size that fills up; the FAT32 root
// is a chain like any directory and grows.
TEST_P(FatFileSystemTest, RootFillsUpOrGrows)
{
    Mount();
    std::vector<std::string> created;
    std::string failure;
    // The loop stops at the first creation that does not return "ok", and that outcome is kept in
    // failure. Each name has 37 to 39 characters, four 32-byte slots in all, so 200 files need 800
    // slots.
    for (int i = 0; i < 200 && failure.empty(); ++i) {
        std::string name = "A long name for the root number " + std::to_string(i) + ".txt";
        failure = Outcome(m_vfs->CreateFile(String("0:\\") + name.c_str()));
        if (failure == "ok") {
            created.push_back(name);
            failure.clear();
        }
    }
    // The FAT32 root must take all 200 files. Other kinds must stop with the given message.
    if (GetParam().Bits == 32)
        EXPECT_EQ(failure, "");
    else
        EXPECT_EQ(failure, "Exception: The root directory is full.");
    // The failed creation must leave no entry behind: the listing holds exactly the files that
    // succeeded.
    EXPECT_EQ(Names(Must(Directory::GetFiles("0:\\"))), created);
    ExpectClean();
    std::string listing = MDirBare("/");
    EXPECT_EQ(size_t(std::count(listing.begin(), listing.end(), '\n')), created.size());
}

TEST_P(FatFileSystemTest, RemovingFreesEntriesAndClusters)
{
    Mount();
    int64_t initial = FreeBytes();
    ASSERT_EQ(Outcome(m_vfs->CreateDirectory("0:\\Keep Me\\Inner Directory")), "ok");
    auto bytes = Pattern(size_t(ClusterSize() * 3), 4);
    ASSERT_EQ(Outcome(File::WriteAllBytes("0:\\Keep Me\\A File With A Long Name.bin", Must(ByteBuffer::Copy(bytes.data(), bytes.size())))), "ok");

    auto outer = Must(m_vfs->GetDirectory("0:\\keep me"));
    // A directory that is not empty, an empty Optional and the root are all refused with false
    // rather than an error.
    EXPECT_FALSE(Must(m_vfs->DeleteDirectory(outer)));
    EXPECT_FALSE(Must(m_vfs->DeleteDirectory(Optional<DirectoryEntry>())));
    EXPECT_FALSE(Must(m_vfs->DeleteDirectory(Must(m_vfs->GetDirectory("0:\\")))));

    auto file = Must(m_vfs->GetFile("0:\\keep me\\a file with a long name.bin"));
    ASSERT_TRUE(file.HasValue());
    EXPECT_TRUE(Must(m_vfs->DeleteFile(file.Value())));
    // Deleting the same entry a second time reports false.
    EXPECT_FALSE(Must(m_vfs->DeleteFile(file.Value())));
    EXPECT_TRUE(Must(m_vfs->DeleteDirectory(Must(m_vfs->GetDirectory("0:\\Keep Me\\Inner Directory\\")))));
    EXPECT_TRUE(Must(m_vfs->DeleteDirectory(outer)));
    EXPECT_FALSE(Must(m_vfs->GetDirectory("0:\\Keep Me")).HasValue());
    EXPECT_EQ(Must(Directory::GetDirectories("0:\\")).Size(), 0u);
    // Deleting all three entries must give back every cluster they used.
    EXPECT_EQ(FreeBytes(), initial);
    ExpectClean();
    EXPECT_EQ(MDirBare("/"), "");
}

TEST_P(FatFileSystemTest, CreateAndGetReturnExistingEntriesUnchanged)
{
    Mount();
    // The path is walked part by part, so "docs" is reported missing before ".." is reached, and
    // nothing gets created.
    ASSERT_EQ(Outcome(File::WriteAllText("0:\\docs\\..\\x", "y")), "Exception: Path part 'docs' not found!");
    auto created = Must(m_vfs->CreateDirectory("0:\\Docs"));
    // Creating a directory that already exists returns it, with the name as first stored.
    auto again = Must(m_vfs->CreateDirectory("0:\\DOCS\\"));
    EXPECT_EQ(again.EntryType, DirectoryEntry::Type::Directory);
    EXPECT_EQ(again.Name, "Docs");
    ASSERT_EQ(Outcome(File::WriteAllText("0:\\docs\\notes.txt", "keep")), "ok");
    auto file = Must(m_vfs->CreateFile("0:\\Docs\\NOTES.TXT"));
    EXPECT_EQ(file.Name, "notes.txt");
    EXPECT_EQ(file.Size, 4u);
    EXPECT_EQ(Text(Must(File::ReadAllBytes("0:\\docs\\notes.txt"))), "keep");
    // Missing parents a, b and c are created as well.
    auto deep = Must(m_vfs->CreateFile("0:\\a\\b\\c\\new.txt"));
    EXPECT_EQ(deep.FullPath, "0:\\a\\b\\c\\new.txt");
    EXPECT_EQ(deep.Size, 0u);
    EXPECT_EQ(Names(Must(Directory::GetFiles("0:\\Docs"))), std::vector<std::string>({ "notes.txt" }));
    EXPECT_EQ(Names(Must(Directory::GetDirectories("0:\\"))), std::vector<std::string>({ "Docs", "a" }));
    ExpectClean();
    EXPECT_EQ(MDirBare("/a/b/c"), "::/a/b/c/new.txt\n");
}

TEST_P(FatFileSystemTest, FreeSpaceMatchesFsck)
{
    WriteHostFile(m_folder.File("big"), Pattern(5000, 5));
    MCopy(m_folder.File("big"), "/big.bin");
    Mount();
    int64_t free = FreeBytes();
    Unmount();
    auto result = Fsck(m_image);
    // "disk.img: 1 files, 10/2847 clusters"
    auto slash = result.Output.rfind('/');
    auto comma = result.Output.rfind(", ");
    ASSERT_NE(slash, std::string::npos);
    // Used clusters lie between the last ", " and the last '/', and the total comes after the '/';
    // stoll stops at " clusters". From the sample line: used 10, total 2847, so free must be 2837
    // clusters.
    int64_t used = std::stoll(result.Output.substr(comma + 2, slash - comma - 2));
    int64_t total = std::stoll(result.Output.substr(slash + 1));
    EXPECT_EQ(free, (total - used) * ClusterSize());
}

// Each kind is named after its first field, which supplies the suffix of the test name; Bits is
// read by RootFillsUpOrGrows.
INSTANTIATE_TEST_SUITE_P(AllTypes, FatFileSystemTest,
    ::testing::Values(
        FatKind { "Fat12", 12, 1440, 1 },
        FatKind { "Fat16", 16, 8192, 1 },
        FatKind { "Fat16BigClusters", 16, 16384, 4 },
        FatKind { "Fat16Sectors2048", 16, 16384, 1, 2048 },
        FatKind { "Fat32", 32, 40000, 1 }),
    [](const auto& info) { return std::string(info.param.Name); });

}
