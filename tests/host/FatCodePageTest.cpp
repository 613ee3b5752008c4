// Short names with bytes from 0x80, as DOS and Windows write them: mtools set
// to code page 437 makes them, and the VFS must list them as mdir shows them,
// find them by that name and remove them.
#include "FatTestSupport.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include <gtest/gtest.h>

using namespace FatTest;

namespace {

class FatCodePageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(MakeFatImage(m_image, { "Fat16", 16, 8192, 1 }), "");
        WriteHostFile(m_settings, { 'D', 'E', 'F', 'A', 'U', 'L', 'T', '_', 'C', 'O', 'D', 'E', 'P', 'A', 'G', 'E', '=', '4', '3', '7', '\n' });
    }

    // mtools with code page 437 for short names and UTF-8 for the names it
    // is given and shows.
    CommandResult Mtools437(const std::string& tool, const std::string& arguments)
    {
        return Mtools(m_image, "MTOOLSRC=" + Quote(m_settings) + " LC_ALL=C.UTF-8 " + tool, arguments);
    }

    void CopyIn(const std::string& name)
    {
        WriteHostFile(m_folder.File("content"), std::vector<uint8_t>(name.begin(), name.end()));
        auto result = Mtools437("mcopy", Quote(m_folder.File("content")) + " " + Quote("::" + name));
        ASSERT_EQ(result.Status, 0) << result.Output;
    }

    // Replaces the stored short name `from` by `to` in the root directory.
    void PatchShortName(const std::string& from, const std::string& to)
    {
        auto bytes = ReadHostFile(m_image);
        auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
        ASSERT_NE(at, bytes.end()) << from;
        std::copy(to.begin(), to.end(), at);
        WriteHostFile(m_image, bytes);
    }

    std::vector<std::string> MdirNames()
    {
        std::vector<std::string> names;
        std::istringstream listing(Mtools437("mdir", "-b ::/").Output);
        for (std::string line; std::getline(listing, line);)
            names.push_back(line.substr(line.rfind('/') + 1));
        return names;
    }

    void Mount()
    {
        ASSERT_FALSE(m_disks.Provider.AddImage(m_image).IsError());
        m_vfs = std::make_unique<CosmosVFS>();
        ASSERT_EQ(Outcome(VFSManager::RegisterVFS(*m_vfs, false, false)), "ok");
    }

    TempFolder m_folder;
    std::string m_image { m_folder.File("disk.img") };
    std::string m_settings { m_folder.File("mtoolsrc") };
    InstalledDisks m_disks;
    std::unique_ptr<CosmosVFS> m_vfs;
};

TEST_F(FatCodePageTest, ShortNamesReadAsMdirShowsThemAndCanBeFoundAndRemoved)
{
    // Upper-case names that fit 8.3 get no long name from mtools.
    for (const char* name : { "\xC3\x84.TXT", "\xC3\x9C" "BER.DAT", "\xC3\x87", "\xC3\x96L.\xC3\x84\xC3\x96\xC3\x9C", "SIGMA.TXT", "STRAXE" })
        CopyIn(name);
    PatchShortName("SIGMA   TXT", "\x05IGMA   TXT");
    PatchShortName("STRAXE     ", "STRA\xE1" "E     ");
    const std::vector<std::string> shown = {
        "\xC3\x84.TXT", "\xC3\x9C" "BER.DAT", "\xC3\x87", "\xC3\x96L.\xC3\x84\xC3\x96\xC3\x9C", "\xCF\x83IGMA.TXT", "STRA\xC3\x9F" "E",
    };
    ASSERT_EQ(MdirNames(), shown);

    Mount();
    EXPECT_EQ(Names(Must(Directory::GetFiles("0:\\"))), shown);

    // Found by the shown name, A to Z in any case; other letters as shown.
    struct Lookup {
        const char* Path;
        const char* Content; // null: nothing found
    };
    const Lookup lookups[] = {
        { "0:\\\xC3\x84.txt", "\xC3\x84.TXT" },
        { "0:\\\xC3\xA4.TXT", nullptr },
        { "0:\\\xC3\x9C" "ber.dat", "\xC3\x9C" "BER.DAT" },
        { "0:\\\xC3\xBC" "BER.DAT", nullptr },
        { "0:\\Stra\xC3\x9F" "e", "STRAXE" },
        { "0:\\\xCF\x83igma.txt", "SIGMA.TXT" },
        { "0:\\_.TXT", nullptr },
        { "0:\\\xE5IGMA.TXT", nullptr },
    };
    for (auto& lookup : lookups) {
        auto file = Must(m_vfs->GetFile(lookup.Path));
        ASSERT_EQ(file.HasValue(), lookup.Content != nullptr) << lookup.Path;
        if (lookup.Content)
            EXPECT_EQ(Text(Must(File::ReadAllBytes(lookup.Path))), lookup.Content) << lookup.Path;
    }

    // Creating a file by a shown name finds the one that is there.
    auto existing = Must(m_vfs->CreateFile("0:\\\xC3\x84.TXT"));
    EXPECT_EQ(std::string(existing.Name.Characters()), "\xC3\x84.TXT");
    EXPECT_EQ(existing.Size, 6u);
    EXPECT_EQ(Must(Directory::GetFiles("0:\\")).Size(), shown.size());

    for (auto& name : shown) {
        auto file = Must(m_vfs->GetFile(String("0:\\") + name.c_str()));
        ASSERT_TRUE(file.HasValue()) << name;
        EXPECT_TRUE(Must(m_vfs->DeleteFile(file.Value()))) << name;
    }
    EXPECT_EQ(Must(Directory::GetFiles("0:\\")).Size(), 0u);
    m_vfs.reset();
    EXPECT_EQ(MdirNames(), std::vector<std::string>());
    auto check = Fsck(m_image);
    EXPECT_EQ(check.Status, 0) << check.Output;
}

}
