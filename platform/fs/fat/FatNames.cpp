/*
 * Converts between FAT names and text. Long names go to UTF-16 with ToUtf16 and back with
 * FromUtf16. Short names are 11 blank-padded bytes, and bytes from 0x80 up are shown through the
 * code page 437 table. A new short name comes from MakeBasis, which derives an uppercase 8.3 basis
 * and a hashed fallback. MakeShortName then tries the basis and "~n" tails against a ShortNameSet,
 * an open-addressing hash set of names already taken. The comparison functions match text without
 * building a String.
 */
#include "FatNames.h"
#include "../../../lib/Utf8.h"

namespace FatNames {

namespace {

// Lowercase letters return false, so IsPlainShortName accepts only names already in uppercase;
// MakeBasis uppercases before asking.
bool IsShortNameCharacter(uint16_t c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '$': case '%': case '\'': case '-': case '_': case '@': case '~':
    case '`': case '!': case '(': case ')': case '{': case '}': case '^':
    case '#': case '&':
        return true;
    default:
        return false;
    }
}

bool IsForbiddenInLongName(uint8_t c)
{
    // Control characters are refused, while bytes from 0x80 up pass, so UTF-8 sequences are left
    // for ToUtf16 to judge.
    if (c < 0x20)
        return true;
    switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?':
    case '\\': case '|':
        return true;
    default:
        return false;
    }
}

char HexDigit(uint32_t value)
{
    return "0123456789ABCDEF"[value & 0xF];
}

// Code page 437, the IBM PC's own character set, for the bytes 0x80 to
// 0xFF of short names: what DOS and Windows write there in their United
// States setting, what Linux reads FAT short names as unless told
// otherwise, and what the VGA font draws.
constexpr uint16_t Cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The byte a short name holds at `index`: a first byte 0x05 stands for
// 0xE5, which would mark the entry as deleted.
uint8_t StoredByte(const ShortName& name, size_t index)
{
    uint8_t c = name.Bytes[index];
    return index == 0 && c == 0x05 ? 0xE5 : c;
}

// The length of a byte's character in UTF-8.
size_t ShownLength(uint8_t c)
{
    if (c < 0x80)
        return 1;
    return Cp437High[c - 0x80] < 0x800 ? 2 : 3;
}

// Writes base ("~" tail) into the 8 bytes of the name's base part.
void SetBase(ShortName& result, const char* base, size_t baseLength, StringView tail)
{
    // The tail always fits whole and the base is cut to make room: base "LONGNAME" with tail "~12"
    // keeps 5 characters, giving "LONGN~12".
    size_t keep = Min(baseLength, size_t(8) - tail.Length());
    for (size_t i = 0; i < 8; ++i)
        result.Bytes[i] = ' ';
    for (size_t i = 0; i < keep; ++i)
        result.Bytes[i] = uint8_t(base[i]);
    for (size_t i = 0; i < tail.Length(); ++i)
        result.Bytes[keep + i] = uint8_t(tail[i]);
}

}

bool ShortName::operator==(const ShortName& other) const
{
    return Lib::CompareBytes(Bytes, other.Bytes, 11) == 0;
}

bool ToUtf16(StringView text, Vector<uint16_t>& units)
{
    // Appends to whatever `units` already holds; on a false result, the units converted so far
    // stay in it.
    size_t position = 0;
    while (position < text.Length()) {
        uint32_t codePoint = Utf8::Next(text, position);
        if (codePoint == Utf8::Invalid)
            return false;
        // Code points above 0xFFFF become a surrogate pair: U+1F600 gives 0xD83D 0xDE00.
        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            units.Append(uint16_t(0xD800 + (codePoint >> 10)));
            units.Append(uint16_t(0xDC00 + (codePoint & 0x3FF)));
        } else {
            units.Append(uint16_t(codePoint));
        }
    }
    return true;
}

namespace {

// Hands each byte of the UTF-8 form to `put`; stops when it returns false.
template<typename Put>
bool EncodeUtf8(const uint16_t* units, size_t count, Put put)
{
    for (size_t i = 0; i < count; ++i) {
        uint32_t codePoint = units[i];
        // A high surrogate joins the low one right after it; any other surrogate, alone or out of
        // order, is written as '?'.
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
            codePoint = '?';
        }
        char bytes[4];
        size_t length = Utf8::Encode(codePoint, bytes);
        bool more = true;
        for (size_t k = 0; k < length && more; ++k)
            more = put(bytes[k]);
        if (!more)
            return false;
    }
    return true;
}

}

String FromUtf16(const uint16_t* units, size_t count)
{
    String text;
    EncodeUtf8(units, count, [&](char c) {
        text.Append(c);
        return true;
    });
    return text;
}

bool Utf16EqualsIgnoringAsciiCase(const uint16_t* units, size_t count, StringView text)
{
    // Each UTF-16 unit yields at least one UTF-8 byte, so a text shorter than `count` cannot
    // match.
    if (text.Length() < count)
        return false;
    size_t at = 0;
    // ASCII units are compared directly, as each is one byte of the text. From the first non-ASCII
    // unit on, the rest is encoded and compared byte by byte, with `at` then indexing the text.
    for (; at < count && units[at] < 0x80; ++at) {
        if (ToLowerAscii(char(units[at])) != ToLowerAscii(text[at]))
            return false;
    }
    bool same = EncodeUtf8(units + at, count - at, [&](char c) {
        if (at == text.Length() || ToLowerAscii(c) != ToLowerAscii(text[at]))
            return false;
        ++at;
        return true;
    });
    // The text must also end where the encoding ends, or a longer text would match.
    return same && at == text.Length();
}

ErrorOr<void> CheckName(StringView name)
{
    auto invalid = [&] { return Error::WithMessage("The name '" + String(name) + "' is not valid on a FAT volume."); };
    if (name.IsEmpty() || name == "." || name == "..")
        return invalid();
    for (char c : name) {
        if (IsForbiddenInLongName(uint8_t(c)))
            return invalid();
    }
    char last = name[name.Length() - 1];
    if (last == '.' || last == ' ')
        return invalid();
    Vector<uint16_t> units;
    if (!ToUtf16(name, units))
        return invalid();
    // The limit counts UTF-16 units, so a character outside the basic plane uses two.
    if (units.Size() > MaxLongNameUnits)
        return Error::WithMessage("The name '" + String(name) + "' is too long for a FAT volume.");
    return {};
}

uint8_t Checksum(const ShortName& name)
{
    uint8_t sum = 0;
    for (uint8_t byte : name.Bytes)
        sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + byte);
    return sum;
}

size_t WriteShortNameText(const ShortName& name, uint8_t caseFlags, char* text)
{
    size_t length = 0;
    auto append = [&](size_t from, size_t count, bool lower) {
        // Trailing blanks of each part are dropped; `text` needs room for MaxShortNameText
        // characters.
        while (count > 0 && name.Bytes[from + count - 1] == ' ')
            --count;
        for (size_t i = from; i < from + count; ++i) {
            uint8_t c = StoredByte(name, i);
            // Bytes below 0x80 are lowered when the case flag asks; higher bytes go through the
            // code page table to UTF-8 and keep their case.
            if (c < 0x80)
                text[length++] = lower ? ToLowerAscii(char(c)) : char(c);
            else
                length += Utf8::Encode(Cp437High[c - 0x80], text + length);
        }
    };
    append(0, 8, caseFlags & LowerCaseBase);
    // The dot is written only when the extension has a non-blank byte, so "README" with extension
    // "   " shows as "README".
    if (name.Bytes[8] != ' ' || name.Bytes[9] != ' ' || name.Bytes[10] != ' ') {
        text[length++] = '.';
        append(8, 3, caseFlags & LowerCaseExtension);
    }
    return length;
}

bool ShortNameTextEqualsIgnoringAsciiCase(const ShortName& name, StringView text)
{
    // Most names differ from the text in length, which is known before
    // anything is decoded.
    size_t baseLength = 8;
    while (baseLength > 0 && name.Bytes[baseLength - 1] == ' ')
        --baseLength;
    size_t extensionLength = 3;
    // Bytes[7 + extensionLength] is the last byte still counted in the extension part, which runs
    // from index 8 to 10.
    while (extensionLength > 0 && name.Bytes[7 + extensionLength] == ' ')
        --extensionLength;
    size_t asciiLength = baseLength + (extensionLength ? extensionLength + 1 : 0);
    // Nearly every short name is ASCII bytes alone, and then its length is
    // known without looking at each character.
    uint8_t highBits = name.Bytes[0] == 0x05 ? 0x80 : 0;
    // ORing all 11 bytes sets bit 7 if any byte is 0x80 or above; a leading 0x05 counts too,
    // because it is shown as 0xE5.
    for (size_t i = 0; i < 11; ++i)
        highBits |= name.Bytes[i];
    size_t length = asciiLength;
    if (highBits & 0x80) {
        // The length is the dot plus the UTF-8 length of each kept byte, 2 or 3 for a high byte,
        // so one high byte already makes it exceed asciiLength.
        length = extensionLength ? 1 : 0;
        for (size_t i = 0; i < baseLength; ++i)
            length += ShownLength(StoredByte(name, i));
        for (size_t i = 8; i < 8 + extensionLength; ++i)
            length += ShownLength(name.Bytes[i]);
    }
    if (length != text.Length())
        return false;
    // From the end: names in one directory tend to differ there.
    auto same = [](char c, char shown) { return ToLowerAscii(c) == ToLowerAscii(shown); };
    // Lengths differ only when some byte is high; then the name is rendered and compared in full.
    if (length != asciiLength) {
        char shown[MaxShortNameText];
        WriteShortNameText(name, 0, shown);
        for (size_t i = length; i-- > 0;) {
            if (!same(shown[i], text[i]))
                return false;
        }
        return true;
    }
    // Every byte is ASCII and stands for itself.
    for (size_t i = baseLength; i-- > 0;) {
        if (!same(char(name.Bytes[i]), text[i]))
            return false;
    }
    if (extensionLength) {
        if (text[baseLength] != '.')
            return false;
        for (size_t i = 0; i < extensionLength; ++i) {
            if (!same(char(name.Bytes[8 + i]), text[baseLength + 1 + i]))
                return false;
        }
    }
    return true;
}

String ShortNameText(const ShortName& name, uint8_t caseFlags)
{
    char text[MaxShortNameText];
    return String(text, WriteShortNameText(name, caseFlags, text));
}

bool IsPlainShortName(StringView name, ShortName& result)
{
    // The last dot splits base and extension, so "A.B.C" gives base "A.B", which fails because '.'
    // is not a short-name character.
    long dot = name.FindLast('.');
    StringView base = dot < 0 ? name : name.Substring(0, size_t(dot));
    StringView extension = dot < 0 ? StringView() : name.Substring(size_t(dot) + 1);
    // Examples: "README" passes; "README." fails for its empty extension and ".PROFILE" for its
    // empty base.
    if (base.IsEmpty() || base.Length() > 8 || extension.Length() > 3 || (dot >= 0 && extension.IsEmpty()))
        return false;
    for (char c : base) {
        if (!IsShortNameCharacter(uint8_t(c)))
            return false;
    }
    for (char c : extension) {
        if (!IsShortNameCharacter(uint8_t(c)))
            return false;
    }
    Lib::FillBytes(result.Bytes, ' ', 11);
    Lib::CopyBytes(result.Bytes, base.Characters(), base.Length());
    if (!extension.IsEmpty())
        Lib::CopyBytes(result.Bytes + 8, extension.Characters(), extension.Length());
    return true;
}

uint32_t ShortNameSet::Hash(const ShortName& name)
{
    uint32_t hash = 2166136261u;
    for (uint8_t byte : name.Bytes)
        hash = (hash ^ byte) * 16777619u;
    return hash;
}

void ShortNameSet::Grow()
{
    // Table sizes are powers of two from 64, so `& (size - 1)` replaces a modulus. Every name is
    // placed again from m_names, since slots depend on the size.
    size_t size = m_slots.IsEmpty() ? 64 : m_slots.Size() * 2;
    m_slots.Clear();
    m_slots.Resize(size);
    for (size_t i = 0; i < m_names.Size(); ++i) {
        size_t slot = Hash(m_names[i]) & (size - 1);
        while (m_slots[slot])
            slot = (slot + 1) & (size - 1);
        // Slots hold index + 1, so 0 can mean empty.
        m_slots[slot] = uint32_t(i + 1);
    }
}

void ShortNameSet::Add(const ShortName& name)
{
    if (Contains(name))
        return;
    m_names.Append(name);
    // The table is kept at most half full: adding the 33rd name to 64 slots grows it to 128. Grow
    // places the new name too, hence the return.
    if (m_names.Size() * 2 > m_slots.Size()) {
        Grow();
        return;
    }
    size_t mask = m_slots.Size() - 1;
    size_t slot = Hash(name) & mask;
    while (m_slots[slot])
        slot = (slot + 1) & mask;
    m_slots[slot] = uint32_t(m_names.Size());
}

bool ShortNameSet::Contains(const ShortName& name) const
{
    if (m_slots.IsEmpty())
        return false;
    size_t mask = m_slots.Size() - 1;
    // Linear probing ends at the first empty slot, and the half-full rule means one exists.
    for (size_t slot = Hash(name) & mask; m_slots[slot]; slot = (slot + 1) & mask) {
        if (m_names[m_slots[slot] - 1] == name)
            return true;
    }
    return false;
}

bool MakeBasis(StringView longName, ShortNameBasis& basis)
{
    Vector<uint16_t> units;
    if (!ToUtf16(longName, units))
        return false;

    // Leading dots and all blanks go; the last dot (if not leading) splits
    // off the extension; other dots go; anything a short name cannot hold
    // becomes '_'.
    bool lossy = false;
    size_t start = 0;
    // Example: "..bashrc" loses both dots and has no later dot, so the basis is "BASHRC" with no
    // extension, marked lossy.
    while (start < units.Size() && (units[start] == '.' || units[start] == ' ')) {
        lossy = true;
        ++start;
    }
    long lastDot = -1;
    for (size_t i = start; i < units.Size(); ++i) {
        if (units[i] == '.')
            lastDot = long(i);
    }
    size_t baseEnd = lastDot < 0 ? units.Size() : size_t(lastDot);

    // Returns false for blanks and dots, which are dropped. Other units become uppercase ASCII or
    // '_', and any drop or replacement marks the basis lossy.
    auto convert = [&](uint16_t unit, char& out) {
        if (unit == ' ' || unit == '.') {
            lossy = true;
            return false;
        }
        if (unit < 0x80) {
            char c = ToUpperAscii(char(unit));
            if (IsShortNameCharacter(uint8_t(c))) {
                out = c;
                return true;
            }
        }
        lossy = true;
        out = '_';
        return true;
    };

    char* base = basis.Base;
    size_t& baseLength = basis.BaseLength;
    baseLength = 0;
    for (size_t i = start; i < baseEnd; ++i) {
        char c;
        if (!convert(units[i], c))
            continue;
        // At most 8 base characters are kept; a ninth usable one marks the basis lossy and ends
        // the loop.
        if (baseLength == 8) {
            lossy = true;
            break;
        }
        base[baseLength++] = c;
    }
    char* extension = basis.Extension;
    size_t& extensionLength = basis.ExtensionLength;
    extensionLength = 0;
    if (lastDot >= 0) {
        for (size_t i = size_t(lastDot) + 1; i < units.Size(); ++i) {
            char c;
            if (!convert(units[i], c))
                continue;
            if (extensionLength == 3) {
                lossy = true;
                break;
            }
            extension[extensionLength++] = c;
        }
    }
    // A name of only dots and blanks, such as "...", leaves an empty base, which becomes "_".
    if (baseLength == 0) {
        base[baseLength++] = '_';
        lossy = true;
    }
    basis.Lossy = lossy;

    // Two characters of the basis, four hex digits of a hash of the whole
    // long name, then the number.
    uint32_t hash = 0;
    // The hash covers every unit of the long name, including those dropped from the basis.
    for (uint16_t unit : units)
        hash = hash * 31 + unit;
    hash ^= hash >> 16;
    basis.HashedLength = 0;
    for (size_t i = 0; i < Min(baseLength, size_t(2)); ++i)
        basis.Hashed[basis.HashedLength++] = base[i];
    // Four hex digits from bits 15 to 0 of the folded hash: base "LONGNAME" with hash 0x1A2B gives
    // "LO1A2B".
    for (int shift = 12; shift >= 0; shift -= 4)
        basis.Hashed[basis.HashedLength++] = HexDigit(hash >> shift);
    return true;
}

ErrorOr<ShortName> MakeShortName(StringView longName, const ShortNameBasis& basis, const ShortNameSet& taken)
{
    const char* base = basis.Base;
    size_t baseLength = basis.BaseLength;
    ShortName result;
    Lib::FillBytes(result.Bytes, ' ', 11);
    for (size_t i = 0; i < basis.ExtensionLength; ++i)
        result.Bytes[8 + i] = uint8_t(basis.Extension[i]);
    SetBase(result, base, baseLength, "");
    // A basis that lost nothing and is free is used as it is; a lossy one always gets a tail.
    if (!basis.Lossy && !taken.Contains(result))
        return result;

    char tail[1 + String::MaxDecimalDigits];
    auto numberTail = [&](uint32_t number) {
        tail[0] = '~';
        return StringView(tail, 1 + String::FormatDecimal(number, tail + 1));
    };

    // For "LONGNAME.TXT", if the plain name is taken, "LONGNA~1.TXT" to "LONGNA~4.TXT" are tried
    // next.
    for (uint32_t number = 1; number <= 4; ++number) {
        SetBase(result, base, baseLength, numberTail(number));
        if (!taken.Contains(result))
            return result;
    }

    // Then the hashed form with a growing number, cut shorter as the digits grow: "LO1A2B~1" up to
    // "L~999999".
    for (uint32_t number = 1; number <= 999999; ++number) {
        SetBase(result, basis.Hashed, basis.HashedLength, numberTail(number));
        if (!taken.Contains(result))
            return result;
    }
    return Error::WithMessage("No short name is left for '" + String(longName) + "'.");
}

ErrorOr<ShortName> MakeShortName(StringView longName, const ShortNameSet& taken)
{
    ShortNameBasis basis;
    if (!MakeBasis(longName, basis))
        return Error::WithMessage("The name '" + String(longName) + "' is not valid on a FAT volume.");
    return MakeShortName(longName, basis, taken);
}

bool ShortNameBasis::MayTry(const ShortName& name) const
{
    for (size_t i = 0; i < 3; ++i) {
        if (name.Bytes[8 + i] != (i < ExtensionLength ? uint8_t(Extension[i]) : uint8_t(' ')))
            return false;
    }
    bool plain = true;
    for (size_t i = 0; i < 8 && plain; ++i)
        plain = name.Bytes[i] == (i < BaseLength ? uint8_t(Base[i]) : uint8_t(' '));
    if (plain)
        return true;
    // A tail: what is kept of the base or of the hashed form, '~' and a
    // number, then blanks.
    size_t length = 8;
    while (length > 0 && name.Bytes[length - 1] == ' ')
        --length;
    size_t digits = 0;
    while (digits < length && name.Bytes[length - 1 - digits] >= '0' && name.Bytes[length - 1 - digits] <= '9')
        ++digits;
    // Needs at least one digit, at least one character before the digits, and '~' right before
    // them; "LONGNA~1" gives 1 digit and 6 kept bytes.
    if (digits == 0 || digits == length || name.Bytes[length - 1 - digits] != '~')
        return false;
    size_t kept = length - 1 - digits;
    auto keeps = [&](const char* form, size_t formLength) {
        // The kept prefix must be exactly as long as SetBase would make it, min(form length, 7 -
        // digits), and equal the form: "LONGNA~1" keeps 6 = min(8, 6).
        return kept == Min(formLength, 7 - digits) && Lib::CompareBytes(name.Bytes, form, kept) == 0;
    };
    return keeps(Base, BaseLength) || keeps(Hashed, HashedLength);
}

}
