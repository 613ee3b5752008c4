/*
 * Checks the scancode decoder by feeding it byte sequences and comparing a spelled-out string of
 * the keys it returns. Decode builds a fresh decoder for each sequence, so modifier and lock state
 * never carries from one case into the next. A table of named cases covers shifts, caps and num
 * lock, prefixed keys, the keypad, and bytes that must yield nothing. A second test runs all 26
 * letter codes plain and then again after a shift press.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/drivers/ScancodeDecoder.h"

namespace {

// Feeds the bytes to a fresh decoder and spells out the keys it produced:
// characters as themselves, other keys in angle brackets.
std::string Decode(const std::vector<uint8_t>& bytes)
{
    // A new decoder per call keeps shift, caps lock and num lock state local to one byte sequence;
    // sharing one would let a modifier held at the end of one case change the output of the next.
    ScancodeDecoder decoder;
    std::string keys;
    for (uint8_t byte : bytes) {
        // Feed gives an empty result for bytes that only change state or are dropped, such as
        // prefixes, releases and modifier presses, so those bytes add nothing to the string.
        auto key = decoder.Feed(byte);
        if (!key)
            continue;
        switch (key->Code) {
        case KeyCode::Character:
            keys += key->Character;
            break;
        case KeyCode::Enter:
            keys += "<Enter>";
            break;
        case KeyCode::Backspace:
            keys += "<Backspace>";
            break;
        case KeyCode::Delete:
            keys += "<Delete>";
            break;
        case KeyCode::Left:
            keys += "<Left>";
            break;
        case KeyCode::Right:
            keys += "<Right>";
            break;
        case KeyCode::Home:
            keys += "<Home>";
            break;
        case KeyCode::End:
            keys += "<End>";
            break;
        // Any key code this switch does not name is written as <?>, so an unexpected key makes the
        // comparison fail visibly instead of vanishing from the output.
        default:
            keys += "<?>";
            break;
        }
    }
    return keys;
}

// One named row of the table: the bytes fed in, and the exact string Decode must produce from
// them.
struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string keys;
};

TEST(ScancodeDecoder, Sequences)
{
    // Order inside each byte list matters: a modifier press affects only the bytes after it, up to
    // its release, as in the left shift case, where the same letter code gives "A" and then "a".
    const Case cases[] = {
        { "letters", { 0x10, 0x90, 0x1E, 0x9E, 0x2C, 0xAC, 0x32 }, "qazm" },
        { "digits", { 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B }, "1234567890" },
        { "shifted digits", { 0x2A, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B }, "!@#$%^&*()" },
        { "symbols", { 0x29, 0x0C, 0x0D, 0x1A, 0x1B, 0x2B, 0x27, 0x28, 0x33, 0x34, 0x35, 0x39 }, "`-=[]\\;',./ " },
        { "shifted symbols", { 0x36, 0x29, 0x0C, 0x0D, 0x1A, 0x1B, 0x2B, 0x27, 0x28, 0x33, 0x34, 0x35, 0x39 }, "~_+{}|:\"<>? " },
        { "left shift until released", { 0x2A, 0x1E, 0xAA, 0x1E }, "Aa" },
        { "right shift until released", { 0x36, 0x1E, 0xB6, 0x1E }, "Aa" },
        { "one shift released, the other held", { 0x2A, 0x36, 0xAA, 0x1E, 0xB6, 0x1E }, "Aa" },
        { "caps lock changes letters only", { 0x3A, 0xBA, 0x1E, 0x02, 0x1A }, "A1[" },
        { "shift with caps lock gives lower case", { 0x3A, 0xBA, 0x2A, 0x1E, 0x02, 0xAA, 0x1E }, "a!A" },
        { "caps lock twice", { 0x3A, 0xBA, 0x3A, 0xBA, 0x1E }, "a" },
        { "held caps lock toggles once", { 0x3A, 0x3A, 0x3A, 0xBA, 0x1E }, "A" },
        { "enter and backspace", { 0x1C, 0x9C, 0x0E, 0x8E }, "<Enter><Backspace>" },
        { "keypad enter", { 0xE0, 0x1C, 0xE0, 0x9C }, "<Enter>" },
        { "editing keys", { 0xE0, 0x4B, 0xE0, 0x4D, 0xE0, 0x47, 0xE0, 0x4F, 0xE0, 0x53 }, "<Left><Right><Home><End><Delete>" },
        { "extended break codes give nothing", { 0xE0, 0xCB, 0xE0, 0xD3, 0x1E }, "a" },
        { "up, down, insert, page keys give nothing", { 0xE0, 0x48, 0xE0, 0x50, 0xE0, 0x52, 0xE0, 0x49, 0xE0, 0x51 }, "" },
        { "fake shifts around an editing key", { 0xE0, 0x2A, 0xE0, 0x4B, 0xE0, 0xCB, 0xE0, 0xAA, 0x1E }, "<Left>a" },
        { "fake shift release keeps a held shift", { 0x2A, 0xE0, 0xAA, 0xE0, 0x4D, 0xE0, 0xCD, 0xE0, 0x2A, 0x1E }, "<Right>A" },
        { "pause sequence is skipped whole", { 0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0x1E, 0x47 }, "a<Home>" },
        { "tab, escape and function keys give nothing", { 0x0F, 0x01, 0x3B, 0x58, 0x1E }, "a" },
        { "ctrl silences printable keys while held", { 0x1D, 0x1E, 0xE0, 0x4B, 0x9D, 0x1E }, "<Left>a" },
        { "right alt silences printable keys while held", { 0xE0, 0x38, 0x1E, 0xE0, 0xB8, 0x1E }, "a" },
        { "keypad without num lock", { 0x47, 0x4B, 0x4D, 0x4F, 0x53, 0x48, 0x4C, 0x50, 0x52 }, "<Home><Left><Right><End><Delete>" },
        { "keypad with num lock", { 0x45, 0xC5, 0x47, 0x48, 0x49, 0x4B, 0x4C, 0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53 }, "7894561230." },
        { "keypad operators", { 0x37, 0x4A, 0x4E, 0xE0, 0x35 }, "*-+/" },
        { "print screen gives nothing", { 0xE0, 0x2A, 0xE0, 0x37, 0xE0, 0xB7, 0xE0, 0xAA }, "" },
        { "controller replies are not keys", { 0xFA, 0xFE, 0x1E }, "a" },
    };
    // All cases share one test, so each failure carries its case name to show which sequence
    // broke.
    for (const auto& c : cases)
        EXPECT_EQ(Decode(c.bytes), c.keys) << c.name;
}

TEST(ScancodeDecoder, EveryLetterWithAndWithoutShift)
{
    // The codes are listed in the alphabetical order of the letters they produce, which lets the
    // expected string be written as a to z twice.
    const std::vector<uint8_t> letterCodes {
        0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
        0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
    };
    std::vector<uint8_t> bytes = letterCodes;
    // This shift press is never released, so it stays held for the whole second run: 26 lower-case
    // letters, then 26 upper-case ones, 52 characters in all.
    bytes.push_back(0x2A);
    bytes.insert(bytes.end(), letterCodes.begin(), letterCodes.end());
    EXPECT_EQ(Decode(bytes), "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

}
