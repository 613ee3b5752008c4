/*
 * Parses and prints VfsPath values. Parse reads the decimal volume number, the colon and the names
 * between separators, and records each name's end offset in the typed text. Normalised writes the
 * volume and names back in one form, always with backslashes. The remaining helpers test
 * separators, reject the characters a path may not hold and trim trailing separators.
 */
#include "VfsPath.h"

// With volume 2 and the names docs and a.txt, a count of 1 gives "2:\docs". A count larger than
// the number of names is clamped.
String VfsPath::Normalised(size_t count) const
{
    String text = String::NumberUnsigned(VolumeIndex) + ":\\";
    for (size_t i = 0; i < count && i < Parts.Size(); ++i) {
        if (i)
            text.Append('\\');
        text.Append(Parts[i].Name);
    }
    return text;
}

namespace VfsPaths {

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

bool HasInvalidCharacters(StringView path)
{
    for (char c : path) {
        if (c == '"' || c == '<' || c == '>' || c == '|')
            return true;
    }
    return false;
}

String InvalidCharactersMessage(StringView path)
{
    return "The path contains invalid characters. Parameter name: " + String(path);
}

StringView WithoutTrailingSeparators(StringView path)
{
    size_t length = path.Length();
    // "0:\docs//" becomes "0:\docs", and a path made only of separators becomes empty.
    while (length > 0 && IsSeparator(path[length - 1]))
        --length;
    return path.Substring(0, length);
}

ErrorOr<VfsPath> Parse(StringView path)
{
    VfsPath result;
    size_t position = 0;
    uint64_t index = 0;
    while (position < path.Length() && path[position] >= '0' && path[position] <= '9') {
        index = index * 10 + uint64_t(path[position] - '0');
        // Volume numbers above 0xFFFFFF are refused while the digits are read, so the index never
        // overflows.
        if (index > 0xFFFFFF)
            return Error::FileNotFound();
        ++position;
    }
    // At least one digit and a colon right after it are required. "0:" alone parses with no names.
    if (position == 0 || position >= path.Length() || path[position] != ':')
        return Error::FileNotFound();
    ++position;
    result.VolumeIndex = uint32_t(index);

    while (position < path.Length()) {
        if (IsSeparator(path[position])) {
            ++position;
            continue;
        }
        size_t start = position;
        while (position < path.Length() && !IsSeparator(path[position]))
            ++position;
        // End is the offset just past the name, so path.Substring(0, End) quotes the path up to
        // and including it.
        result.Parts.Append({ path.Substring(start, position - start), position });
    }
    result.EndsWithSeparator = !path.IsEmpty() && IsSeparator(path[path.Length() - 1]);
    return result;
}

}
