#pragma once
// The 80x25 text screen as cells (character + attribute), with a cursor and
// the current colours. All console output goes through this model; the VGA
// driver only copies its cells to the screen, and the host tests read them.
#include "../../lib/String.h"

struct ScreenCell {
    char Character { ' ' };
    uint8_t Attribute { 0x07 };
};

class TextScreen {
public:
    static constexpr int Columns = 80;
    static constexpr int Rows = 25;

    TextScreen();

    // CR: column 0 of the row. LF: column 0 of the next row. Other
    // characters are placed at the cursor, which wraps at column 80; past
    // the last row the screen scrolls up by one row. Write takes UTF-8 text
    // and puts '?' for each character outside ASCII and for each byte of a
    // malformed sequence; PutCharacter puts the byte as it is.
    void Write(StringView text);
    void PutCharacter(char c);
    // Blanks in the current colours; cursor to (0, 0).
    void Clear();

    // Colours 0..15. The attribute uses the background's low three bits:
    // a background of 8 to 15 shows as 0 to 7 and never blinks.
    void SetForeground(uint8_t color) { m_foreground = color & 0x0F; }
    void SetBackground(uint8_t color) { m_background = color & 0x0F; }
    uint8_t Foreground() const { return m_foreground; }
    uint8_t Background() const { return m_background; }
    uint8_t CurrentAttribute() const { return uint8_t(((m_background & 0x07) << 4) | m_foreground); }

    int CursorColumn() const { return m_column; }
    int CursorRow() const { return m_row; }
    void SetCursor(int column, int row);

    const ScreenCell& At(int column, int row) const { return m_cells[row * Columns + column]; }
    const ScreenCell* Cells() const { return m_cells; }
    // Puts one cell without moving the cursor (the line editor redraws).
    void SetCell(int column, int row, char c);

    // How many times the screen has scrolled since construction; the line
    // editor uses it to follow its line when the screen moves.
    uint32_t ScrollCount() const { return m_scrollCount; }

    // Called with the top row just before it scrolls off (host tests keep a
    // transcript of everything written).
    using ScrollObserver = void (*)(void* context, const ScreenCell* row);
    void SetScrollObserver(ScrollObserver observer, void* context)
    {
        m_scrollObserver = observer;
        m_scrollContext = context;
    }

    // Host helpers: a row's characters, trailing blanks removed.
    String RowText(int row) const;

private:
    void NewLine();
    void ScrollUp();

    ScreenCell m_cells[Columns * Rows];
    int m_column { 0 };
    int m_row { 0 };
    uint8_t m_foreground { 15 };
    uint8_t m_background { 0 };
    uint32_t m_scrollCount { 0 };
    ScrollObserver m_scrollObserver { nullptr };
    void* m_scrollContext { nullptr };
};
