// What each VFS operation answers for paths that name nothing, the wrong
// kind of entry, or nothing a volume could hold: the results and the exact
// messages the shell shows.
#include "FatTestSupport.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include <functional>
#include <gtest/gtest.h>
#include <map>

using namespace FatTest;

namespace {

class VfsMessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_image = m_folder.File("disk.img");
        ASSERT_EQ(MakeFatImage(m_image, { "Fat16", 16, 8192, 1 }), "");
        // The host file is only a source for mcopy; both copies are made before AddImage, so the
        // volume sees them once it is registered.
        WriteHostFile(m_folder.File("notes"), { 'n' });
        ASSERT_EQ(Mtools(m_image, "mmd", "::/docs").Status, 0);
        ASSERT_EQ(Mtools(m_image, "mcopy", Quote(m_folder.File("notes")) + " ::/notes.txt").Status, 0);
        ASSERT_EQ(Mtools(m_image, "mcopy", Quote(m_folder.File("notes")) + " ::/docs/a.txt").Status, 0);
        ASSERT_FALSE(m_disks.Provider.AddImage(m_image).IsError());
        // The last flag is false here; the registration test below shows that a second
        // registration succeeds only when that flag is true.
        ASSERT_EQ(Outcome(VFSManager::RegisterVFS(m_vfs, false, false)), "ok");
    }

    // Keeps the three results apart: the error text when the call fails, "none" when it succeeds
    // but finds nothing, and "found" otherwise.
    template<typename T>
    static std::string Found(ErrorOr<Optional<T>>&& result)
    {
        if (result.IsError())
            return result.GetError().Text().Characters();
        return result.Value().HasValue() ? "found" : "none";
    }

    // Maps an operation name to its call and reduces the result to one string through Outcome or
    // Found, so that every table row compares plain strings; an unknown name returns text that
    // matches no expected value, so a mistyped case fails instead of passing.
    std::string Call(const std::string& operation, StringView path)
    {
        if (operation == "CreateDirectory")
            return Outcome(m_vfs.CreateDirectory(path));
        if (operation == "GetDirectory")
            return Found(m_vfs.GetDirectory(path));
        if (operation == "CreateFile")
            return Outcome(m_vfs.CreateFile(path));
        if (operation == "GetFile")
            return Found(m_vfs.GetFile(path));
        if (operation == "GetFiles")
            return Outcome(Directory::GetFiles(path));
        if (operation == "GetDirectories")
            return Outcome(Directory::GetDirectories(path));
        if (operation == "ReadAllBytes")
            return Outcome(File::ReadAllBytes(path));
        if (operation == "ReadAllLines")
            return Outcome(File::ReadAllLines(path));
        if (operation == "WriteAllText")
            return Outcome(File::WriteAllText(path, "text"));
        if (operation == "AppendAllText")
            return Outcome(File::AppendAllText(path, "text"));
        if (operation == "WriteAllBytes")
            return Outcome(File::WriteAllBytes(path, ByteBuffer()));
        if (operation == "FreeSpace")
            return Outcome(m_vfs.GetAvailableFreeSpace(path));
        return "unknown operation " + operation;
    }

    TempFolder m_folder;
    InstalledDisks m_disks;
    CosmosVFS m_vfs;
    std::string m_image;
};

// One row of the table: the operation name for Call, the path passed to it, and the expected
// outcome string.
struct MessageCase {
    const char* Operation;
    const char* Path;
    const char* Expected;
};

TEST_F(VfsMessagesTest, AnswersAndMessages)
{
    // The rows run in order against one volume. Successes on names that already exist
    // ("0:\\\\DOCS\\\\" for CreateDirectory, "0:\\NOTES.TXT" for CreateFile) show that names match
    // without regard to case. The "Path part" messages give the missing name in lower case
    // ('missing' for 'Missing'), and a path below a file gives "none" from GetDirectory and
    // GetFile but an error from the functions that read or write.
    const MessageCase cases[] = {
        { "CreateDirectory", "0:\\bad|name\\\\", "Exception: The path contains invalid characters. Parameter name: 0:\\bad|name" },
        { "CreateDirectory", "0:\\a<b", "Exception: The path contains invalid characters. Parameter name: 0:\\a<b" },
        { "CreateDirectory", "0:\\notes.txt\\sub\\", "Exception: 0:\\notes.txt was found, but is not a directory." },
        { "CreateDirectory", "0:\\\\NOTES.TXT\\sub", "Exception: 0:\\\\NOTES.TXT was found, but is not a directory." },
        { "CreateDirectory", "0:\\notes.txt", "Exception: 0:\\notes.txt was found, but is not a directory." },
        { "CreateDirectory", "0:\\new\\a*b", "Exception: The name 'a*b' is not valid on a FAT volume." },
        { "CreateDirectory", "0:\\new\\trailing.", "Exception: The name 'trailing.' is not valid on a FAT volume." },
        { "CreateDirectory", "r:\\x", "FileNotFoundException" },
        { "CreateDirectory", "7:\\x", "FileNotFoundException" },
        { "CreateDirectory", "docs", "FileNotFoundException" },
        { "CreateDirectory", "0:\\\\DOCS\\\\", "ok" },
        { "CreateDirectory", "0:\\", "ok" },

        { "GetDirectory", "0:\\notes.txt", "Exception: 0:\\notes.txt was found, but is not a directory." },
        { "GetDirectory", "0:\\missing", "none" },
        { "GetDirectory", "0:\\missing\\deeper", "none" },
        { "GetDirectory", "0:\\notes.txt\\deeper", "none" },
        { "GetDirectory", "0:\\", "found" },
        { "GetDirectory", "0:\\\\", "found" },
        { "GetDirectory", "0:/Docs/", "found" },
        { "GetDirectory", "r:\\", "FileNotFoundException" },

        { "CreateFile", "0:\\", "Exception: Value cannot be null. Parameter name: aPath" },
        { "CreateFile", "0:\\\\", "Exception: Value cannot be null. Parameter name: aPath" },
        { "CreateFile", "0:\\docs\\", "Exception: Value cannot be null. Parameter name: aNewFile" },
        { "CreateFile", "0:\\a|b.txt", "Exception: The path contains invalid characters. Parameter name: 0:\\a|b.txt" },
        { "CreateFile", "0:\\dir\\\"q\"\\", "Exception: The path contains invalid characters. Parameter name: 0:\\dir\\\"q\"\\" },
        { "CreateFile", "0:\\docs", "Exception: 0:\\docs was found, but is not a file." },
        { "CreateFile", "0:\\notes.txt\\x.txt", "Exception: 0:\\notes.txt was found, but is not a directory." },
        { "CreateFile", "0:\\what?.txt", "Exception: The name 'what?.txt' is not valid on a FAT volume." },
        { "CreateFile", "0:\\NOTES.TXT", "ok" },
        { "CreateFile", "8:\\x.txt", "FileNotFoundException" },

        { "GetFile", "0:\\docs", "Exception: 0:\\docs was found, but is not a file." },
        { "GetFile", "0:\\\\", "Exception: 0:\\\\ was found, but is not a file." },
        { "GetFile", "0:\\docs\\", "Exception: 0:\\docs\\ was found, but is not a file." },
        { "GetFile", "0:\\missing\\x", "none" },
        { "GetFile", "0:\\notes.txt\\x", "none" },
        { "GetFile", "0:\\notes.txt\\", "none" },
        { "GetFile", "0:\\docs\\nothing.txt", "none" },
        { "GetFile", "0:\\Docs\\A.TXT", "found" },
        { "GetFile", "r:\\x", "FileNotFoundException" },

        { "GetFiles", "0:\\Missing\\Deeper", "Exception: Path part 'missing' not found!" },
        { "GetFiles", "0:\\docs\\NOPE", "Exception: Path part 'nope' not found!" },
        { "GetDirectories", "0:\\docs\\NOPE\\More", "Exception: Path part 'nope' not found!" },
        { "GetFiles", "0:\\notes.txt", "Exception: 0:\\notes.txt was found, but is not a directory." },
        { "GetDirectories", "5:\\", "FileNotFoundException" },
        { "GetFiles", "0:\\\\docs\\\\", "ok" },

        { "ReadAllBytes", "", "Exception: The file path cannot be empty." },
        { "ReadAllBytes", "0:\\nodir\\x.txt", "Exception: Path part 'nodir' not found!" },
        { "ReadAllBytes", "0:\\Docs\\NoDir\\x.txt", "Exception: Path part 'nodir' not found!" },
        { "ReadAllBytes", "0:\\docs\\missing.txt", "Exception: File not existing but Open Requested" },
        { "ReadAllBytes", "0:\\docs", "Exception: File not existing but Open Requested" },
        { "ReadAllBytes", "0:\\", "Exception: File not existing but Open Requested" },
        { "ReadAllBytes", "0:\\notes.txt\\", "Exception: File not existing but Open Requested" },
        { "ReadAllBytes", "0:\\notes.txt\\x", "Exception: Path part 'notes.txt' not found!" },
        { "ReadAllBytes", "r:\\x", "FileNotFoundException" },
        { "ReadAllLines", "", "Exception: The file path cannot be empty." },
        { "ReadAllLines", "0:\\docs\\missing.txt", "Exception: File not existing but Open Requested" },
        { "ReadAllLines", "0:\\nodir\\x.txt", "Exception: Path part 'nodir' not found!" },

        { "WriteAllText", "", "Exception: The file path cannot be empty." },
        { "WriteAllText", "0:\\nodir\\x.txt", "Exception: Path part 'nodir' not found!" },
        { "WriteAllText", "0:\\x|y", "Exception: The path contains invalid characters. Parameter name: 0:\\x|y" },
        { "WriteAllText", "0:\\docs\\", "Exception: Value cannot be null. Parameter name: path" },
        { "WriteAllText", "0:\\", "Exception: Value cannot be null. Parameter name: path" },
        { "WriteAllText", "0:\\DOCS", "Exception: 0:\\DOCS was found, but is not a file." },
        { "WriteAllText", "9:\\x", "FileNotFoundException" },
        { "AppendAllText", "0:\\nodir\\x.txt", "Exception: Path part 'nodir' not found!" },
        { "AppendAllText", "0:\\docs\\", "Exception: Value cannot be null. Parameter name: path" },
        { "AppendAllText", "0:\\docs", "Exception: 0:\\docs was found, but is not a file." },
        { "WriteAllBytes", "", "Exception: The file path cannot be empty." },
        { "WriteAllBytes", "0:\\nodir\\x.bin", "Exception: Path part 'nodir' not found!" },
        { "WriteAllBytes", "r:\\x.bin", "FileNotFoundException" },

        { "FreeSpace", "7:\\", "FileNotFoundException" },
        { "FreeSpace", "r:\\", "FileNotFoundException" },
        { "FreeSpace", "0:\\", "ok" },
    };
    // Every row shares the volume, so an entry created by a refused call would show up in the
    // checks that follow.
    for (auto& c : cases)
        EXPECT_EQ(Call(c.Operation, c.Path), c.Expected) << c.Operation << "(\"" << c.Path << "\")";

    // Nothing of the refused paths was created, and nothing was changed.
    EXPECT_EQ(Names(Must(Directory::GetDirectories("0:\\"))), std::vector<std::string>({ "docs" }));
    EXPECT_EQ(Names(Must(Directory::GetFiles("0:\\"))), std::vector<std::string>({ "notes.txt" }));
    EXPECT_EQ(Text(Must(File::ReadAllBytes("0:\\notes.txt"))), "n");
    // The VFS is unregistered before fsck, so the image is checked as a host file with no volume
    // still attached.
    VFSManager::ResetForTesting();
    auto result = Fsck(m_image);
    EXPECT_EQ(result.Status, 0) << result.Output;
}

TEST_F(VfsMessagesTest, FileFunctionsWithoutARegisteredFileSystemFindNoVolume)
{
    // Once the manager is reset, even a drive that existed resolves to no volume, giving the same
    // FileNotFoundException as an unknown drive letter.
    VFSManager::ResetForTesting();
    EXPECT_EQ(Call("ReadAllBytes", "0:\\notes.txt"), "FileNotFoundException");
    EXPECT_EQ(Call("GetFiles", "0:\\"), "FileNotFoundException");
}

TEST_F(VfsMessagesTest, CurrentDirectoryIsStoredUnchanged)
{
    // The value is stored as given, with no check: empty, unknown-drive and invalid-character
    // paths all read back unchanged.
    Directory::SetCurrentDirectory("");
    EXPECT_EQ(Directory::GetCurrentDirectory(), "");
    Directory::SetCurrentDirectory("7:\\No//Such<Place");
    EXPECT_EQ(Directory::GetCurrentDirectory(), "7:\\No//Such<Place");
    Directory::SetCurrentDirectory("0:\\");
    EXPECT_EQ(Directory::GetCurrentDirectory(), "0:\\");
}

TEST_F(VfsMessagesTest, RegistrationOnlyOnceUnlessReinitialisationIsAllowed)
{
    // Registering another VFS with the last flag false is refused and m_vfs stays current; with it
    // true, other replaces m_vfs and picks up the one installed image as its only volume.
    CosmosVFS other;
    EXPECT_EQ(Outcome(VFSManager::RegisterVFS(other, true, false)), "Exception: Virtual File System Manager already initialized!");
    EXPECT_EQ(VFSManager::Current(), &m_vfs);
    EXPECT_EQ(Outcome(VFSManager::RegisterVFS(other, true, true)), "ok");
    EXPECT_EQ(VFSManager::Current(), &other);
    EXPECT_EQ(other.VolumeCount(), 1u);
}

TEST(VfsManagerTest, NoDisksFound)
{
    // No image was added to these disks, so registration finds none.
    InstalledDisks disks;
    CosmosVFS vfs;
    EXPECT_EQ(Outcome(VFSManager::RegisterVFS(vfs, false, false)), "Exception: No disks found!");

    // The Disks service is cleared in a copy of the current services, and the copy is installed;
    // registration then reports no disks even when reinitialisation is allowed.
    PlatformServices none = Platform::Services();
    none.Disks = nullptr;
    Platform::Install(none);
    CosmosVFS again;
    EXPECT_EQ(Outcome(VFSManager::RegisterVFS(again, false, true)), "Exception: No disks found!");
}

}
