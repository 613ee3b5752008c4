// The limited-access mode: its loop, its ten-command chain and the bodies it
// shares with the standard mode.
#include "ShellFixture.h"

using Rows = std::vector<std::string>;

namespace {

// Ten rows, one for each command the limited mode accepts, each giving a long and a short name.
const Rows LimitedHelp = {
    "help / h -- List Of Commands",
    "ver / v -- Version Of The OS",
    "echo / p -- echoes the command",
    "Tarrix / TRX -- Not Implemented",
    "time / t -- Shows The Current Time",
    "theme / th -- Change Theme",
    "beep / b -- Play The 'Beep' Sound",
    "shutdown / s -- Shut Down The Computer/VM",
    "reboot / r -- Restart The Computer/VM",
    "clearscreen / cls -- Clears All Existing Text",
};

// Alias so the case lists below stay short.
const Rows& Version = VersionRows;

// Joins the parts in the order given.
Rows Concat(std::initializer_list<Rows> parts)
{
    Rows all;
    for (auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

}

class LimitedAccessTest : public ShellTest {
protected:
    // Runs "LA" and then the lines; returns the screen after the mode began.
    Rows RunLines(const Rows& lines)
    {
        // "LA" picks the limited-access mode from the boot menu; the remaining lines are typed at
        // its prompt.
        Rows all = { "LA" };
        all.insert(all.end(), lines.begin(), lines.end());
        Boot(all);
        return Screen();
    }
};

TEST_F(LimitedAccessTest, StartsOnAClearedScreenWithThePromptAlone)
{
    // The mode clears the screen, and the prompt "> " reads ">" once its trailing blank is
    // dropped.
    EXPECT_EQ(RunLines({}), (Rows { ">" }));
}

struct ChainCase {
    // Typed at the prompt; Output is what appears between its echoed line and the next prompt.
    std::string Line;
    Rows Output;
};

class LimitedChainTest : public LimitedAccessTest, public ::testing::WithParamInterface<ChainCase> { };

TEST_P(LimitedChainTest, LineRunsItsBodyOrGetsTheNotFoundReply)
{
    auto& param = GetParam();
    // The expected screen is the echoed line, the command's rows, then the bare prompt.
    Rows expected = Concat({ { "> " + param.Line }, param.Output, { ">" } });
    // Row text drops trailing blanks, so a prompt alone reads ">".
    for (auto& row : expected)
        row.erase(row.find_last_not_of(' ') + 1);
    EXPECT_EQ(RunLines({ param.Line }), expected);
}

INSTANTIATE_TEST_SUITE_P(Commands, LimitedChainTest,
    ::testing::Values(
        ChainCase { "help", LimitedHelp },
        ChainCase { "h", LimitedHelp },
        ChainCase { "HELP", LimitedHelp },
        ChainCase { "Help", LimitedHelp },
        ChainCase { "ver", Version },
        ChainCase { "V", Version },
        ChainCase { "tarrix", { "Command Not Supported/Implemented" } },
        ChainCase { "TRX", { "Command Not Supported/Implemented" } },
        ChainCase { "Trx", { "Command Not Supported/Implemented" } },
        ChainCase { "time", { "Current Time Is 05.03.2023" } },
        ChainCase { "T", { "Current Time Is 05.03.2023" } },
        ChainCase { "help ", { NotFound } },
        ChainCase { " help", { NotFound } },
        ChainCase { "help me", { NotFound } },
        ChainCase { "", { NotFound } },
        ChainCase { "diskspace", { NotFound } },
        ChainCase { "d", { NotFound } },
        ChainCase { "add-dir", { NotFound } },
        ChainCase { "md", { NotFound } },
        ChainCase { "rem-dir", { NotFound } },
        ChainCase { "rd", { NotFound } },
        ChainCase { "del-dir", { NotFound } },
        ChainCase { "change-dir", { NotFound } },
        ChainCase { "cd", { NotFound } },
        ChainCase { "cd home", { NotFound } },
        ChainCase { "cd h", { NotFound } },
        ChainCase { "addfile", { NotFound } },
        ChainCase { "nf", { NotFound } },
        ChainCase { "removefile", { NotFound } },
        ChainCase { "rf", { NotFound } },
        ChainCase { "copyfile", { NotFound } },
        ChainCase { "fc", { NotFound } },
        ChainCase { "writefile", { NotFound } },
        ChainCase { "fw", { NotFound } },
        ChainCase { "appendfile", { NotFound } },
        ChainCase { "fa", { NotFound } },
        ChainCase { "showall", { NotFound } },
        ChainCase { "dir", { NotFound } },
        ChainCase { "displaytext", { NotFound } },
        ChainCase { "dt", { NotFound } }));

TEST_F(LimitedAccessTest, EchoWritesTheAnswerBackAsTyped)
{
    // Echo asks "Text To Echo", reads one line and writes it back: the answer "help" is echoed,
    // not run, and an empty answer gives two empty rows.
    EXPECT_EQ(RunLines({ "echo", "Hello World", "P", "", "p", "help" }),
        (Rows { "> echo", "Text To Echo", "Hello World", "Hello World", "> P", "Text To Echo", "", "", "> p", "Text To Echo", "help", "help", ">" }));
}

TEST_F(LimitedAccessTest, BeepWritesItsLineThenSoundsTheTone)
{
    // Cleared before Boot, yet the menu's beep still counts.
    machine.Tones.clear();
    EXPECT_EQ(RunLines({ "beep", "B" }), (Rows { "> beep", "Playing The 'Beep' Sound", "> B", "Playing The 'Beep' Sound", ">" }));
    // The menu's beep and the two of the command.
    ASSERT_EQ(machine.Tones.size(), 3u);
    // The tone of the second command is checked; it matches the menu's beep.
    EXPECT_EQ(machine.Tones[2].FrequencyHz, 800u);
    EXPECT_EQ(machine.Tones[2].DurationMs, 200u);
}

TEST_F(LimitedAccessTest, ShutdownThatLeavesTheMachineOnClearsTheScreen)
{
    // "S" shuts down, the host machine stays on, and the screen is cleared, so the output of "ver"
    // is gone.
    EXPECT_EQ(RunLines({ "ver", "S" }), (Rows { ">" }));
    EXPECT_EQ(machine.Shutdowns, 1);
    EXPECT_EQ(machine.Reboots, 0);
}

TEST_F(LimitedAccessTest, RebootAndClearScreen)
{
    // The reboot is counted once and the prompt comes back.
    EXPECT_EQ(RunLines({ "r" }), (Rows { "> r", ">" }));
    EXPECT_EQ(machine.Reboots, 1);
    TearDown();
    SetUp();
    // Fresh fixture; CLS clears the output of "ver", leaving only the prompt.
    EXPECT_EQ(RunLines({ "ver", "CLS" }), (Rows { ">" }));
}

TEST_F(LimitedAccessTest, TimeWithoutAValidDateIsReportedAndTheShellGoesOn)
{
    // The clock reports no valid date, so "time" writes the failure and the shell goes on to the
    // next line.
    machine.ClockValid = false;
    EXPECT_EQ(RunLines({ "time", "trx" }),
        (Rows { "> time", "Exception: The real-time clock holds no valid date.", "> trx", "Command Not Supported/Implemented", ">" }));
}

struct ThemeCase {
    std::string Answer;
    bool Accepted;
    // Read only when Accepted is true.
    uint8_t Attribute; // of the cleared screen and of later output
};

class ThemeTest : public LimitedAccessTest, public ::testing::WithParamInterface<ThemeCase> { };

TEST_P(ThemeTest, AnswerSetsTheColoursOrIsRefused)
{
    auto& param = GetParam();
    auto rows = RunLines({ "ver", "theme", param.Answer, "trx" });
    if (param.Accepted) {
        // An accepted theme clears the screen, so only the lines after it remain, and every one of
        // the 25 by 80 cells carries the new attribute.
        EXPECT_EQ(rows, (Rows { "> trx", "Command Not Supported/Implemented", ">" }));
        // Every cell of the cleared screen and the later output.
        for (int row = 0; row < 25; ++row) {
            for (int column = 0; column < 80; ++column)
                ASSERT_EQ(machine.AttributeAt(column, row), param.Attribute) << column << "," << row;
        }
    } else {
        // A refused answer clears nothing: all output stays and the refusal line follows the
        // echoed answer.
        Rows expected = Concat({ { "> ver" }, Version, { "> theme", "Choose Theme: Dark, Light, Blue, Dark Blue", param.Answer, "Theme Does Not Exist/Its Case Sensitive", "> trx", "Command Not Supported/Implemented", ">" } });
        for (auto& row : expected)
            row.erase(row.find_last_not_of(' ') + 1);
        EXPECT_EQ(rows, expected);
        // rows.size() - 2 is the row written by "trx" after the refusal, still in the default
        // 0x07.
        EXPECT_EQ(machine.AttributeAt(0, int(rows.size()) - 2), 0x07);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, ThemeTest,
    ::testing::Values(
        ThemeCase { "Dark", true, 0x07 },
        ThemeCase { "Light", true, 0x70 },
        ThemeCase { "Dark Blue", true, 0x10 },
        ThemeCase { "Blue", true, 0x17 },
        ThemeCase { "dark", false, 0 },
        ThemeCase { "DARK", false, 0 },
        ThemeCase { " Dark", false, 0 },
        ThemeCase { "Dark ", false, 0 },
        ThemeCase { "DarkBlue", false, 0 },
        ThemeCase { "Dark  Blue", false, 0 },
        ThemeCase { "", false, 0 }));

TEST_F(LimitedAccessTest, ThemeStaysForLaterCommandsAndClearing)
{
    // "TH" is the short name; "cls" removes the help output, and "v" then writes in the light
    // theme.
    auto rows = RunLines({ "TH", "Light", "help", "cls", "v" });
    EXPECT_EQ(rows, Concat({ { "> v" }, Version, { ">" } }));
    // The last column of every row checks that clearing filled the whole screen in the theme's
    // colours.
    for (int row = 0; row < 25; ++row)
        ASSERT_EQ(machine.AttributeAt(79, row), 0x70);
}
