/*
 * Owns a heap buffer of m_capacity characters plus a terminating zero, which every mutating method
 * rewrites after the m_length characters. Buffers grow only through Reserve. The constructors,
 * Append and the number, repeat, case and replace helpers build on Reserve and on copies.
 */
#include "String.h"

String::String(StringView view)
{
    if (view.IsEmpty())
        return;
    Reserve(view.Length());
    Lib::CopyBytes(m_characters, view.Characters(), view.Length());
    m_length = view.Length();
    m_characters[m_length] = 0;
}

String::String(String&& other) noexcept
    : m_characters(other.m_characters)
    , m_length(other.m_length)
    , m_capacity(other.m_capacity)
{
    // The source is left as an empty string without a buffer, so its destructor does not free the
    // buffer this string now owns.
    other.m_characters = nullptr;
    other.m_length = 0;
    other.m_capacity = 0;
}

String& String::operator=(const String& other)
{
    if (this != &other) {
        // Copying first and then moving in builds the new buffer before the old one is freed.
        String copy(other);
        *this = Move(copy);
    }
    return *this;
}

String& String::operator=(String&& other) noexcept
{
    if (this != &other) {
        Lib::Free(m_characters);
        m_characters = other.m_characters;
        m_length = other.m_length;
        m_capacity = other.m_capacity;
        other.m_characters = nullptr;
        other.m_length = 0;
        other.m_capacity = 0;
    }
    return *this;
}

String::~String()
{
    Lib::Free(m_characters);
}

void String::Reserve(size_t capacity)
{
    if (capacity <= m_capacity && m_characters)
        return;
    // Growth at least doubles, with a floor of 15. Reserving 3 on an empty string gives 15 and a
    // 16-byte block with the terminator; growing from 15 to 16 gives 30.
    size_t newCapacity = Max<size_t>(capacity, m_capacity * 2);
    newCapacity = Max<size_t>(newCapacity, 15);
    auto* characters = static_cast<char*>(Lib::Allocate(newCapacity + 1));
    if (m_characters)
        Lib::CopyBytes(characters, m_characters, m_length);
    characters[m_length] = 0;
    Lib::Free(m_characters);
    m_characters = characters;
    m_capacity = newCapacity;
}

void String::Append(StringView text)
{
    if (text.IsEmpty())
        return;
    Reserve(m_length + text.Length());
    Lib::CopyBytes(m_characters + m_length, text.Characters(), text.Length());
    m_length += text.Length();
    m_characters[m_length] = 0;
}

void String::Append(char c)
{
    Append(StringView(&c, 1));
}

size_t String::FormatDecimal(uint64_t value, char* out)
{
    char reversed[MaxDecimalDigits];
    size_t count = 0;
    // Digits come out least significant first and are then reversed into out. The do-while writes
    // "0" for zero, and 120 gives "021" and then "120".
    do {
        reversed[count++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    for (size_t i = 0; i < count; ++i)
        out[i] = reversed[count - 1 - i];
    return count;
}

String String::NumberUnsigned(uint64_t value)
{
    char digits[MaxDecimalDigits];
    return String(StringView(digits, FormatDecimal(value, digits)));
}

String String::Number(int64_t value)
{
    if (value >= 0)
        return NumberUnsigned(uint64_t(value));
    // Negate in unsigned arithmetic so that the smallest value works too.
    return "-" + NumberUnsigned(~uint64_t(value) + 1);
}

String String::Repeated(char c, size_t count)
{
    String result;
    result.Reserve(count);
    for (size_t i = 0; i < count; ++i)
        result.Append(c);
    return result;
}

String String::ToLower() const
{
    String result(*this);
    for (size_t i = 0; i < result.m_length; ++i)
        result.m_characters[i] = ToLowerAscii(result.m_characters[i]);
    return result;
}

String String::Replace(StringView from, StringView to) const
{
    // An empty pattern would match at every position without moving on, so the text is returned
    // unchanged.
    if (from.IsEmpty())
        return *this;
    String result;
    size_t position = 0;
    StringView view = View();
    for (;;) {
        long found = view.Find(from, position);
        if (found < 0)
            break;
        result.Append(view.Substring(position, size_t(found) - position));
        result.Append(to);
        // Resuming after the match keeps replacements non-overlapping: "aaa" with "aa" matches
        // once, at 0, and leaves the last "a".
        position = size_t(found) + from.Length();
    }
    result.Append(view.Substring(position));
    return result;
}

String operator+(StringView a, StringView b)
{
    String result(a);
    result.Append(b);
    return result;
}
