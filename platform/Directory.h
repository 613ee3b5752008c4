#pragma once
// The directory functions: one platform-wide current directory (a text,
// stored unchanged, empty until set) and the listings of a directory.
#include "../lib/Vector.h"
#include "../lib/Error.h"

class Directory {
public:
    static String GetCurrentDirectory();
    static void SetCurrentDirectory(StringView path);
    // Names only, in the order the directory holds them; "." and ".." never.
    static ErrorOr<Vector<String>> GetFiles(StringView path);
    static ErrorOr<Vector<String>> GetDirectories(StringView path);
};
