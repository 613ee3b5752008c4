// File::ReadAllLines: encodings chosen by the byte-order mark, the three
// line ends, and what the ASCII console gets for everything else.
#include "FatTestSupport.h"
#include "platform/File.h"
#include <gtest/gtest.h>

using namespace FatTest;

namespace {

struct LinesCase {
    std::string Bytes;
    std::vector<std::string> Lines;
};

TEST(FileReadAllLinesTest, SplitsAndDecodes)
{
    using namespace std::string_literals;
    const LinesCase cases[] = {
        { "", {} },
        { "a", { "a" } },
        { "a\n", { "a" } },
        { "\n", { "" } },
        { "a\n\n", { "a", "" } },
        { "a\n\nb", { "a", "", "b" } },
        { "a\r\nb", { "a", "b" } },
        { "a\rb\nc\r\n", { "a", "b", "c" } },
        { "\r\n\r\n", { "", "" } },
        { "\r\r", { "", "" } },
        { "\xEF\xBB\xBFhi\r\n", { "hi" } },
        { "caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80!", { "caf? ??!" } },
        { "bad \xFF byte", { "bad ? byte" } },
        // Malformed UTF-8 shows one '?' per byte: an overlong '/' is no
        // slash, and neither is a cut-off or surrogate sequence anything.
        { "\xC0\xAF", { "??" } },
        { "x\xE2\x82y\xED\xA0\x80", { "x??y???" } },
        { "\xFF\xFEh\0i\0\n\0x\0"s, { "hi", "x" } },
        { "\xFF\xFE\x3D\xD8\x00\xDE\r\0\n\0"s, { "?" } },
        { "\xFE\xFF\0h\0\xE9\0\r\0z"s, { "h?", "z" } },
        { "\xFF\xFE\0\0a\0\0\0\n\0\0\0b\0\0\0"s, { "a", "b" } },
        { "\0\0\xFE\xFF\0\0\0a\0\0\0\r\0\0\0\n"s, { "a" } },
        { "\xEF\xBB\xBF", {} },
    };

    TempFolder folder;
    std::string image = folder.File("disk.img");
    ASSERT_EQ(MakeFatImage(image, { "Fat12", 12, 1440, 1 }), "");
    InstalledDisks disks;
    ASSERT_FALSE(disks.Provider.AddImage(image).IsError());
    CosmosVFS vfs;
    ASSERT_EQ(Outcome(VFSManager::RegisterVFS(vfs, false, false)), "ok");

    for (auto& c : cases) {
        auto bytes = Must(ByteBuffer::Copy(c.Bytes.data(), c.Bytes.size()));
        ASSERT_EQ(Outcome(File::WriteAllBytes("0:\\lines.txt", bytes)), "ok");
        EXPECT_EQ(Names(Must(File::ReadAllLines("0:\\lines.txt"))), c.Lines) << testing::PrintToString(c.Bytes);
    }
}

}
