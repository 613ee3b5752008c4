/*
 * Edits one line of text in m_text while mirroring it on the TextScreen. ReadLine loops over keys;
 * Insert and Erase change the text at m_position, Redraw rewrites the screen from the changed
 * index, and MoveCursorTo turns a text index into a screen cell through OffsetOf. Screen positions
 * are reckoned from the line's start recorded when ReadLine begins, corrected by how often the
 * screen has scrolled since, so writes that scroll keep the cursor on the right cell. The display
 * is presented after each key.
 */
#include "LineEditor.h"

LineEditor::LineEditor(TextScreen& screen, KeySource& keys, Display* display, Speaker* speaker)
    : m_screen(screen)
    , m_keys(keys)
    , m_display(display)
    , m_speaker(speaker)
{
}

ErrorOr<String> LineEditor::ReadLine()
{
    m_text.Clear();
    m_position = 0;
    // The line's start as a flat cell offset: cursor at row 3, column 10 gives 3 * 80 + 10 = 250.
    m_startOffset = long(m_screen.CursorRow()) * TextScreen::Columns + m_screen.CursorColumn();
    // The baseline that OffsetOf subtracts from, to learn how many rows the line has moved up.
    m_startScrollCount = m_screen.ScrollCount();
    Present();

    for (;;) {
        Key key = m_keys.ReadKey();
        switch (key.Code) {
        case KeyCode::Character:
            Insert(key.Character);
            break;
        case KeyCode::Backspace:
            if (m_position > 0) {
                // The cursor steps back first, so the character to its left is removed.
                --m_position;
                Erase(m_position);
            }
            break;
        case KeyCode::Delete:
            if (m_position < m_text.Size())
                Erase(m_position);
            break;
        case KeyCode::Left:
            if (m_position > 0)
                MoveCursorTo(m_position - 1);
            break;
        case KeyCode::Right:
            if (m_position < m_text.Size())
                MoveCursorTo(m_position + 1);
            break;
        case KeyCode::Home:
            MoveCursorTo(0);
            break;
        case KeyCode::End:
            MoveCursorTo(m_text.Size());
            break;
        case KeyCode::Enter: {
            // The cursor goes to the line's end first so the CR and LF land after the whole text,
            // not inside it.
            MoveCursorTo(m_text.Size());
            m_screen.PutCharacter('\r');
            m_screen.PutCharacter('\n');
            Present();
            return String(m_text.Data(), m_text.Size());
        }
        case KeyCode::EndOfInput:
            Present();
            return Error::WithMessage("End of input.");
        case KeyCode::None:
            break;
        }
        Present();
    }
}

void LineEditor::Insert(char c)
{
    // Only printable ASCII 0x20..0x7E is taken; other bytes are ignored silently.
    if (c < ' ' || c > '~')
        return;
    if (m_text.Size() >= MaxLength) {
        if (m_speaker)
            m_speaker->Tone(RefusedKeyHz, RefusedKeyMs);
        return;
    }
    m_text.Insert(m_position, c);
    // The line grew, so nothing is left to blank; Redraw leaves the cursor at the line's end.
    Redraw(m_position, 0);
    // Moves the cursor back to just after the new character.
    MoveCursorTo(m_position + 1);
}

void LineEditor::Erase(size_t index)
{
    m_text.Remove(index);
    // One blank covers the cell that held the old last character.
    Redraw(index, 1);
    MoveCursorTo(index);
}

void LineEditor::Redraw(size_t index, size_t blanks)
{
    // Writing through the screen wraps and scrolls exactly as output does;
    // the cell just past the line's end always stays on the screen.
    MoveCursorTo(index);
    for (size_t i = index; i < m_text.Size(); ++i)
        m_screen.PutCharacter(m_text[i]);
    for (size_t i = 0; i < blanks; ++i)
        m_screen.PutCharacter(' ');
}

void LineEditor::MoveCursorTo(size_t index)
{
    m_position = index;
    // A start that has scrolled off the top gives a negative offset, which is clamped to the
    // top-left cell.
    long offset = Max(OffsetOf(index), 0L);
    m_screen.SetCursor(int(offset % TextScreen::Columns), int(offset / TextScreen::Columns));
}

long LineEditor::OffsetOf(size_t index) const
{
    long scrolled = long(m_screen.ScrollCount() - m_startScrollCount);
    // Start 1930, two scrolls since, index 5: 1930 - 160 + 5 = 1775, which is row 22, column 15.
    return m_startOffset - scrolled * TextScreen::Columns + long(index);
}

void LineEditor::Present()
{
    if (m_display)
        m_display->Present(m_screen);
}
