/*
 * Describes a borrowed byte range by pointer and length; it needs no terminator and frees nothing.
 * Searching and comparison are defined out of line, and the ASCII case helpers at the end map only
 * the 26 letters. A view is only valid while the characters it points at live.
 */
#pragma once
// A non-owning view of characters. Texts are bytes; the console shows ASCII.
#include "Memory.h"

class StringView {
public:
    constexpr StringView() = default;
    constexpr StringView(const char* characters, size_t length)
        : m_characters(characters)
        , m_length(length)
    {
    }
    // ConstLength is constexpr, so a literal gets its length at compile time. A null pointer gives
    // an empty view of length 0.
    constexpr StringView(const char* zeroTerminated)
        : m_characters(zeroTerminated)
        , m_length(ConstLength(zeroTerminated))
    {
    }

    constexpr const char* Characters() const { return m_characters; }
    constexpr size_t Length() const { return m_length; }
    constexpr bool IsEmpty() const { return m_length == 0; }
    constexpr char operator[](size_t index) const { return m_characters[index]; }
    constexpr const char* begin() const { return m_characters; }
    constexpr const char* end() const { return m_characters + m_length; }

    StringView Substring(size_t start, size_t length) const;
    // Clamping start with Min keeps the subtraction from wrapping when start is past the end; such
    // a view is empty.
    StringView Substring(size_t start) const { return Substring(start, m_length - Min(start, m_length)); }

    bool StartsWith(StringView prefix) const;
    bool EndsWith(StringView suffix) const;
    bool EqualsIgnoringAsciiCase(StringView other) const;
    // Index of the first occurrence at or after start, or -1.
    long Find(StringView needle, size_t start = 0) const;
    long Find(char c, size_t start = 0) const;
    long FindLast(char c) const;
    bool Contains(char c) const { return Find(c) >= 0; }

    bool operator==(StringView other) const;
    bool operator!=(StringView other) const { return !(*this == other); }

private:
    static constexpr size_t ConstLength(const char* text)
    {
        size_t length = 0;
        while (text && text[length])
            ++length;
        return length;
    }

    const char* m_characters { nullptr };
    size_t m_length { 0 };
};

constexpr char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
constexpr char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
