/*
 * Implements the File operations on top of the current virtual file system. Byte reads and writes
 * pass straight through, and text writes send the string's bytes unchanged. ReadAllLines reads the
 * whole file as bytes, picks a decoding from its byte-order mark, and splits the decoded code
 * points into lines. Every operation first asks FileSystem() for the current file system and
 * returns FileNotFound when there is none.
 */
#include "../File.h"
#include "../CosmosVFS.h"
#include "../../lib/Endian.h"
#include "../../lib/Utf8.h"

namespace {

// The shared precondition of every File operation; TRY in the callers returns this error
// unchanged.
ErrorOr<CosmosVFS*> FileSystem()
{
    auto* fileSystem = VFSManager::Current();
    if (!fileSystem)
        return Error::FileNotFound();
    return fileSystem;
}

enum class Encoding { Utf8, Utf16Le, Utf16Be, Utf32Le, Utf32Be };

// Reads one code point at `position` and moves past it. UTF-8 is read as
// everywhere else in the system, so a malformed sequence gives one U+FFFD
// for each byte of it; a cut-off UTF-16 or UTF-32 unit gives one U+FFFD.
uint32_t NextCodePoint(const uint8_t* data, size_t size, size_t& position, Encoding encoding)
{
    constexpr uint32_t replacement = 0xFFFD;
    switch (encoding) {
    case Encoding::Utf8: {
        uint32_t codePoint = Utf8::Next(StringView(reinterpret_cast<const char*>(data), size), position);
        return codePoint == Utf8::Invalid ? replacement : codePoint;
    }
    case Encoding::Utf16Le:
    case Encoding::Utf16Be: {
        auto unitAt = [&](size_t at) -> uint32_t {
            return encoding == Encoding::Utf16Le ? Endian::Le16(data + at) : Endian::Be16(data + at);
        };
        // Fewer than two bytes are left: the odd trailing byte is consumed and reported as one
        // replacement.
        if (position + 2 > size) {
            position = size;
            return replacement;
        }
        uint32_t unit = unitAt(position);
        position += 2;
        // A high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600. A lone surrogate is returned as it is and later shows as '?'.
        if (unit >= 0xD800 && unit <= 0xDBFF && position + 2 <= size) {
            uint32_t low = unitAt(position);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                position += 2;
                return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
        }
        return unit;
    }
    case Encoding::Utf32Le:
    case Encoding::Utf32Be: {
        if (position + 4 > size) {
            position = size;
            return replacement;
        }
        const uint8_t* p = data + position;
        position += 4;
        return encoding == Encoding::Utf32Le ? Endian::Le32(p) : Endian::Be32(p);
    }
    }
    // Reached only for a value outside the enumeration.
    return replacement;
}

}

ErrorOr<ByteBuffer> File::ReadAllBytes(StringView path)
{
    auto* fileSystem = TRY(FileSystem());
    return fileSystem->ReadAllBytes(path);
}

ErrorOr<void> File::WriteAllBytes(StringView path, const ByteBuffer& bytes)
{
    auto* fileSystem = TRY(FileSystem());
    return fileSystem->WriteAllBytes(path, bytes.Data(), bytes.Size());
}

ErrorOr<void> File::WriteAllText(StringView path, StringView text)
{
    auto* fileSystem = TRY(FileSystem());
    // The text's bytes are written as they are, with no byte-order mark and no conversion.
    return fileSystem->WriteAllBytes(path, reinterpret_cast<const uint8_t*>(text.Characters()), text.Length());
}

ErrorOr<void> File::AppendAllText(StringView path, StringView text)
{
    auto* fileSystem = TRY(FileSystem());
    return fileSystem->AppendAllBytes(path, reinterpret_cast<const uint8_t*>(text.Characters()), text.Length());
}

// The text is decoded by its byte-order mark (UTF-8 without one) and every
// code point outside ASCII shows as '?', since the console has nothing else.
ErrorOr<Vector<String>> File::ReadAllLines(StringView path)
{
    auto bytes = TRY(ReadAllBytes(path));
    const uint8_t* data = bytes.Data();
    size_t size = bytes.Size();
    auto startsWith = [&](const char* mark, size_t length) {
        return size >= length && Lib::CompareBytes(data, mark, length) == 0;
    };
    Encoding encoding = Encoding::Utf8;
    size_t position = 0;
    // The UTF-32 LE mark is tested before the UTF-16 LE one, because FF FE also begins it.
    if (startsWith("\xFF\xFE\x00\x00", 4)) {
        encoding = Encoding::Utf32Le;
        position = 4;
    } else if (startsWith("\x00\x00\xFE\xFF", 4)) {
        encoding = Encoding::Utf32Be;
        position = 4;
    } else if (startsWith("\xEF\xBB\xBF", 3)) {
        // A UTF-8 mark is only skipped; the encoding stays UTF-8.
        position = 3;
    } else if (startsWith("\xFF\xFE", 2)) {
        encoding = Encoding::Utf16Le;
        position = 2;
    } else if (startsWith("\xFE\xFF", 2)) {
        encoding = Encoding::Utf16Be;
        position = 2;
    }

    Vector<String> lines;
    String line;
    bool pending = false; // characters since the last line end
    bool afterCarriageReturn = false;
    while (position < size) {
        uint32_t codePoint = NextCodePoint(data, size, position, encoding);
        // CR LF counts as one line end: the LF that directly follows a CR is dropped.
        if (codePoint == '\n' && afterCarriageReturn) {
            afterCarriageReturn = false;
            continue;
        }
        afterCarriageReturn = codePoint == '\r';
        // Each CR, LF or CR LF ends a line, so empty lines are kept: "a\n\nb" gives "a", "", "b".
        if (codePoint == '\r' || codePoint == '\n') {
            if (!lines.TryAppend(Move(line)))
                return Error::WithMessage("Not enough memory for the lines of " + String(path) + ".");
            line = String();
            pending = false;
            continue;
        }
        line.Append(codePoint < 0x80 ? char(codePoint) : '?');
        pending = true;
    }
    // Text after the last line end becomes a final line. A file that ends in a line end adds no
    // empty line, and an empty file gives no lines at all.
    if (pending)
        lines.Append(Move(line));
    return lines;
}
