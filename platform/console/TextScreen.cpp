/*
 * Holds the 80x25 cell array, the cursor and the current colours. Every character goes through
 * PutCharacter, which handles CR and LF, stores the cell with the current attribute and wraps at
 * the last column. NewLine moves down a row, or on the last row calls ScrollUp, which shows the
 * observer the top row, moves the rest up, blanks the bottom row and counts the scroll.
 */
#include "TextScreen.h"
#include "../../lib/Utf8.h"

TextScreen::TextScreen()
{
    Clear();
}

void TextScreen::Write(StringView text)
{
    // The screen shows ASCII only: any other character takes one cell with
    // '?', and so does each byte of a malformed sequence.
    size_t position = 0;
    while (position < text.Length()) {
        // Next decodes one character and advances position past the bytes it used.
        uint32_t c = Utf8::Next(text, position);
        PutCharacter(c < 0x80 ? char(c) : '?');
    }
}

void TextScreen::PutCharacter(char c)
{
    if (c == '\r') {
        m_column = 0;
        return;
    }
    if (c == '\n') {
        NewLine();
        return;
    }
    ScreenCell& cell = m_cells[m_row * Columns + m_column];
    cell.Character = c;
    cell.Attribute = CurrentAttribute();
    // Filling column 79 wraps at once, so writing the last cell of row 24 scrolls the screen.
    if (++m_column == Columns)
        NewLine();
}

void TextScreen::Clear()
{
    // Cleared cells take the current colours, so a new background fills the whole screen.
    ScreenCell blank { ' ', CurrentAttribute() };
    for (auto& cell : m_cells)
        cell = blank;
    m_column = 0;
    m_row = 0;
}

void TextScreen::SetCursor(int column, int row)
{
    // Out-of-range positions are clamped, not refused: (90, -1) becomes (79, 0).
    m_column = Min(Max(column, 0), Columns - 1);
    m_row = Min(Max(row, 0), Rows - 1);
}

void TextScreen::SetCell(int column, int row, char c)
{
    if (column < 0 || column >= Columns || row < 0 || row >= Rows)
        return;
    m_cells[row * Columns + column] = { c, CurrentAttribute() };
}

String TextScreen::RowText(int row) const
{
    if (row < 0 || row >= Rows)
        return {};
    const ScreenCell* cells = &m_cells[row * Columns];
    size_t length = Columns;
    // Trailing blanks are trimmed; an all-blank row gives an empty string.
    while (length > 0 && cells[length - 1].Character == ' ')
        --length;
    String text;
    for (size_t i = 0; i < length; ++i)
        text.Append(cells[i].Character);
    return text;
}

void TextScreen::NewLine()
{
    m_column = 0;
    if (m_row + 1 < Rows) {
        ++m_row;
        return;
    }
    ScrollUp();
}

void TextScreen::ScrollUp()
{
    // The observer runs before the move, while the top row still holds its text.
    if (m_scrollObserver)
        m_scrollObserver(m_scrollContext, m_cells);
    Lib::MoveBytes(m_cells, m_cells + Columns, sizeof(ScreenCell) * Columns * (Rows - 1));
    ScreenCell blank { ' ', CurrentAttribute() };
    for (int column = 0; column < Columns; ++column)
        m_cells[(Rows - 1) * Columns + column] = blank;
    // The line editor compares this count with the one it recorded to follow its line.
    ++m_scrollCount;
}
