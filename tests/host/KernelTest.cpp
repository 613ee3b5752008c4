// The start-up screen, the boot-mode menu and the free-typing mode.
#include "ShellFixture.h"

using Rows = std::vector<std::string>;

// Boot with no lines gives only the start-up screen and the menu; then exactly one tone, 800 Hz
// for 200 ms, is expected.
TEST_F(ShellTest, StartupScreenIsYellowAndMenuFollowsInGray)
{
    Boot({});
    auto rows = machine.Rows();
    for (size_t i = 0; i < StartupRows.size(); ++i)
        EXPECT_EQ(rows[i], StartupRows[i]) << "row " << i;
    // Checks every cell of the first ten rows, blanks past the text included, for attribute 0x0E;
    // menu rows from row 10 carry 0x07.
    for (int row = 0; row < 10; ++row) {
        for (int column = 0; column < 80; ++column)
            ASSERT_EQ(machine.AttributeAt(column, row), 0x0E) << column << "," << row;
    }
    for (size_t i = 0; i < MenuRows.size(); ++i) {
        EXPECT_EQ(rows[10 + i], MenuRows[i]);
        EXPECT_EQ(machine.AttributeAt(0, int(10 + i)), 0x07);
    }
    ASSERT_EQ(machine.Tones.size(), 1u);
    EXPECT_EQ(machine.Tones[0].FrequencyHz, 800u);
    EXPECT_EQ(machine.Tones[0].DurationMs, 200u);
}

TEST_F(ShellTest, BannerRowsAreSeventyTwoCharactersWide)
{
    Boot({});
    for (int row = 2; row <= 6; ++row) {
        // The art rows end in blanks up to column 72, which RowText trims;
        // the cells beyond the text still carry the start-up colour.
        EXPECT_LE(machine.Row(row).size(), 72u);
        EXPECT_EQ(machine.Screen.At(13 + 3, 2).Character, '_');
    }
    // The underscores of the art start at column 16 of row 2.
    EXPECT_EQ(machine.Row(2).find("___"), 16u);
}

TEST_F(ShellTest, KeywordsThatAreNotOfferedBringTheMenuBack)
{
    // Single letters, names with blanks around them, other words and an empty line are all
    // rejected.
    const Rows rejected = { "s", " S", "S ", "la", "freetype", "" };
    for (auto& keyword : rejected) {
        SCOPED_TRACE("keyword '" + keyword + "'");
        // Each keyword runs on a fresh fixture, so the screen holds one attempt only.
        TearDown();
        SetUp();
        machine.Tones.clear();
        Boot({ keyword });
        Rows expected = StartupRows;
        expected.insert(expected.end(), MenuRows.begin(), MenuRows.end());
        // Row text drops trailing blanks, so "S " shows as "S" while " S" keeps its leading blank
        // and "" stays empty.
        expected.push_back(keyword.substr(0, keyword.find_last_not_of(' ') + 1));
        expected.push_back("Error: Boot Option Is Not Available/Not Found");
        expected.insert(expected.end(), MenuRows.begin(), MenuRows.end());
        EXPECT_EQ(Screen(), expected);
        // Two tones, one for each time the menu is shown.
        EXPECT_EQ(machine.Tones.size(), 2u);
    }
}

TEST_F(ShellTest, FreeTypingWritesLinesBackAndRebootsOnTheWord)
{
    // Each line shows twice, as typed and then written back. "reboot " and " reboot" do not match
    // the word exactly, so there is no restart.
    Boot({ "FreeType", "Hello World", "help", "reboot ", " reboot", "", "mIxEd" });
    EXPECT_EQ(Screen(), (Rows { "Hello World", "Hello World", "help", "help", "reboot", "reboot", " reboot", " reboot", "", "", "mIxEd", "mIxEd" }));
    EXPECT_EQ(machine.Reboots, 0);
}

TEST_F(ShellTest, FreeTypingRefusesKeysPastTheLongestLineWithAClickEach)
{
    std::string answer;
    // 2400 keys, of which 1920 are kept and 480 refused.
    for (int i = 0; i < 2400; ++i)
        answer += char('a' + i % 26);
    Boot({ "FreeType", answer });
    std::string kept = answer.substr(0, 1920);
    // Wrapped splits each kept copy over screen rows, the echo and then the written-back copy.
    EXPECT_EQ(Screen(), Wrapped({ kept, kept }));
    // The menu's beep, then one click for each of the 480 keys refused.
    ASSERT_EQ(machine.Tones.size(), 481u);
    for (size_t i = 1; i < machine.Tones.size(); ++i)
        EXPECT_LE(machine.Tones[i].DurationMs, 10u) << i;
}

TEST_F(ShellTest, FreeTypingRebootsInAnyCase)
{
    for (const std::string word : { "reboot", "Reboot", "ReBoot", "REBOOT" }) {
        SCOPED_TRACE(word);
        TearDown();
        SetUp();
        // Reset so each word is checked for exactly one restart.
        machine.Reboots = 0;
        Boot({ "FreeType", word });
        EXPECT_EQ(machine.Reboots, 1);
        // Nothing is written before the restart.
        EXPECT_EQ(Screen(), (Rows { word }));
    }
}

// Uses no shell fixture, so the machine has no disks at all.
TEST(KernelNoDisk, StopsWithTheHandlerLinesWhenThereIsNoDisk)
{
    VFSManager::ResetForTesting();
    HostMachine machine;
    machine.Keys.TypeLine("S");
    Kernel kernel;
    kernel.Start();
    // The missing disks stop the kernel, and it halts.
    EXPECT_TRUE(machine.Halted);
    auto rows = machine.UsedRows();
    EXPECT_EQ(rows, (Rows { "Exception occurred while running kernel:", "Exception: No disks found!" }));
    // White on black: start-up had not set a colour yet.
    EXPECT_EQ(machine.AttributeAt(0, 0), 0x0F);
    // No tone: the menu is never reached.
    EXPECT_TRUE(machine.Tones.empty());
    VFSManager::ResetForTesting();
}

TEST_F(ShellTest, StandardModeOnADiskWithoutPartitionsStops)
{
    // The FAT image of the fixture has no partition table, so standard mode fails to find what it
    // needs and halts.
    Boot({ "S" });
    EXPECT_TRUE(machine.Halted);
    auto rows = machine.UsedRows();
    EXPECT_EQ(rows, (Rows { "Exception occurred while running kernel:", "FileNotFoundException" }));
}
