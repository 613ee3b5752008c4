#pragma once
// Turns PS/2 scan code set 1 bytes (as the keyboard controller translates
// them) into keys for the US layout: Shift, Caps Lock, every printable ASCII
// key, Enter, Backspace and the editing keys.
//
// Caps Lock changes letters only, and Shift turns it back to lower case.
// Held Ctrl or Alt silences the printable keys (there are no control
// characters on this console); the editing keys still work. Tab, Escape,
// the function keys and Up/Down give nothing. Keypad: with Num Lock on
// (it starts off) the digits and '.'; with it off 7 is Home, 1 End, 4 Left,
// 6 Right and '.' Delete, the rest nothing. Keypad / * - + and Enter always
// work. The Pause key's E1 sequence is skipped whole.
#include "../../lib/Optional.h"
#include "../Services.h"

class ScancodeDecoder {
public:
    // Feeds one byte; returns a key when the byte completes a key press.
    Optional<Key> Feed(uint8_t scancode);

    bool CapsLock() const { return m_capsLock; }
    bool NumLock() const { return m_numLock; }

private:
    Optional<Key> Press(uint8_t code, bool extended);
    void Release(uint8_t code, bool extended);
    Optional<Key> Keypad(uint8_t code);

    bool m_extended { false };   // after 0xE0
    bool m_leftShift { false };
    bool m_rightShift { false };
    bool m_capsLock { false };
    bool m_control { false };
    bool m_alt { false };
    bool m_numLock { false };
    // Held lock keys repeat their make code; only the first press toggles.
    bool m_capsLockHeld { false };
    bool m_numLockHeld { false };
    uint8_t m_skipBytes { 0 }; // the rest of a 0xE1 sequence
};
