// An optical disc in the virtual file system: it takes the volume number
// after the disks before it and is mounted read-only through ISO 9660; a
// disc changed in the drive is read afresh.
#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "DiskImage.h"
#include "platform/CosmosVFS.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/host/HostMachine.h"
#include "platform/host/ImageFileDevice.h"

namespace {

namespace fs = std::filesystem;

// Copies the buffer byte for byte into a std::string of the same length, so file contents can be
// compared with EXPECT_EQ; the length comes from Size, so zero bytes inside the data are kept.
std::string Text(const ByteBuffer& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
}

TEST(Iso9660VfsTest, TheCdIsANumberedReadOnlyVolume)
{
    // The folder name carries the process id so runs in parallel on one host do not share files;
    // remove_all first clears what a failed earlier run left behind.
    auto folder = fs::temp_directory_path() / ("tarrowin-isovfs-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "tree" / "boot");
    std::ofstream(folder / "tree" / "boot" / "grub.cfg") << "menuentry\n";
    auto iso = (folder / "cd.iso").string();
    auto fat = (folder / "fat.img").string();
    // xorriso in its mkisofs mode writes the ISO image of the tree; a nonzero status stops the
    // test before any device is opened.
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -o '" + iso + "' '" + (folder / "tree").string() + "'").Status, 0);
    // MakeFatImage returns an empty string on success and otherwise the failure text, which
    // ASSERT_EQ then prints.
    ASSERT_EQ(FatTest::MakeFatImage(fat, { "Fat12", 12, 8192, 4 }), "");

    {
        // The machine, devices and VFS live in this inner block so they are destroyed before the
        // folder holding the images is removed.
        HostMachine machine;
        auto disk = ImageFileDevice::Open(fat);
        // Unlike the FAT image, the ISO is opened with a sector size of 2048 and a true flag.
        auto cd = ImageFileDevice::Open(iso, 2048, true);
        ASSERT_FALSE(disk.IsError());
        ASSERT_FALSE(cd.IsError());
        // The order of DiskList sets the volume numbers: the FAT disk becomes 0: and the CD 1:, as
        // every path below expects.
        machine.DiskList = { disk.Value().get(), cd.Value().get() };
        // VFSManager holds global state, so a registration left by an earlier test is cleared
        // first, and again before the block ends.
        VFSManager::ResetForTesting();
        CosmosVFS vfs;
        ASSERT_FALSE(VFSManager::RegisterVFS(vfs, false, false).IsError());

        // One volume for each device in the list, the CD included.
        ASSERT_EQ(vfs.VolumeCount(), 2u);
        // The file was written as "boot/grub.cfg" in lower case, so this mixed-case path only
        // works if lookup ignores case.
        auto read = File::ReadAllBytes("1:\\BOOT\\Grub.Cfg");
        ASSERT_FALSE(read.IsError()) << read.GetError().Message().Characters();
        EXPECT_EQ(Text(read.Value()), "menuentry\n");
        auto names = Directory::GetFiles("1:\\boot");
        ASSERT_FALSE(names.IsError());
        ASSERT_EQ(names.Value().Size(), 1u);
        // The listing gives the name as stored on the disc, lower case, whatever case the query
        // used.
        EXPECT_EQ(std::string(names.Value()[0].Characters()), "grub.cfg");

        // The same bytes write fine to the FAT volume, so the refusals below come from the CD
        // volume and not from the data.
        auto copy = File::WriteAllBytes("0:\\grub.cfg", read.Value());
        EXPECT_FALSE(copy.IsError());
        // Both a new file and an existing one are refused, so neither creating nor overwriting
        // goes through on the CD.
        for (auto* path : { "1:\\new.txt", "1:\\boot\\grub.cfg" }) {
            auto written = File::WriteAllBytes(path, read.Value());
            ASSERT_TRUE(written.IsError()) << path;
            // Text() carries the "Exception: " prefix; Message(), used further down, is the bare
            // message.
            EXPECT_EQ(std::string(written.GetError().Text().Characters()), "Exception: The volume is read-only.");
        }
        // CreateDirectory is called on the VFS object directly, not through Directory, and is
        // refused the same way.
        auto made = vfs.CreateDirectory("1:\\docs");
        ASSERT_TRUE(made.IsError());
        EXPECT_EQ(std::string(made.GetError().Message().Characters()), "The volume is read-only.");
        VFSManager::ResetForTesting();
    }
    // Runs after the inner block has closed, so the image files are no longer held open.
    fs::remove_all(folder);
}

// A drive whose disc the test changes: an image in memory, or none. Each
// disc put in is a new medium, as the drive counts them.
class DiscDrive final : public BlockDevice {
public:
    // Each call counts as a new medium, even with the same bytes or without an Eject before it.
    void Insert(std::vector<uint8_t> image)
    {
        m_image = std::move(image);
        // Pads with zeros to whole 2048-byte sectors, so no tail is lost to SectorCount: 5000
        // bytes become 6144, three sectors.
        m_image.resize((m_image.size() + 2047) / 2048 * 2048);
        m_present = true;
        ++m_medium;
    }
    // The medium counter is left as it is; the next Insert still gives a new number.
    void Eject()
    {
        m_image.clear();
        m_present = false;
    }

    uint32_t SectorSize() const override { return 2048; }
    uint64_t SectorCount() const override { return m_image.size() / 2048; }
    bool IsOptical() const override { return true; }
    // While a disc is present this returns the counter, which stays the same between inserts and
    // differs after each one; with no disc, its message is the failure text the tests expect.
    ErrorOr<uint32_t> CheckMedium() override
    {
        if (!m_present)
            return Error::WithMessage("There is no disc in the optical drive.");
        return m_medium;
    }
    ErrorOr<void> Read(uint64_t sector, uint32_t count, uint8_t* buffer) override
    {
        // The bounds check cannot overflow: a start past the end fails first, then count is
        // compared with the sectors left instead of adding sector and count. With 3 sectors,
        // sector 2 and count 2 give 2 > 1, an error.
        if (sector > SectorCount() || count > SectorCount() - sector)
            return Error::WithMessage("Read past the end of the disc.");
        std::memcpy(buffer, m_image.data() + sector * 2048, size_t(count) * 2048);
        // Only successful reads are counted, and TheSameDiscIsNotReadAgain compares this counter
        // before and after.
        ++Reads;
        return {};
    }
    ErrorOr<void> Write(uint64_t, uint32_t, const uint8_t*) override { return Error::WithMessage("Written to a CD."); }

    int Reads { 0 };

private:
    std::vector<uint8_t> m_image;
    bool m_present { false };
    // Starts at 0, so the first Insert makes it 1.
    uint32_t m_medium { 0 };
};

// A FAT disk as 0:\ and a drive as 1:\; discs made by xorriso from a map
// of file names to their text.
class DiscChangeTest : public ::testing::Test {
protected:
    // The FAT disk is 0: and the drive 1:, still empty here; each test inserts discs and registers
    // the VFS in its own order.
    void SetUp() override
    {
        m_folder = fs::temp_directory_path() / ("tarrowin-discs-" + std::to_string(::getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        auto fat = (m_folder / "fat.img").string();
        ASSERT_EQ(FatTest::MakeFatImage(fat, { "Fat12", 12, 8192, 4 }), "");
        auto disk = ImageFileDevice::Open(fat);
        ASSERT_FALSE(disk.IsError());
        // ReleaseValue moves the device into the fixture so it outlives SetUp; the machine's list
        // holds only raw pointers.
        m_disk = disk.ReleaseValue();
        m_machine.DiskList = { m_disk.get(), &m_drive };
        VFSManager::ResetForTesting();
    }

    void TearDown() override
    {
        // Unregisters before the fixture's members are destroyed, then removes the images and
        // trees.
        VFSManager::ResetForTesting();
        fs::remove_all(m_folder);
    }

    // Each call gets a new tree and ISO name numbered by m_discs, so discs made in one test never
    // overwrite each other. EXPECT_EQ is used because gtest's ASSERT macros need a void function.
    std::vector<uint8_t> Disc(const std::map<std::string, std::string>& files)
    {
        auto tree = m_folder / ("tree" + std::to_string(++m_discs));
        fs::create_directories(tree);
        for (auto& [name, text] : files) {
            // Names may contain slashes, as "boot/grub.cfg" does, so their parent folders are made
            // first.
            fs::create_directories((tree / name).parent_path());
            std::ofstream(tree / name, std::ios::binary) << text;
        }
        auto iso = (m_folder / ("disc" + std::to_string(m_discs) + ".iso")).string();
        EXPECT_EQ(RunCommand("xorriso -as mkisofs -o '" + iso + "' '" + tree.string() + "'").Status, 0);
        std::ifstream file(iso, std::ios::binary);
        // Reads the whole ISO into memory, and the drive serves it from there.
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
    }

    // The file's text, or the failure as the shell writes it.
    static std::string ReadText(const char* path)
    {
        auto read = File::ReadAllBytes(path);
        if (read.IsError())
            return read.GetError().Text().Characters();
        return Text(read.Value());
    }

    // On failure this gives a one-element list holding the error text, so a test can compare it
    // like any listing.
    static std::vector<std::string> FileNames(const char* path)
    {
        auto names = Directory::GetFiles(path);
        if (names.IsError())
            return { names.GetError().Text().Characters() };
        std::vector<std::string> result;
        for (auto& name : names.Value())
            result.emplace_back(name.Characters());
        return result;
    }

    fs::path m_folder;
    HostMachine m_machine;
    std::unique_ptr<ImageFileDevice> m_disk;
    DiscDrive m_drive;
    CosmosVFS m_vfs;
    int m_discs { 0 };
};

TEST_F(DiscChangeTest, TheNewDiscsFilesAreReadAndAnEmptyDriveSaysSo)
{
    auto first = Disc({ { "old.txt", "from the first disc" }, { "boot/grub.cfg", "menuentry" } });
    auto second = Disc({ { "new.txt", "from the second disc" } });
    m_drive.Insert(first);
    ASSERT_FALSE(VFSManager::RegisterVFS(m_vfs, false, false).IsError());
    // The disc was in the drive before registration, so the first read already finds its files.
    ASSERT_EQ(ReadText("1:\\old.txt"), "from the first disc");

    m_drive.Eject();
    // Eject and Insert give a new medium number, so the second disc is read instead of the one
    // seen before.
    m_drive.Insert(second);
    EXPECT_EQ(ReadText("1:\\new.txt"), "from the second disc");
    // A missing file and a missing directory fail with different messages: old.txt is looked for
    // in the root, while "boot" fails as a path part.
    EXPECT_EQ(ReadText("1:\\old.txt"), "Exception: File not existing but Open Requested");
    EXPECT_EQ(ReadText("1:\\boot\\grub.cfg"), "Exception: Path part 'boot' not found!");
    EXPECT_EQ(FileNames("1:\\"), std::vector<std::string> { "new.txt" });

    m_drive.Eject();
    // With no disc, every access to 1: fails with the drive's own message.
    EXPECT_EQ(ReadText("1:\\new.txt"), "Exception: There is no disc in the optical drive.");
    EXPECT_EQ(FileNames("1:\\"), std::vector<std::string> { "Exception: There is no disc in the optical drive." });
    // The other volumes go on as before.
    auto copy = File::WriteAllBytes("0:\\copy.txt", ByteBuffer::Create(3).ReleaseValue());
    EXPECT_FALSE(copy.IsError());

    // Putting the first image back is again a new medium by count, so it is read afresh even
    // though its bytes were seen before.
    m_drive.Insert(first);
    EXPECT_EQ(ReadText("1:\\boot\\grub.cfg"), "menuentry");
}

TEST_F(DiscChangeTest, ADriveEmptyAtStartTakesItsNumberAndReadsADiscPutInLater)
{
    ASSERT_FALSE(VFSManager::RegisterVFS(m_vfs, false, false).IsError());
    // A drive empty at registration still takes number 1.
    ASSERT_EQ(m_vfs.VolumeCount(), 2u);
    EXPECT_EQ(ReadText("1:\\a.txt"), "Exception: There is no disc in the optical drive.");

    // A disc without ISO 9660 is an unrecognised volume, as on any disk.
    m_drive.Insert(std::vector<uint8_t>(64 * 2048));
    // 64 all-zero sectors carry no ISO 9660 volume descriptor, so the read fails as on an
    // unrecognised disk.
    EXPECT_EQ(ReadText("1:\\a.txt"), "FileNotFoundException");

    // An Insert with no Eject before it still counts as a new medium.
    m_drive.Insert(Disc({ { "a.txt", "put in later" } }));
    EXPECT_EQ(ReadText("1:\\a.txt"), "put in later");
}

TEST_F(DiscChangeTest, TheSameDiscIsNotReadAgain)
{
    m_drive.Insert(Disc({ { "a.txt", "once" } }));
    ASSERT_FALSE(VFSManager::RegisterVFS(m_vfs, false, false).IsError());
    ASSERT_EQ(ReadText("1:\\a.txt"), "once");
    // Snapshot taken after the first read, which also read the volume descriptors.
    int reads = m_drive.Reads;

    // Same medium number as before, so only the directory and the file should be read.
    ASSERT_EQ(ReadText("1:\\a.txt"), "once");

    // The root directory and the file; not the volume descriptors again.
    EXPECT_EQ(m_drive.Reads - reads, 2);
}

}
