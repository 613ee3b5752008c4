#pragma once
// A path as the virtual file system reads it: "N:" and the names after it,
// separated by '\' or '/', empty names dropped. Each name remembers where it
// ends in the text so that a message can quote the path as it was typed up
// to that name.
#include "../../lib/Vector.h"
#include "../../lib/Error.h"

struct VfsPathPart {
    StringView Name;
    size_t End { 0 };
};

struct VfsPath {
    uint32_t VolumeIndex { 0 };
    Vector<VfsPathPart> Parts;
    bool EndsWithSeparator { false };

    // "0:\docs\a.txt": the volume and the first `count` names.
    String Normalised(size_t count) const;
    String Normalised() const { return Normalised(Parts.Size()); }
};

namespace VfsPaths {

bool IsSeparator(char c);
// '"', '<', '>' or '|'.
bool HasInvalidCharacters(StringView path);
String InvalidCharactersMessage(StringView path);
StringView WithoutTrailingSeparators(StringView path);
// Fails with Error::FileNotFound() when the path does not start with a
// volume number and a colon.
ErrorOr<VfsPath> Parse(StringView path);

}
