#pragma once
// Whole-file functions on the registered file system. Text is stored as its
// bytes (UTF-8, no byte-order mark, no line end added).
#include "../lib/ByteBuffer.h"
#include "../lib/Vector.h"

class File {
public:
    static ErrorOr<ByteBuffer> ReadAllBytes(StringView path);
    static ErrorOr<void> WriteAllBytes(StringView path, const ByteBuffer& bytes);
    // Lines split at CR, LF or CR LF; a byte-order mark is dropped.
    static ErrorOr<Vector<String>> ReadAllLines(StringView path);
    static ErrorOr<void> WriteAllText(StringView path, StringView text);
    static ErrorOr<void> AppendAllText(StringView path, StringView text);
};
