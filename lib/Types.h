/*
 * Supplies replacements for the standard move, forward and swap utilities and for min and max.
 * RemoveReference strips a reference so that Move can cast to an rvalue of the plain type.
 */
#pragma once
// Basic types and the few utilities the freestanding build lacks.
#include <stddef.h>
#include <stdint.h>
#include <new>

template<typename T> struct RemoveReference { using Type = T; };
template<typename T> struct RemoveReference<T&> { using Type = T; };
template<typename T> struct RemoveReference<T&&> { using Type = T; };

template<typename T>
constexpr typename RemoveReference<T>::Type&& Move(T&& value) noexcept
{
    return static_cast<typename RemoveReference<T>::Type&&>(value);
}

template<typename T>
constexpr T&& Forward(typename RemoveReference<T>::Type& value) noexcept
{
    return static_cast<T&&>(value);
}

template<typename T>
constexpr void Swap(T& a, T& b)
{
    T tmp = Move(a);
    a = Move(b);
    b = Move(tmp);
}

template<typename T> constexpr const T& Min(const T& a, const T& b) { return b < a ? b : a; }
// Clearing the lowest set bit leaves zero only when a single bit is set: 8 & 7 is 0, while 6 & 5
// is 4. Zero itself is excluded.
constexpr bool IsPowerOfTwo(uint64_t value) { return value && !(value & (value - 1)); }
template<typename T> constexpr const T& Max(const T& a, const T& b) { return a < b ? b : a; }
