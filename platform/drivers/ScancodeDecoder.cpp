/*
 * Feed handles the prefix bytes (0xE0 sets a one-byte extended flag, 0xE1 starts a skip) and
 * splits the rest into make and break codes for Press and Release. Press updates modifier and lock
 * state or maps the code through the tables, Keypad and NavigationKey; Release only clears
 * modifier and held-lock state. All state lives in the decoder's flags, so bytes must be fed in
 * arrival order.
 */
#include "ScancodeDecoder.h"

namespace {

constexpr uint8_t Extended = 0xE0;
constexpr uint8_t Pause = 0xE1;
constexpr uint8_t ReleaseBit = 0x80;

constexpr uint8_t BackspaceKey = 0x0E;
constexpr uint8_t EnterKey = 0x1C;
constexpr uint8_t ControlKey = 0x1D;
constexpr uint8_t LeftShiftKey = 0x2A;
constexpr uint8_t RightShiftKey = 0x36;
constexpr uint8_t AltKey = 0x38;
constexpr uint8_t CapsLockKey = 0x3A;
constexpr uint8_t NumLockKey = 0x45;
constexpr uint8_t KeypadSlashKey = 0x35; // after 0xE0

// Printable keys by make code, plain and with Shift; 0 where there is none.
// Codes 0x37, 0x4A and 0x4E are the keypad's *, - and +.
constexpr char s_plain[0x59] = {
    0, 0, '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '-', '=', 0, 0,
    'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p', '[', ']', 0, 0, 'a', 's',
    'd', 'f', 'g', 'h', 'j', 'k', 'l', ';', '\'', '`', 0, '\\', 'z', 'x', 'c', 'v',
    'b', 'n', 'm', ',', '.', '/', 0, '*', 0, ' ', 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '-', 0, 0, 0, '+', 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0,
};

constexpr char s_shifted[0x59] = {
    0, 0, '!', '@', '#', '$', '%', '^', '&', '*', '(', ')', '_', '+', 0, 0,
    'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P', '{', '}', 0, 0, 'A', 'S',
    'D', 'F', 'G', 'H', 'J', 'K', 'L', ':', '"', '~', 0, '|', 'Z', 'X', 'C', 'V',
    'B', 'N', 'M', '<', '>', '?', 0, '*', 0, ' ', 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '-', 0, 0, 0, '+', 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0,
};

Key CodeKey(KeyCode code) { return Key { code, 0 }; }
Key CharacterKey(char c) { return Key { KeyCode::Character, c }; }

// The editing keys, by the code that the extended keys and the keypad (with
// Num Lock off) share; nothing for the others.
Optional<Key> NavigationKey(uint8_t code)
{
    // Keypad 7, 4, 6, 1 and '.' use these codes, as do the E0-prefixed Home, Left, Right, End and
    // Delete; keypad 8, 2, 9, 3, 0 and 5 get nothing here.
    switch (code) {
    case 0x47:
        return CodeKey(KeyCode::Home);
    case 0x4B:
        return CodeKey(KeyCode::Left);
    case 0x4D:
        return CodeKey(KeyCode::Right);
    case 0x4F:
        return CodeKey(KeyCode::End);
    case 0x53:
        return CodeKey(KeyCode::Delete);
    default:
        return {};
    }
}

bool IsLetter(char c) { return c >= 'a' && c <= 'z'; }

}

Optional<Key> ScancodeDecoder::Feed(uint8_t scancode)
{
    // Each 0xE1 swallows itself and the next two bytes, and clears a pending 0xE0.
    if (m_skipBytes > 0) {
        --m_skipBytes;
        return {};
    }
    if (scancode == Pause) {
        m_skipBytes = 2;
        m_extended = false;
        return {};
    }
    if (scancode == Extended) {
        m_extended = true;
        return {};
    }

    bool extended = m_extended;
    m_extended = false;
    // Bit 7 marks a release: 0xAA is Left Shift (0x2A) let go.
    uint8_t code = scancode & ~ReleaseBit;
    if (scancode & ReleaseBit) {
        Release(code, extended);
        return {};
    }
    return Press(code, extended);
}

Optional<Key> ScancodeDecoder::Press(uint8_t code, bool extended)
{
    if (extended) {
        switch (code) {
        case EnterKey:
            return CodeKey(KeyCode::Enter);
        case ControlKey:
            m_control = true;
            return {};
        case AltKey:
            m_alt = true;
            return {};
        case KeypadSlashKey:
            // Keypad /, which Ctrl or Alt silence like the printable keys.
            return (m_control || m_alt) ? Optional<Key>() : CharacterKey('/');
        default:
            // Nothing for the rest, the fake shifts (E0 2A, E0 36) that
            // some keys send around themselves among them.
            return NavigationKey(code);
        }
    }

    switch (code) {
    case LeftShiftKey:
        m_leftShift = true;
        return {};
    case RightShiftKey:
        m_rightShift = true;
        return {};
    case ControlKey:
        m_control = true;
        return {};
    case AltKey:
        m_alt = true;
        return {};
    case CapsLockKey:
        if (!m_capsLockHeld)
            m_capsLock = !m_capsLock;
        m_capsLockHeld = true;
        return {};
    case NumLockKey:
        if (!m_numLockHeld)
            m_numLock = !m_numLock;
        m_numLockHeld = true;
        return {};
    case EnterKey:
        return CodeKey(KeyCode::Enter);
    case BackspaceKey:
        return CodeKey(KeyCode::Backspace);
    default:
        break;
    }

    // The keypad block 0x47 to 0x53 except 0x4A and 0x4E, which fall through to the tables as '-'
    // and '+'.
    if (code >= 0x47 && code <= 0x53 && code != 0x4A && code != 0x4E)
        return Keypad(code);

    // Codes past the table, and every printable key while Ctrl or Alt is held, give nothing.
    if (code >= sizeof(s_plain) || m_control || m_alt)
        return {};
    bool shift = m_leftShift || m_rightShift;
    char c = s_plain[code];
    if (c == 0)
        return {};
    // Caps Lock flips Shift for letters only: with both on, 'a' stays 'a'; '1' with Caps Lock
    // alone stays '1'.
    if (IsLetter(c) && m_capsLock)
        shift = !shift;
    return CharacterKey(shift ? s_shifted[code] : c);
}

void ScancodeDecoder::Release(uint8_t code, bool extended)
{
    switch (code) {
    case LeftShiftKey:
        // An extended Shift release (E0 AA, E0 B6) is a fake shift and leaves the real Shift state
        // alone.
        if (!extended)
            m_leftShift = false;
        break;
    case RightShiftKey:
        if (!extended)
            m_rightShift = false;
        break;
    case ControlKey:
        // Left and right Ctrl share one flag, as do both Alts, so releasing either key clears it.
        m_control = false;
        break;
    case AltKey:
        m_alt = false;
        break;
    case CapsLockKey:
        m_capsLockHeld = false;
        break;
    case NumLockKey:
        m_numLockHeld = false;
        break;
    default:
        break;
    }
}

Optional<Key> ScancodeDecoder::Keypad(uint8_t code)
{
    // 0x47..0x53 without 0x4A and 0x4E: 7 8 9 / 4 5 6 / 1 2 3 / 0 .
    static constexpr char digits[] = "789-456+1230.";
    // digits is indexed from 0x47: 0x4F gives index 8, '1', and 0x53 index 12, '.'.
    if (m_numLock)
        return (m_control || m_alt) ? Optional<Key>() : CharacterKey(digits[code - 0x47]);
    // With Num Lock off the keypad reuses the editing key mapping.
    return NavigationKey(code);
}
