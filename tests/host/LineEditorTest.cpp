/*
 * Tests LineEditor and the Console facade on an in-memory TextScreen, fed by scripted keys, with a
 * display that records the cursor at each present and a speaker that records each tone. ReadLine
 * takes keys until Enter, editing in place, wrapping across rows, scrolling the screen and
 * clicking at each key past MaxLength; when the keys run out it fails with "End of input.", which
 * some tests use to stop in the middle of a line. ConsoleTest puts the fakes into the platform
 * services in SetUp and puts the saved services back in TearDown, so Console calls reach the fakes
 * only in between.
 */
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "platform/Console.h"
#include "platform/Services.h"
#include "platform/console/LineEditor.h"
#include "platform/console/TextScreen.h"

namespace {

// Hands out a fixed list of keys, then EndOfInput for ever.
class ScriptedKeys final : public KeySource {
public:
    // Keys other than characters carry character 0.
    void Add(KeyCode code) { m_keys.push_back(Key { code, 0 }); }
    void Type(const std::string& text)
    {
        for (char c : text)
            m_keys.push_back(Key { KeyCode::Character, c });
    }
    Key ReadKey() override
    {
        if (m_next < m_keys.size())
            return m_keys[m_next++];
        return Key { KeyCode::EndOfInput, 0 };
    }

private:
    std::vector<Key> m_keys;
    // Index of the next key to hand out; it never moves past the end of the list.
    size_t m_next { 0 };
};

// Remembers where the cursor was each time the screen was shown.
class RecordingDisplay final : public Display {
public:
    // Only the cursor is recorded; the screen contents are read from the TextScreen itself.
    void Present(const TextScreen& screen) override
    {
        cursors.emplace_back(screen.CursorColumn(), screen.CursorRow());
    }
    std::vector<std::pair<int, int>> cursors;
};

// Row text drops trailing blanks, so the expected strings below are trimmed the same way.
std::string Row(const TextScreen& screen, int row)
{
    String text = screen.RowText(row);
    return std::string(text.Characters(), text.Length());
}

std::string ToStd(const String& text) { return std::string(text.Characters(), text.Length()); }

class Beeper final : public Speaker {
public:
    // Records each frequency and duration in call order.
    void Tone(uint32_t frequencyHz, uint32_t durationMs) override { tones.emplace_back(frequencyHz, durationMs); }
    std::vector<std::pair<uint32_t, uint32_t>> tones;
};

class LineEditorTest : public ::testing::Test {
protected:
    // Makes a new editor on the fixture's screen each time; a failure is reported and then gives
    // "<error>", so a test goes on to its later checks.
    std::string Read()
    {
        LineEditor editor(screen, keys, &display, &speaker);
        auto line = editor.ReadLine();
        EXPECT_FALSE(line.IsError()) << (line.IsError() ? line.GetError().Message().Characters() : "");
        if (line.IsError())
            return "<error>";
        return ToStd(line.Value());
    }
    void ExpectCursor(int column, int row)
    {
        EXPECT_EQ(screen.CursorColumn(), column);
        EXPECT_EQ(screen.CursorRow(), row);
    }

    TextScreen screen;
    ScriptedKeys keys;
    RecordingDisplay display;
    Beeper speaker;
};

TEST_F(LineEditorTest, ReturnsTheLineAsTypedAndMovesToTheNextRow)
{
    screen.Write("0:\\> ");
    keys.Type("  Dir  Sub Folder ");
    keys.Add(KeyCode::Enter);
    // Leading, inner and trailing blanks all stay in the returned line, while the row shows it
    // without the trailing blank.
    EXPECT_EQ(Read(), "  Dir  Sub Folder ");
    EXPECT_EQ(Row(screen, 0), "0:\\>   Dir  Sub Folder");
    // Enter moves the cursor to column 0 of the next row.
    ExpectCursor(0, 1);
}

TEST_F(LineEditorTest, EnterAloneReturnsEmptyText)
{
    screen.Write("> ");
    keys.Add(KeyCode::Enter);
    EXPECT_EQ(Read(), "");
    ExpectCursor(0, 1);
}

TEST_F(LineEditorTest, EndOfInputIsAnError)
{
    // No Enter follows, so the keys run out before the line ends.
    keys.Type("abc");
    LineEditor editor(screen, keys, &display, &speaker);
    auto line = editor.ReadLine();
    ASSERT_TRUE(line.IsError());
    EXPECT_EQ(ToStd(line.GetError().Message()), "End of input.");
}

TEST_F(LineEditorTest, EchoUsesTheCurrentColours)
{
    screen.SetForeground(14);
    screen.SetBackground(1);
    keys.Type("ab");
    keys.Add(KeyCode::Enter);
    Read();
    // Foreground 14 and background 1 give attribute 0x1E, with the background in the high four
    // bits.
    EXPECT_EQ(screen.At(0, 0).Attribute, 0x1E);
    EXPECT_EQ(screen.At(1, 0).Attribute, 0x1E);
}

struct EditCase {
    const char* name;
    std::vector<Key> keys;
    std::string expected;
};

Key Ch(char c) { return Key { KeyCode::Character, c }; }
Key K(KeyCode code) { return Key { code, 0 }; }

// The characters of the text come first, then the extra keys.
std::vector<Key> Text(const std::string& text, std::vector<Key> then = {})
{
    std::vector<Key> keys;
    for (char c : text)
        keys.push_back(Ch(c));
    keys.insert(keys.end(), then.begin(), then.end());
    return keys;
}

TEST_F(LineEditorTest, EditingInTheMiddleOfTheLine)
{
    const EditCase cases[] = {
        { "insert after Left", Text("helo", { K(KeyCode::Left), Ch('l') }), "hello" },
        { "backspace in the middle", Text("abcd", { K(KeyCode::Left), K(KeyCode::Left), K(KeyCode::Backspace) }), "acd" },
        { "backspace at the end", Text("abcd", { K(KeyCode::Backspace), K(KeyCode::Backspace) }), "ab" },
        { "delete at the start", Text("abcd", { K(KeyCode::Home), K(KeyCode::Delete) }), "bcd" },
        { "delete in the middle", Text("abcd", { K(KeyCode::Home), K(KeyCode::Right), K(KeyCode::Delete) }), "acd" },
        { "home, right, end", Text("abcd", { K(KeyCode::Home), K(KeyCode::Right), Ch('X'), K(KeyCode::End), Ch('!') }), "aXbcd!" },
        { "backspace at the start does nothing", Text("ab", { K(KeyCode::Home), K(KeyCode::Backspace) }), "ab" },
        { "delete at the end does nothing", Text("ab", { K(KeyCode::Delete) }), "ab" },
        { "left stops at the start", Text("ab", { K(KeyCode::Left), K(KeyCode::Left), K(KeyCode::Left), Ch('>') }), ">ab" },
        { "right stops at the end", Text("ab", { K(KeyCode::Home), K(KeyCode::Right), K(KeyCode::Right), K(KeyCode::Right), Ch('<') }), "ab<" },
        { "control characters are ignored", Text("a\tb\x7f" "c"), "abc" },
        { "everything erased", Text("abc", { K(KeyCode::Home), K(KeyCode::Delete), K(KeyCode::Delete), K(KeyCode::Delete) }), "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextScreen fresh;
        // A fresh screen and key list for each case, so one case leaves nothing behind for the
        // next.
        screen = fresh;
        keys = ScriptedKeys();
        screen.Write("> ");
        for (const auto& key : c.keys) {
            // Characters go in through Type, one at a time, so they carry their character code;
            // other keys go in through Add.
            if (key.Code == KeyCode::Character)
                keys.Type(std::string(1, key.Character));
            else
                keys.Add(key.Code);
        }
        keys.Add(KeyCode::Enter);
        EXPECT_EQ(Read(), c.expected);
        std::string shown = "> " + c.expected;
        // The shown row is trimmed like RowText, so "everything erased" leaves "> " read as ">".
        EXPECT_EQ(Row(screen, 0), shown.substr(0, shown.find_last_not_of(' ') + 1));
        ExpectCursor(0, 1);
    }
}

TEST_F(LineEditorTest, PresentsTheCursorAfterEveryKey)
{
    screen.Write("> ");
    keys.Type("abc");
    keys.Add(KeyCode::Left);
    keys.Add(KeyCode::Home);
    keys.Add(KeyCode::End);
    keys.Add(KeyCode::Enter);
    Read();
    // One present before any key at (2,0), then one after each of the seven keys: three
    // characters, Left to 4, Home to 2, End to 5, and Enter to (0,1).
    std::vector<std::pair<int, int>> expected {
        { 2, 0 }, { 3, 0 }, { 4, 0 }, { 5, 0 }, { 4, 0 }, { 2, 0 }, { 5, 0 }, { 0, 1 },
    };
    EXPECT_EQ(display.cursors, expected);
}

TEST_F(LineEditorTest, LineWrapsAcrossRowsAndEditsAcrossTheBoundary)
{
    screen.Write("> ");
    std::string line;
    // 100 letters plus "> " make 102 cells; after Home and Delete, 99 letters are left.
    for (int i = 0; i < 100; ++i)
        line += char('a' + i % 26);
    keys.Type(line);
    keys.Add(KeyCode::Home);
    keys.Add(KeyCode::Delete);
    keys.Add(KeyCode::End);
    keys.Add(KeyCode::Left);

    // Stop before Enter to look at the cursor inside the wrapped line.
    LineEditor editor(screen, keys, &display, &speaker);
    auto line1 = editor.ReadLine();
    ASSERT_TRUE(line1.IsError());
    // Row 0 holds the prompt and 78 letters, and row 1 the last 21, in columns 0 to 20; End puts
    // the cursor at column 21 and Left moves it to 20.
    EXPECT_EQ(Row(screen, 0), "> " + line.substr(1, 78));
    EXPECT_EQ(Row(screen, 1), line.substr(79));
    EXPECT_EQ(display.cursors.back(), std::make_pair(20, 1));
}

TEST_F(LineEditorTest, LineFillingTheRowExactlyLeavesAnEmptyRowAfterEnter)
{
    screen.Write("> ");
    // With the prompt, 78 letters fill all 80 cells of row 0, so the cursor is already on row 1
    // when Enter moves it on to row 2.
    keys.Type(std::string(78, 'q'));
    keys.Add(KeyCode::Enter);
    EXPECT_EQ(Read(), std::string(78, 'q'));
    EXPECT_EQ(Row(screen, 1), "");
    ExpectCursor(0, 2);
}

TEST_F(LineEditorTest, FollowsItsLineWhenTypingScrollsTheScreen)
{
    for (int i = 0; i < 24; ++i)
        screen.Write(String("row ") + String::Number(i) + "\r\n");
    screen.Write("> ");
    ASSERT_EQ(screen.CursorRow(), 24);

    std::string typed(200, 'm');
    // Three rows are needed but the line starts on the last one, so typing scrolls twice; "AB"
    // makes 204 cells and Backspace 203, still three rows.
    keys.Type(typed); // "> " + 200 = 202 cells: rows 24..26 before scrolling
    keys.Add(KeyCode::Home);
    keys.Type("AB");
    keys.Add(KeyCode::End);
    keys.Add(KeyCode::Backspace);
    keys.Add(KeyCode::Enter);

    std::string expected = "AB" + std::string(199, 'm');
    EXPECT_EQ(Read(), expected);
    // The line started on row 24 and scrolled up two rows while typing;
    // Enter scrolled once more.
    EXPECT_EQ(screen.ScrollCount(), 3u);
    // After three scrolls each earlier row moved up three, so "row 23" is on row 20.
    EXPECT_EQ(Row(screen, 20), "row 23");
    std::string shown = "> " + expected;
    EXPECT_EQ(Row(screen, 21), shown.substr(0, 80));
    EXPECT_EQ(Row(screen, 22), shown.substr(80, 80));
    EXPECT_EQ(Row(screen, 23), shown.substr(160));
    EXPECT_EQ(Row(screen, 24), "");
    ExpectCursor(0, 24);
}

TEST_F(LineEditorTest, InsertingInTheMiddleScrollsWhenTheEndReachesTheLastCell)
{
    // The line starts at column 0 of the last row.
    screen.SetCursor(0, 24);
    keys.Type(std::string(79, 'z'));
    keys.Add(KeyCode::Home);
    // Inserting at the start makes 80 cells, so the end of the line reaches the last cell and the
    // screen scrolls; Enter scrolls once more, leaving the line on row 22.
    keys.Type("A");
    keys.Add(KeyCode::Enter);
    EXPECT_EQ(Read(), "A" + std::string(79, 'z'));
    EXPECT_EQ(Row(screen, 22), "A" + std::string(79, 'z'));
    EXPECT_EQ(screen.ScrollCount(), 2u);
}

TEST_F(LineEditorTest, LongLinesAreCutAtTheLimitAndTheirStartStaysOnScreen)
{
    screen.SetCursor(40, 24);
    // The last 50 keys are past the limit and refused; Home and Delete then leave MaxLength - 1
    // characters.
    size_t typed = LineEditor::MaxLength + 50;
    keys.Type(std::string(typed, 'k'));
    keys.Add(KeyCode::Home);
    keys.Add(KeyCode::Delete);
    keys.Add(KeyCode::Enter);
    EXPECT_EQ(Read(), std::string(LineEditor::MaxLength - 1, 'k'));

    // The full line scrolled its start from row 24 up to row 0, not past it.
    const size_t afterHome = 1 + typed + 1;
    ASSERT_GT(display.cursors.size(), afterHome - 1);
    EXPECT_EQ(display.cursors[afterHome - 1], std::make_pair(40, 0));
    EXPECT_EQ(Row(screen, 23), std::string(39, 'k'));
    ExpectCursor(0, 24);
}

// A full line refuses each further character with a click and nothing else:
// the line, the screen and the cursor end as if the refused keys had never
// been typed.
TEST(LineEditorLimitTest, EachKeyPastTheLimitClicksAndChangesNothing)
{
    struct Outcome {
        std::string Line;
        std::vector<std::string> Rows;
        std::vector<std::pair<int, int>> Cursors;
        std::vector<std::pair<uint32_t, uint32_t>> Tones;
    };
    // Each run makes its own screen, keys, display and speaker, so two runs share no state.
    auto run = [](const std::vector<Key>& script) {
        TextScreen screen;
        screen.Write("> ");
        ScriptedKeys keys;
        for (auto& key : script) {
            if (key.Code == KeyCode::Character)
                keys.Type(std::string(1, key.Character));
            else
                keys.Add(key.Code);
        }
        RecordingDisplay display;
        Beeper speaker;
        LineEditor editor(screen, keys, &display, &speaker);
        auto line = editor.ReadLine();
        Outcome outcome;
        outcome.Line = line.IsError() ? "<error>" : ToStd(line.Value());
        for (int row = 0; row < TextScreen::Rows; ++row)
            outcome.Rows.push_back(Row(screen, row));
        outcome.Cursors = display.cursors;
        outcome.Tones = speaker.tones;
        return outcome;
    };
    auto text = [](const std::string& characters) {
        std::vector<Key> keys;
        for (char c : characters)
            keys.push_back(Key { KeyCode::Character, c });
        return keys;
    };
    auto press = [](KeyCode code) { return std::vector<Key> { Key { code, 0 } }; };
    auto join = [](std::initializer_list<std::vector<Key>> parts) {
        std::vector<Key> keys;
        for (auto& part : parts)
            keys.insert(keys.end(), part.begin(), part.end());
        return keys;
    };

    // Exactly MaxLength characters; oneShort leaves room for one more.
    std::string full;
    for (size_t i = 0; i < LineEditor::MaxLength; ++i)
        full += char('a' + i % 26);
    std::string oneShort = full.substr(0, full.size() - 1);

    struct Case {
        const char* Name;
        std::vector<Key> Typed;
        std::vector<Key> WithoutRefusedKeys;
        size_t Clicks;
    };
    const Case cases[] = {
        { "exactly the limit", join({ text(full), press(KeyCode::Enter) }), join({ text(full), press(KeyCode::Enter) }), 0 },
        { "three keys at the end", join({ text(full), text("XYZ"), press(KeyCode::Enter) }), join({ text(full), press(KeyCode::Enter) }), 3 },
        { "a key at the start", join({ text(full), press(KeyCode::Home), text("X"), press(KeyCode::Enter) }),
            join({ text(full), press(KeyCode::Home), press(KeyCode::Enter) }), 1 },
        { "room again after a backspace", join({ text(full), text("X"), press(KeyCode::Backspace), text("YZ"), press(KeyCode::Enter) }),
            join({ text(full), press(KeyCode::Backspace), text("Y"), press(KeyCode::Enter) }), 2 },
        { "room again after a delete", join({ text(full), press(KeyCode::Home), press(KeyCode::Delete), text("YZ"), press(KeyCode::Enter) }),
            join({ text(full), press(KeyCode::Home), press(KeyCode::Delete), text("Y"), press(KeyCode::Enter) }), 1 },
        { "one short takes one more", join({ text(oneShort), text("XY"), press(KeyCode::Enter) }), join({ text(oneShort), text("X"), press(KeyCode::Enter) }), 1 },
    };
    for (auto& c : cases) {
        auto typed = run(c.Typed);
        auto expected = run(c.WithoutRefusedKeys);
        EXPECT_EQ(typed.Line, expected.Line) << c.Name;
        EXPECT_EQ(typed.Rows, expected.Rows) << c.Name;
        // The script without refused keys never clicks, so every tone in the typed run comes from
        // a refusal.
        EXPECT_TRUE(expected.Tones.empty()) << c.Name;
        ASSERT_EQ(typed.Tones.size(), c.Clicks) << c.Name;
        for (auto& tone : typed.Tones) {
            EXPECT_GT(tone.first, 0u) << c.Name;
            EXPECT_GT(tone.second, 0u) << c.Name;
            // A click is at most 10 ms, against the 200 ms of a beep.
            EXPECT_LE(tone.second, 10u) << c.Name << ": a click, not a beep";
        }
        // Only the final cursor is compared, since the two scripts differ in length.
        EXPECT_EQ(typed.Cursors.back(), expected.Cursors.back()) << c.Name;
    }
}

// The Console facade over installed services.

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The current services are saved whole and copied, so only these four entries change.
        m_saved = Platform::Services();
        PlatformServices services = m_saved;
        services.Screen = &screen;
        services.ScreenDisplay = &display;
        services.Keys = &keys;
        services.Sound = &beeper;
        Platform::Install(services);
    }
    // Puts back the saved services, so later tests see the ones from before.
    void TearDown() override { Platform::Install(m_saved); }

    TextScreen screen;
    RecordingDisplay display;
    ScriptedKeys keys;
    Beeper beeper;

private:
    PlatformServices m_saved;
};

TEST_F(ConsoleTest, WritesPresentOncePerCall)
{
    Console::Write("Hello");
    // Each Write or WriteLine call presents exactly once: four calls, four entries, even the
    // WriteLine with no text.
    EXPECT_EQ(display.cursors.size(), 1u);
    Console::WriteLine(", world");
    Console::WriteLine();
    Console::Write("x");
    EXPECT_EQ(display.cursors.size(), 4u);
    EXPECT_EQ(Row(screen, 0), "Hello, world");
    EXPECT_EQ(Row(screen, 1), "");
    EXPECT_EQ(Row(screen, 2), "x");
    // After "x" the cursor stands at column 1 of row 2.
    EXPECT_EQ(display.cursors.back(), std::make_pair(1, 2));
}

TEST_F(ConsoleTest, ColoursAndClear)
{
    // Defaults before any set call.
    EXPECT_EQ(Console::ForegroundColor(), ConsoleColor::White);
    EXPECT_EQ(Console::BackgroundColor(), ConsoleColor::Black);
    Console::SetForegroundColor(ConsoleColor::Yellow);
    Console::SetBackgroundColor(ConsoleColor::Blue);
    EXPECT_EQ(Console::ForegroundColor(), ConsoleColor::Yellow);
    EXPECT_EQ(Console::BackgroundColor(), ConsoleColor::Blue);
    Console::Write("text");
    // Clear fills every cell with the current colours; yellow on blue gives 0x1E, the same as
    // foreground 14 on background 1 above, and the cursor goes to (0,0).
    Console::Clear();
    EXPECT_EQ(Row(screen, 0), "");
    EXPECT_EQ(screen.At(0, 0).Attribute, 0x1E);
    EXPECT_EQ(screen.At(79, 24).Attribute, 0x1E);
    EXPECT_EQ(display.cursors.back(), std::make_pair(0, 0));
}

TEST_F(ConsoleTest, ReadLineUntilTheKeysRunOut)
{
    keys.Type("dir");
    keys.Add(KeyCode::Enter);
    auto first = Console::ReadLine();
    ASSERT_FALSE(first.IsError());
    EXPECT_EQ(ToStd(first.Value()), "dir");
    // No keys are left, so the second read fails.
    auto second = Console::ReadLine();
    ASSERT_TRUE(second.IsError());
    EXPECT_EQ(ToStd(second.GetError().Message()), "End of input.");
}

TEST_F(ConsoleTest, BeepPlaysEightHundredHertzForTwoHundredMilliseconds)
{
    Console::Beep();
    ASSERT_EQ(beeper.tones.size(), 1u);
    // One tone of 800 Hz for 200 ms, the same as the menu's beep in the kernel tests.
    EXPECT_EQ(beeper.tones[0], std::make_pair(800u, 200u));
}

}
