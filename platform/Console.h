#pragma once
// The text console the shell writes to and reads lines from: an 80x25 text
// screen with a cursor and current colours, a line editor over the keyboard,
// and the PC speaker's beep.
#include "../lib/Error.h"

enum class ConsoleColor : uint8_t {
    Black = 0,
    DarkBlue = 1,
    DarkGreen = 2,
    DarkCyan = 3,
    DarkRed = 4,
    DarkMagenta = 5,
    DarkYellow = 6,
    Gray = 7,
    DarkGray = 8,
    Blue = 9,
    Green = 10,
    Cyan = 11,
    Red = 12,
    Magenta = 13,
    Yellow = 14,
    White = 15,
};

class Console {
public:
    // Writes at the cursor in the current colours. CR moves to column 0 of
    // the row, LF to column 0 of the next row; text wraps at column 80 and
    // the screen scrolls past the last row. The text is UTF-8 and the screen
    // shows ASCII only: each other character is written as one '?', as is
    // each byte of a malformed sequence.
    static void Write(StringView text);
    static void WriteLine(StringView text);
    static void WriteLine();

    // Waits for one line ended with Enter, echoing and editing it; returns
    // it as typed, without the line end. A line holds at most 1,920
    // characters; each key past that is refused with a short click of the
    // speaker. Fails only when the key source has ended (the host build's
    // scripted keyboard).
    static ErrorOr<String> ReadLine();

    // Blanks in the current colours; cursor to the top left.
    static void Clear();

    static ConsoleColor ForegroundColor();
    static ConsoleColor BackgroundColor();
    static void SetForegroundColor(ConsoleColor color);
    static void SetBackgroundColor(ConsoleColor color);

    // 800 Hz for 200 ms; returns when the tone has ended.
    static void Beep();
};
