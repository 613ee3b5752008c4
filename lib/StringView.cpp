/*
 * Searches and compares views byte by byte through CompareBytes, and each function checks lengths
 * first so that no read goes past the end of either view.
 */
#include "StringView.h"

// Both bounds are clamped rather than failing. "hello" with start 3 and length 10 gives "lo", and
// a start past the end gives an empty view at the end.
StringView StringView::Substring(size_t start, size_t length) const
{
    if (start > m_length)
        start = m_length;
    if (length > m_length - start)
        length = m_length - start;
    return { m_characters + start, length };
}

bool StringView::StartsWith(StringView prefix) const
{
    return prefix.m_length <= m_length && Lib::CompareBytes(m_characters, prefix.m_characters, prefix.m_length) == 0;
}

bool StringView::EndsWith(StringView suffix) const
{
    return suffix.m_length <= m_length
        && Lib::CompareBytes(m_characters + m_length - suffix.m_length, suffix.m_characters, suffix.m_length) == 0;
}

bool StringView::EqualsIgnoringAsciiCase(StringView other) const
{
    if (m_length != other.m_length)
        return false;
    for (size_t i = 0; i < m_length; ++i) {
        if (ToLowerAscii(m_characters[i]) != ToLowerAscii(other.m_characters[i]))
            return false;
    }
    return true;
}

long StringView::Find(StringView needle, size_t start) const
{
    if (needle.m_length > m_length)
        return -1;
    // An empty needle matches at start when start is within the view. A start beyond the view runs
    // no iteration and gives -1.
    for (size_t i = start; i + needle.m_length <= m_length; ++i) {
        if (Lib::CompareBytes(m_characters + i, needle.m_characters, needle.m_length) == 0)
            return long(i);
    }
    return -1;
}

long StringView::Find(char c, size_t start) const
{
    for (size_t i = start; i < m_length; ++i) {
        if (m_characters[i] == c)
            return long(i);
    }
    return -1;
}

long StringView::FindLast(char c) const
{
    // Counting i down from the length and reading i - 1 keeps the unsigned index from wrapping
    // below zero.
    for (size_t i = m_length; i > 0; --i) {
        if (m_characters[i - 1] == c)
            return long(i - 1);
    }
    return -1;
}

bool StringView::operator==(StringView other) const
{
    return m_length == other.m_length && Lib::CompareBytes(m_characters, other.m_characters, m_length) == 0;
}
