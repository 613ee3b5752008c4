/*
 * Holds at most one T in raw aligned storage: the T is built in place with placement new and
 * destroyed by hand. m_hasValue records whether the storage holds a live object, and every
 * constructor, assignment and Reset keeps the flag and the storage in step.
 */
#pragma once
#include "Types.h"

template<typename T>
class Optional {
public:
    Optional() = default;
    Optional(T value)
        : m_hasValue(true)
    {
        new (&m_storage) T(Move(value));
    }
    Optional(const Optional& other)
        : m_hasValue(other.m_hasValue)
    {
        if (m_hasValue)
            new (&m_storage) T(other.Value());
    }
    Optional(Optional&& other) noexcept
        : m_hasValue(other.m_hasValue)
    {
        if (m_hasValue)
            new (&m_storage) T(Move(other.Value()));
    }
    /* Taking the argument by value makes self-assignment work: Reset destroys only this object's
       T, and the value is then moved out of the separate parameter. */
    Optional& operator=(Optional other)
    {
        Reset();
        if (other.m_hasValue) {
            new (&m_storage) T(Move(other.Value()));
            m_hasValue = true;
        }
        return *this;
    }
    ~Optional() { Reset(); }

    bool HasValue() const { return m_hasValue; }
    explicit operator bool() const { return m_hasValue; }
    /* Reads the storage as a T whether or not one lives there, so callers check HasValue first. */
    T& Value() { return *reinterpret_cast<T*>(&m_storage); }
    const T& Value() const { return *reinterpret_cast<const T*>(&m_storage); }
    T* operator->() { return &Value(); }
    const T* operator->() const { return &Value(); }
    T& operator*() { return Value(); }
    const T& operator*() const { return Value(); }

    void Reset()
    {
        if (m_hasValue)
            Value().~T();
        m_hasValue = false;
    }

private:
    alignas(T) unsigned char m_storage[sizeof(T)];
    bool m_hasValue { false };
};
