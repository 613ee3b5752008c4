#pragma once
// An owning text. Small and plain: the shell builds short texts (prompts,
// paths, messages) and compares them whole.
#include "StringView.h"

class String {
public:
    String() = default;
    String(StringView view);
    String(const char* zeroTerminated)
        : String(StringView(zeroTerminated))
    {
    }
    String(const char* characters, size_t length)
        : String(StringView(characters, length))
    {
    }
    String(const String& other)
        : String(other.View())
    {
    }
    String(String&& other) noexcept;
    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    ~String();

    // Decimal digits, with "-" before a negative value and no grouping.
    // FormatDecimal writes the digits of `value` into `out` (room for
    // MaxDecimalDigits, no terminator) and returns how many: it needs no
    // heap, for fixed buffers and the emergency path.
    static constexpr size_t MaxDecimalDigits = 20;
    static size_t FormatDecimal(uint64_t value, char* out);
    static String Number(int64_t value);
    static String NumberUnsigned(uint64_t value);
    static String Repeated(char c, size_t count);

    StringView View() const { return { Characters(), m_length }; }
    operator StringView() const { return View(); }
    const char* Characters() const { return m_characters ? m_characters : ""; }
    size_t Length() const { return m_length; }
    bool IsEmpty() const { return m_length == 0; }
    char operator[](size_t index) const { return m_characters[index]; }

    // Letters A to Z become a to z; every other character stays.
    String ToLower() const;
    // Every non-overlapping occurrence of `from`, left to right, becomes `to`.
    String Replace(StringView from, StringView to) const;
    String Substring(size_t start, size_t length) const { return String(View().Substring(start, length)); }
    String Substring(size_t start) const { return String(View().Substring(start)); }
    bool StartsWith(StringView prefix) const { return View().StartsWith(prefix); }
    bool EndsWith(StringView suffix) const { return View().EndsWith(suffix); }
    long Find(StringView needle, size_t start = 0) const { return View().Find(needle, start); }
    long Find(char c, size_t start = 0) const { return View().Find(c, start); }

    void Append(StringView text);
    void Append(char c);
    String& operator+=(StringView text)
    {
        Append(text);
        return *this;
    }

    bool operator==(StringView other) const { return View() == other; }
    bool operator!=(StringView other) const { return View() != other; }
    bool operator==(const String& other) const { return View() == other.View(); }
    bool operator!=(const String& other) const { return View() != other.View(); }
    bool operator==(const char* other) const { return View() == StringView(other); }
    bool operator!=(const char* other) const { return View() != StringView(other); }

private:
    void Reserve(size_t capacity);

    char* m_characters { nullptr };
    size_t m_length { 0 };
    size_t m_capacity { 0 };
};

String operator+(StringView a, StringView b);
inline String operator+(const String& a, StringView b) { return a.View() + b; }
inline String operator+(const String& a, const String& b) { return a.View() + b.View(); }
inline String operator+(const String& a, const char* b) { return a.View() + StringView(b); }
inline String operator+(const char* a, const String& b) { return StringView(a) + b.View(); }
inline String operator+(StringView a, const String& b) { return a + b.View(); }
