/*
 * Keeps items in one heap block of m_capacity slots, of which the first m_size hold live objects;
 * items are placement-constructed into slots and destroyed by hand. Growth always goes through
 * TryReserve, which moves the items into a new block and frees the old one, so pointers and
 * references into the vector are invalid after any call that may grow it. Moving a vector hands
 * over the block and leaves the source empty.
 */
#pragma once
// A growable array. Append() ends the system when memory runs out; the Try
// forms report it as false so that callers can turn it into an error value.
#include "Memory.h"

template<typename T>
class Vector {
public:
    Vector() = default;
    // The members' defaults are set before the body runs, so the copy assignment starts from an
    // empty vector.
    Vector(const Vector& other) { *this = other; }
    Vector(Vector&& other) noexcept
        : m_items(other.m_items)
        , m_size(other.m_size)
        , m_capacity(other.m_capacity)
    {
        other.m_items = nullptr;
        other.m_size = other.m_capacity = 0;
    }
    ~Vector() { Release(); }

    Vector& operator=(const Vector& other)
    {
        if (this == &other)
            return *this;
        // Clear keeps the old block, so Reserve only reallocates when other holds more items than
        // the current capacity.
        Clear();
        Reserve(other.m_size);
        for (size_t i = 0; i < other.m_size; ++i)
            new (&m_items[i]) T(other.m_items[i]);
        m_size = other.m_size;
        return *this;
    }
    Vector& operator=(Vector&& other) noexcept
    {
        if (this == &other)
            return *this;
        Release();
        m_items = other.m_items;
        m_size = other.m_size;
        m_capacity = other.m_capacity;
        other.m_items = nullptr;
        other.m_size = other.m_capacity = 0;
        return *this;
    }

    size_t Size() const { return m_size; }
    bool IsEmpty() const { return m_size == 0; }
    T* Data() { return m_items; }
    const T* Data() const { return m_items; }
    T& operator[](size_t index) { return m_items[index]; }
    const T& operator[](size_t index) const { return m_items[index]; }
    T& Last() { return m_items[m_size - 1]; }
    const T& Last() const { return m_items[m_size - 1]; }
    T* begin() { return m_items; }
    T* end() { return m_items + m_size; }
    const T* begin() const { return m_items; }
    const T* end() const { return m_items + m_size; }

    void Append(T value)
    {
        if (!TryAppend(Move(value)))
            Lib::OutOfMemory();
    }

    [[nodiscard]] bool TryAppend(T value)
    {
        // Capacity doubles from a first block of four: 4, 8, 16 and so on.
        if (m_size == m_capacity && !TryReserve(m_capacity ? m_capacity * 2 : 4))
            return false;
        new (&m_items[m_size++]) T(Move(value));
        return true;
    }

    void Reserve(size_t capacity)
    {
        if (!TryReserve(capacity))
            Lib::OutOfMemory();
    }

    [[nodiscard]] bool TryReserve(size_t capacity)
    {
        if (capacity <= m_capacity)
            return true;
        // This cap keeps capacity * sizeof(T) from overflowing. A failure here, like a failed
        // allocation, leaves the vector unchanged.
        if (capacity > size_t(-1) / sizeof(T))
            return false;
        auto* items = static_cast<T*>(Lib::TryAllocate(capacity * sizeof(T)));
        if (!items)
            return false;
        for (size_t i = 0; i < m_size; ++i) {
            new (&items[i]) T(Move(m_items[i]));
            m_items[i].~T();
        }
        Lib::Free(m_items);
        m_items = items;
        m_capacity = capacity;
        return true;
    }

    // Grows with default-constructed items or shrinks.
    [[nodiscard]] bool TryResize(size_t size)
    {
        if (!TryReserve(size))
            return false;
        while (m_size < size)
            new (&m_items[m_size++]) T();
        while (m_size > size)
            m_items[--m_size].~T();
        return true;
    }
    void Resize(size_t size)
    {
        if (!TryResize(size))
            Lib::OutOfMemory();
    }

    // Appends at the end and then swaps the new item down to index. For example, inserting at 1 in
    // a vector of 3 swaps slots 3 and 2, then 2 and 1.
    void Insert(size_t index, T value)
    {
        Append(Move(value));
        for (size_t i = m_size - 1; i > index; --i)
            Swap(m_items[i], m_items[i - 1]);
    }

    void Remove(size_t index)
    {
        // Shifts the later items left by move assignment, then destroys the moved-from last slot.
        for (size_t i = index; i + 1 < m_size; ++i)
            m_items[i] = Move(m_items[i + 1]);
        m_items[--m_size].~T();
    }

    T TakeLast()
    {
        T value = Move(m_items[m_size - 1]);
        m_items[--m_size].~T();
        return value;
    }

    void Clear()
    {
        while (m_size)
            m_items[--m_size].~T();
    }

private:
    // Unlike Clear, Release also frees the block; the destructor and move assignment use it.
    void Release()
    {
        Clear();
        Lib::Free(m_items);
        m_items = nullptr;
        m_capacity = 0;
    }

    T* m_items { nullptr };
    size_t m_size { 0 };
    size_t m_capacity { 0 };
};
