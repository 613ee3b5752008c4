#pragma once
// Turns PS/2 scan code set 1 bytes (as the keyboard controller translates
// them) into keys for the US layout: Shift, Caps Lock, every printable ASCII
// key, Enter, Backspace and the editing keys.
#include "../../lib/Optional.h"
#include "../Services.h"

class ScancodeDecoder {
public:
    // Feeds one byte; returns a key when the byte completes a key press.
    Optional<Key> Feed(uint8_t scancode);

private:
    bool m_extended { false };   // after 0xE0
    bool m_leftShift { false };
    bool m_rightShift { false };
    bool m_capsLock { false };
    bool m_control { false };
    bool m_alt { false };
};
