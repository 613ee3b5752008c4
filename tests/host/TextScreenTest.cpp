/*
 * Checks TextScreen, an 80-column by 25-row grid of cells that each hold a character and a colour
 * attribute, against the output rules the console relies on. Each test builds a fresh screen,
 * drives it only through Write, SetCursor, the colour setters and Clear, then reads back cell
 * contents, row text, cursor position and scroll count. The tests cover line ends, wrapping on the
 * 80th character, scrolling with a per-row observer, colour-to-attribute packing, and showing each
 * non-ASCII character or malformed UTF-8 byte as one '?'.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/console/TextScreen.h"

namespace {

// Copies RowText into a std::string so that EXPECT_EQ can compare it with literals and print it on
// failure; blank rows come back as "" and "Xbc" has no padding, so row text carries no trailing
// blanks.
std::string Row(const TextScreen& screen, int row)
{
    String text = screen.RowText(row);
    return std::string(text.Characters(), text.Length());
}

// ASSERT_EQ returns from this helper at the first wrong column, so a bad row reports one failure
// instead of eighty.
void ExpectRowAttribute(const TextScreen& screen, int row, uint8_t attribute)
{
    for (int column = 0; column < TextScreen::Columns; ++column)
        ASSERT_EQ(screen.At(column, row).Attribute, attribute) << "column " << column << " row " << row;
}

TEST(TextScreen, StartsBlankWhiteOnBlackAtTopLeft)
{
    TextScreen screen;
    // White on black, which packs into attribute 0x0F for every cell checked below.
    EXPECT_EQ(screen.Foreground(), 15);
    EXPECT_EQ(screen.Background(), 0);
    EXPECT_EQ(screen.CursorColumn(), 0);
    EXPECT_EQ(screen.CursorRow(), 0);
    for (int row = 0; row < TextScreen::Rows; ++row) {
        EXPECT_EQ(Row(screen, row), "");
        ExpectRowAttribute(screen, row, 0x0F);
    }
}

TEST(TextScreen, CarriageReturnAndLineFeed)
{
    TextScreen screen;
    // Trace: "abc", then CR returns to column 0 and X overwrites a; LF alone also starts the next
    // row at column 0, since row 1 reads "de" and not " de"; CR LF then moves down just one row.
    screen.Write("abc\rX\nde\r\nf");
    EXPECT_EQ(Row(screen, 0), "Xbc");
    EXPECT_EQ(Row(screen, 1), "de");
    EXPECT_EQ(Row(screen, 2), "f");
    EXPECT_EQ(screen.CursorColumn(), 1);
    EXPECT_EQ(screen.CursorRow(), 2);
}

TEST(TextScreen, WrapsWhenTheEightiethCharacterIsWritten)
{
    TextScreen screen;
    // With 79 cells used, the cursor waits on column 79 of row 0; writing the 80th character moves
    // it to the next row straight away instead of deferring the wrap.
    screen.Write(String::Repeated('a', 79));
    EXPECT_EQ(screen.CursorColumn(), 79);
    EXPECT_EQ(screen.CursorRow(), 0);

    screen.Write("b");
    EXPECT_EQ(screen.CursorColumn(), 0);
    EXPECT_EQ(screen.CursorRow(), 1);

    // A full row followed by a line end leaves an empty row.
    screen.Write("\r\nnext");
    EXPECT_EQ(Row(screen, 0), std::string(79, 'a') + "b");
    EXPECT_EQ(Row(screen, 1), "");
    EXPECT_EQ(Row(screen, 2), "next");
}

TEST(TextScreen, LongTextContinuesOnTheNextRow)
{
    TextScreen screen;
    screen.Write("> ");
    screen.Write(String::Repeated('x', 100));
    // The two prompt characters plus 78 x's fill the 80 columns; the other 22 x's continue on row
    // 1, leaving the cursor at column 22.
    EXPECT_EQ(Row(screen, 0), "> " + std::string(78, 'x'));
    EXPECT_EQ(Row(screen, 1), std::string(22, 'x'));
    EXPECT_EQ(screen.CursorColumn(), 22);
    EXPECT_EQ(screen.CursorRow(), 1);
}

TEST(TextScreen, ScrollsPastTheLastRowWithTheNewRowInCurrentColours)
{
    TextScreen screen;
    // Twenty-five lines with 24 line breaks between them fill rows 0 to 24 without scrolling.
    for (int i = 0; i < TextScreen::Rows; ++i) {
        if (i > 0)
            screen.Write("\r\n");
        screen.Write(String("line ") + String::Number(i));
    }
    EXPECT_EQ(screen.ScrollCount(), 0u);
    EXPECT_EQ(screen.CursorRow(), 24);

    screen.SetBackground(1);
    screen.SetForeground(14);
    // A line end on the last row scrolls once; the new bottom row takes the current colours
    // (background 1 and foreground 14 give 0x1E), while the rows that moved up keep 0x0F.
    screen.Write("\r\n");

    EXPECT_EQ(screen.ScrollCount(), 1u);
    EXPECT_EQ(screen.CursorRow(), 24);
    EXPECT_EQ(screen.CursorColumn(), 0);
    EXPECT_EQ(Row(screen, 0), "line 1");
    EXPECT_EQ(Row(screen, 23), "line 24");
    EXPECT_EQ(Row(screen, 24), "");
    ExpectRowAttribute(screen, 22, 0x0F);
    ExpectRowAttribute(screen, 23, 0x0F);
    ExpectRowAttribute(screen, 24, 0x1E);
}

TEST(TextScreen, WritingTheLastCellScrollsAtOnce)
{
    TextScreen screen;
    // The last cell is column 79 of row 24; writing it wraps past the bottom, so the screen
    // scrolls at once and the 'z' moves up to row 23.
    screen.SetCursor(79, 24);
    screen.Write("z");
    EXPECT_EQ(screen.ScrollCount(), 1u);
    EXPECT_EQ(screen.At(79, 23).Character, 'z');
    EXPECT_EQ(screen.CursorColumn(), 0);
    EXPECT_EQ(screen.CursorRow(), 24);
}

TEST(TextScreen, ScrollObserverSeesEachRowBeforeItLeaves)
{
    TextScreen screen;
    std::vector<std::string> gone;
    // The lambda captures nothing, so it converts to a plain function pointer; the vector travels
    // as the untyped context, and the row arrives as Columns cells whose trailing spaces are
    // trimmed.
    screen.SetScrollObserver(
        [](void* context, const ScreenCell* row) {
            std::string text;
            for (int column = 0; column < TextScreen::Columns; ++column)
                text += row[column].Character;
            text.erase(text.find_last_not_of(' ') + 1);
            static_cast<std::vector<std::string>*>(context)->push_back(text);
        },
        &gone);
    for (int i = 0; i < 27; ++i)
        screen.Write(String("row ") + String::Number(i) + "\r\n");
    EXPECT_EQ(gone, (std::vector<std::string> { "row 0", "row 1", "row 2" }));
    EXPECT_EQ(Row(screen, 0), "row 3");
}

TEST(TextScreen, ClearFillsWithBlanksInCurrentColours)
{
    TextScreen screen;
    screen.Write("some text\r\nmore");
    screen.SetForeground(2);
    screen.SetBackground(4);
    screen.Clear();
    EXPECT_EQ(screen.CursorColumn(), 0);
    EXPECT_EQ(screen.CursorRow(), 0);
    for (int row = 0; row < TextScreen::Rows; ++row) {
        EXPECT_EQ(Row(screen, row), "");
        ExpectRowAttribute(screen, row, 0x42);
    }
}

TEST(TextScreen, AttributeFromColours)
{
    struct Case {
        uint8_t foreground;
        uint8_t background;
        uint8_t attribute;
    };
    // Expected attribute is background masked to its low three bits, shifted left four, OR
    // foreground: 7 on 9 gives 1<<4|7 = 0x17, 0 on 15 gives 0x70, 12 on 8 gives 0x0C.
    const Case cases[] = {
        { 15, 0, 0x0F },
        { 14, 1, 0x1E },
        { 7, 9, 0x17 },   // bright backgrounds lose their bright bit, never blink
        { 0, 15, 0x70 },
        { 12, 8, 0x0C },
    };
    for (const auto& c : cases) {
        TextScreen screen;
        screen.SetForeground(c.foreground);
        screen.SetBackground(c.background);
        screen.Write("A");
        EXPECT_EQ(screen.CurrentAttribute(), c.attribute) << int(c.foreground) << "/" << int(c.background);
        EXPECT_EQ(screen.At(0, 0).Attribute, c.attribute) << int(c.foreground) << "/" << int(c.background);
        // Background still returns the value as set (9, not 1); only the packed attribute drops
        // the bright bit.
        EXPECT_EQ(screen.Background(), c.background);
    }
}

TEST(TextScreen, ColourChangesAffectOnlyLaterOutput)
{
    TextScreen screen;
    screen.Write("a");
    screen.SetForeground(12);
    screen.Write("b");
    EXPECT_EQ(screen.At(0, 0).Attribute, 0x0F);
    // 'b' takes the new foreground 12 (0x0C), 'a' keeps 0x0F, and column 2 was never written and
    // stays at the default.
    EXPECT_EQ(screen.At(1, 0).Attribute, 0x0C);
    EXPECT_EQ(screen.At(2, 0).Attribute, 0x0F);
}

// Texts are UTF-8 and the screen shows ASCII only: each other character is
// one '?' in one cell, and so is each byte of a malformed sequence, so that
// the cursor moves by what the screen shows.
TEST(TextScreen, CharactersOutsideAsciiShowAsOneQuestionMarkEach)
{
    struct Case {
        const char* Name;
        std::string Text;
        std::string Shown;
    };
    const Case cases[] = {
        { "two-byte characters", "\xC3\x9Cn\xC3\xAF" "code", "?n?code" },
        { "three bytes", "\xE2\x82\xAC" "5", "?5" },
        { "four bytes", "a\xF0\x9F\x98\x80" "b", "a?b" },
        { "the last characters of Unicode's ranges", "\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "???" },
        { "a lone continuation byte", "a\x80" "b", "a?b" },
        { "bytes that never start a sequence", "\xFF\xFE\xF8", "???" },
        { "a lead byte before ASCII", "\xC3" "A", "?A" },
        { "a sequence cut short at the end", "ab\xE2\x82", "ab??" },
        { "a sequence cut short by the next one", "\xE2\x82\xC3\xA9", "???" },
        { "an overlong form", "\xC0\xAF\xE0\x80\xAF", "?????" },
        { "a surrogate", "\xED\xA0\x80", "???" },
        { "past U+10FFFF", "\xF4\x90\x80\x80", "????" },
        { "control characters stay as they are", "a\tb\bc", "a\tb\bc" },
    };
    for (const auto& c : cases) {
        TextScreen screen;
        // The cursor column must equal the length of the shown text, so each '?' takes exactly one
        // cell.
        screen.Write(StringView(c.Text.data(), c.Text.size()));
        EXPECT_EQ(Row(screen, 0), c.Shown) << c.Name;
        EXPECT_EQ(screen.CursorColumn(), int(c.Shown.size())) << c.Name;
    }
}

// Each write is a text of its own: a sequence split between two writes is
// two malformed bytes.
TEST(TextScreen, ASequenceSplitBetweenTwoWritesIsTwoBadBytes)
{
    TextScreen screen;
    // The first sequence is complete and shows as a single '?'; the lead byte at the end of this
    // write has no continuation yet, so it shows as its own '?'.
    screen.Write("\xC3\xA9\r\nx\xC3");
    screen.Write("\xA9");
    EXPECT_EQ(Row(screen, 0), "?");
    EXPECT_EQ(Row(screen, 1), "x??");
}

TEST(TextScreen, SetCursorStaysOnTheScreen)
{
    TextScreen screen;
    // Each coordinate is clamped to the grid: columns 0 to 79, rows 0 to 24.
    screen.SetCursor(200, -3);
    EXPECT_EQ(screen.CursorColumn(), 79);
    EXPECT_EQ(screen.CursorRow(), 0);
    screen.SetCursor(-1, 99);
    EXPECT_EQ(screen.CursorColumn(), 0);
    EXPECT_EQ(screen.CursorRow(), 24);
}

}
