// An optical disc in the virtual file system: it takes the volume number
// after the disks before it and is mounted read-only through ISO 9660.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>

#include "DiskImage.h"
#include "platform/CosmosVFS.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/host/HostMachine.h"
#include "platform/host/ImageFileDevice.h"

namespace {

namespace fs = std::filesystem;

std::string Text(const ByteBuffer& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
}

TEST(Iso9660VfsTest, TheCdIsANumberedReadOnlyVolume)
{
    auto folder = fs::temp_directory_path() / ("tarrowin-isovfs-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "tree" / "boot");
    std::ofstream(folder / "tree" / "boot" / "grub.cfg") << "menuentry\n";
    auto iso = (folder / "cd.iso").string();
    auto fat = (folder / "fat.img").string();
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -o '" + iso + "' '" + (folder / "tree").string() + "'").Status, 0);
    ASSERT_EQ(RunCommand("mkfs.fat -C '" + fat + "' 8192").Status, 0);

    {
        HostMachine machine;
        auto disk = ImageFileDevice::Open(fat);
        auto cd = ImageFileDevice::Open(iso, 2048, true);
        ASSERT_FALSE(disk.IsError());
        ASSERT_FALSE(cd.IsError());
        machine.DiskList = { disk.Value().get(), cd.Value().get() };
        VFSManager::ResetForTesting();
        CosmosVFS vfs;
        ASSERT_FALSE(VFSManager::RegisterVFS(vfs, false, false).IsError());

        ASSERT_EQ(vfs.VolumeCount(), 2u);
        auto read = File::ReadAllBytes("1:\\BOOT\\Grub.Cfg");
        ASSERT_FALSE(read.IsError()) << read.GetError().Message().Characters();
        EXPECT_EQ(Text(read.Value()), "menuentry\n");
        auto names = Directory::GetFiles("1:\\boot");
        ASSERT_FALSE(names.IsError());
        ASSERT_EQ(names.Value().Size(), 1u);
        EXPECT_EQ(std::string(names.Value()[0].Characters()), "grub.cfg");

        auto copy = File::WriteAllBytes("0:\\grub.cfg", read.Value());
        EXPECT_FALSE(copy.IsError());
        for (auto* path : { "1:\\new.txt", "1:\\boot\\grub.cfg" }) {
            auto written = File::WriteAllBytes(path, read.Value());
            ASSERT_TRUE(written.IsError()) << path;
            EXPECT_EQ(std::string(written.GetError().Text().Characters()), "Exception: The volume is read-only.");
        }
        auto made = vfs.CreateDirectory("1:\\docs");
        ASSERT_TRUE(made.IsError());
        EXPECT_EQ(std::string(made.GetError().Message().Characters()), "The volume is read-only.");
        VFSManager::ResetForTesting();
    }
    fs::remove_all(folder);
}

}
