#pragma once
// Reads one line from the keyboard and edits it in place on the text screen.
// The line is echoed at the cursor and may wrap over several rows; when the
// screen scrolls under it, the editor follows its start through the screen's
// scroll count, so editing keeps working on a line that has moved up.
#include "../../lib/Error.h"
#include "../../lib/Vector.h"
#include "../Services.h"
#include "TextScreen.h"

class LineEditor {
public:
    // The longest line: 24 full rows, so that the line's start stays on the
    // screen however far typing scrolls it. Each character typed past it is
    // refused with a click of the speaker, so that no key is lost unheard,
    // and the line and the screen stay as they are.
    static constexpr size_t MaxLength = (TextScreen::Rows - 1) * TextScreen::Columns;
    static constexpr uint32_t RefusedKeyHz = 1000;
    static constexpr uint32_t RefusedKeyMs = 5;

    // The display and the speaker may be null; the display is shown after
    // every key.
    LineEditor(TextScreen& screen, KeySource& keys, Display* display, Speaker* speaker);

    // Until Enter: returns the text as typed and leaves the cursor at column
    // 0 of the next row. Fails with "End of input." when the keys run out.
    ErrorOr<String> ReadLine();

private:
    void Insert(char c);
    void Erase(size_t index);
    // Rewrites the line from `index` to its end, then `blanks` blanks where
    // the line used to be longer; leaves the cursor just past what it wrote.
    void Redraw(size_t index, size_t blanks);
    void MoveCursorTo(size_t index);
    // The screen offset (row * Columns + column) of the line's `index`th
    // character, as the screen stands now.
    long OffsetOf(size_t index) const;
    void Present();

    TextScreen& m_screen;
    KeySource& m_keys;
    Display* m_display;
    Speaker* m_speaker;
    Vector<char> m_text;
    size_t m_position { 0 };
    long m_startOffset { 0 };
    uint32_t m_startScrollCount { 0 };
};
