#pragma once
// Names on a FAT volume. Every entry has a short name: 8 + 3 upper-case
// characters padded with blanks. A name that is not a plain short name is
// kept as a long name (VFAT): up to 255 UTF-16 units spread over entries of
// 13 units each in front of the short entry, tied to it by a checksum of the
// short name. The short name for a long one is made from it, with a "~N"
// tail when it lost characters or is taken.
#include "../../../lib/Error.h"
#include "../../../lib/Vector.h"

namespace FatNames {

constexpr size_t MaxLongNameUnits = 255;
constexpr size_t UnitsPerLongEntry = 13;
// The two lower-case flags in a short entry's byte 12 (Windows NT).
constexpr uint8_t LowerCaseBase = 0x08;
constexpr uint8_t LowerCaseExtension = 0x10;

struct ShortName {
    uint8_t Bytes[11];
    bool operator==(const ShortName& other) const;
};

// Fails with a message naming `name` when a FAT volume cannot hold it:
// empty, "." or "..", a control character or one of " * / : < > ? \ |, a
// final dot or blank, not UTF-8, or longer than 255 UTF-16 units.
ErrorOr<void> CheckName(StringView name);

// UTF-8 to UTF-16; false on a malformed sequence.
bool ToUtf16(StringView text, Vector<uint16_t>& units);
// UTF-16 to UTF-8; a lone surrogate becomes '?'.
String FromUtf16(const uint16_t* units, size_t count);
// True when FromUtf16(units, count) equals `text` without regard to the case
// of A to Z; nothing is allocated.
bool Utf16EqualsIgnoringAsciiCase(const uint16_t* units, size_t count, StringView text);

uint8_t Checksum(const ShortName& name);

// "NAME.EXT" as it is shown, the lower-case flags applied. Bytes from 0x80
// are characters of code page 437, written in UTF-8.
String ShortNameText(const ShortName& name, uint8_t caseFlags);
// The same into `text`, which holds MaxShortNameText bytes; returns the
// length. A character of code page 437 takes at most three bytes.
constexpr size_t MaxShortNameText = 11 * 3 + 1;
// A plain short name is ASCII alone: eight, a dot and three.
constexpr size_t MaxPlainShortNameText = 8 + 1 + 3;
size_t WriteShortNameText(const ShortName& name, uint8_t caseFlags, char* text);
// True when ShortNameText(name, any flags) equals `text` without regard to
// the case of A to Z; nothing is allocated.
bool ShortNameTextEqualsIgnoringAsciiCase(const ShortName& name, StringView text);

// True when `name` is a short name exactly as stored: upper case, at most
// 8 + 3 characters of those allowed in short names. Fills `result`.
bool IsPlainShortName(StringView name, ShortName& result);

// Short names already used in a directory.
class ShortNameSet {
public:
    void Add(const ShortName& name);
    bool Contains(const ShortName& name) const;

private:
    static uint32_t Hash(const ShortName& name);
    void Grow();

    Vector<ShortName> m_names;
    Vector<uint32_t> m_slots; // index + 1 into m_names, 0 = empty
};

// The short name for a long name: its basis ("longname.txt" -> "LONGNAME
// TXT"), kept as it is when nothing was lost and it is free, otherwise with
// a tail "~1" to "~4", then a tail after a hash of the long name so that
// many names with one beginning do not try every number.
ErrorOr<ShortName> MakeShortName(StringView longName, const ShortNameSet& taken);

// What MakeShortName makes of a long name before it looks at the names
// taken: the basis and the hashed form for the later tails.
struct ShortNameBasis {
    char Base[8];
    size_t BaseLength { 0 };
    char Extension[3];
    size_t ExtensionLength { 0 };
    bool Lossy { false };
    char Hashed[6];
    size_t HashedLength { 0 };

    // False for a short name MakeShortName never tries with this basis: it
    // need not be among the names taken.
    bool MayTry(const ShortName& name) const;
};
// False when the long name is not UTF-8.
bool MakeBasis(StringView longName, ShortNameBasis& basis);
ErrorOr<ShortName> MakeShortName(StringView longName, const ShortNameBasis& basis, const ShortNameSet& taken);

}
