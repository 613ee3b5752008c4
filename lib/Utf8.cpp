/*
 * Decodes one UTF-8 character at a time by checking the lead byte, the continuation bytes and the
 * allowed range. Encoding writes a code point into one to four bytes with the matching lead bits.
 */
#include "Utf8.h"

namespace Utf8 {

uint32_t Next(StringView text, size_t& position)
{
    uint8_t lead = uint8_t(text[position]);
    if (lead < 0x80) {
        ++position;
        return lead;
    }
    size_t extra;
    uint32_t codePoint;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        codePoint = lead & 0x07;
    } else {
        ++position;
        return Invalid;
    }
    // Fewer than extra + 1 bytes remain from position, so the end of the text cuts the sequence
    // off.
    if (text.Length() - position <= extra) {
        ++position;
        return Invalid;
    }
    for (size_t k = 1; k <= extra; ++k) {
        uint8_t next = uint8_t(text[position + k]);
        if ((next & 0xC0) != 0x80) {
            ++position;
            return Invalid;
        }
        codePoint = codePoint << 6 | (next & 0x3F);
    }
    // The smallest code point each length may hold. For example, 0xC0 0x80 decodes to 0, which is
    // below 0x80, so it is rejected as an overlong form.
    static constexpr uint32_t smallest[] = { 0, 0x80, 0x800, 0x10000 };
    if (codePoint < smallest[extra] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        ++position;
        return Invalid;
    }
    position += extra + 1;
    return codePoint;
}

// Example: U+00E9 is below 0x800, giving 0xC0 | 0x03 = 0xC3 and 0x80 | 0x29 = 0xA9.
size_t Encode(uint32_t codePoint, char* out)
{
    if (codePoint < 0x80) {
        out[0] = char(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        out[0] = char(0xC0 | codePoint >> 6);
        out[1] = char(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000) {
        out[0] = char(0xE0 | codePoint >> 12);
        out[1] = char(0x80 | (codePoint >> 6 & 0x3F));
        out[2] = char(0x80 | (codePoint & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | codePoint >> 18);
    out[1] = char(0x80 | (codePoint >> 12 & 0x3F));
    out[2] = char(0x80 | (codePoint >> 6 & 0x3F));
    out[3] = char(0x80 | (codePoint & 0x3F));
    return 4;
}

}
