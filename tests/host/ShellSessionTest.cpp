// A long seeded session of random typing in the standard mode: the shell
// never stops or hangs, every command comes back to a prompt, and the
// volume is clean at the end.
#include "DiskImage.h"
#include "ShellFixture.h"
#include <algorithm>
#include <random>

namespace {

const std::vector<std::string> Words = {
    "help", "h", "ver", "v", "echo", "p", "time", "t", "tarrix", "trx", "theme", "th", "beep", "b",
    "diskspace", "d", "add-dir", "md", "rem-dir", "rd", "change-dir", "cd", "cd home", "cd h",
    "clearscreen", "cls", "addfile", "nf", "removefile", "rf", "copyfile", "fc", "writefile", "fw",
    "showall", "dir", "displaytext", "dt", "appendfile", "fa", "del-dir", "HELP", "Md", "CD H", "",
};

const std::vector<std::string> Names = {
    "docs", "DOCS", "notes.txt", "NOTES.TXT", "a\\b", "a/b", "docs\\sub", "docs\\notes.txt", "notes.txt\\x",
    "missing\\x.txt", "", " ", "a|b", "a<b", "a>b", "a\"b", "a*b", "a?b", "a:b", "..", ".", "\\", "//",
    "R:\\notes.txt", "R:\\docs\\copy.txt", "r:\\x", "5:\\x", "0:\\docs", "long file name with blanks.text",
    "ÄÖ", "trailing.", "yes", "y", "Dark", "Light", "tab\there",
};

std::string RandomLine(std::mt19937& random)
{
    switch (random() % 6) {
    case 0:
        return std::string(2 + random() % 300, char('a' + random() % 26));
    case 1:
    case 2: {
        std::string line = Names[random() % Names.size()];
        if (random() % 3 == 0)
            line += "\\" + Names[random() % Names.size()];
        return line;
    }
    default:
        return Words[random() % Words.size()];
    }
}

}

TEST_F(ShellTest, RandomSessionNeverStopsTheShellOrDamagesTheVolume)
{
    PartitionedImage image(16, 16);
    ASSERT_TRUE(image.Made && image.Device);
    machine.DiskList.clear();
    machine.DiskList.push_back(image.Device.get());

    std::mt19937 random(20231509);
    std::vector<std::string> lines = { "S" };
    for (int i = 0; i < 1500; ++i)
        lines.push_back(RandomLine(random));
    Boot(lines);

    // The run ended because the script ran out, not on a failure of its own:
    // the last thing the shell did was wait for a line.
    auto rows = machine.UsedRows();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows.back(), "Exception: End of input.");
    EXPECT_TRUE(machine.Keys.IsEmpty());
    EXPECT_EQ(machine.Reboots, 0);
    EXPECT_EQ(machine.Shutdowns, 0);

    // The session reached the disk: it made directories and files and met
    // failures on the way.
    auto transcript = machine.Transcript();
    auto count = [&](const std::string& text) {
        return std::count_if(transcript.begin(), transcript.end(), [&](auto& row) { return row.find(text) != std::string::npos; });
    };
    if (getenv("TARROWIN_SHOW_SESSION"))
        for (auto& row : transcript) printf("%s\n", row.c_str());
    EXPECT_GT(count("Was Created Successfully"), 0);
    EXPECT_GT(count("Exception: "), 0);

    auto fsck = image.Fsck();
    EXPECT_EQ(fsck.Status, 0) << fsck.Output;
}
