/*
 * Owns one heap block and its size, is move-only, and frees the block with Lib::Free on
 * destruction or reassignment. The factories return an error instead of a buffer when allocation
 * fails. A zero size allocates nothing and leaves Data() null.
 */
#pragma once
// A block of bytes whose allocation may fail: whole files and sector runs.
#include "Error.h"

class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& other) noexcept
        : m_data(other.m_data)
        , m_size(other.m_size)
    {
        // Leaves the source empty, so its destructor frees nothing.
        other.m_data = nullptr;
        other.m_size = 0;
    }
    ByteBuffer& operator=(ByteBuffer&& other) noexcept
    {
        // Guards against self-move, which would otherwise free the block it keeps.
        if (this != &other) {
            Lib::Free(m_data);
            m_data = other.m_data;
            m_size = other.m_size;
            other.m_data = nullptr;
            other.m_size = 0;
        }
        return *this;
    }
    ~ByteBuffer() { Lib::Free(m_data); }

    // Zero-filled.
    static ErrorOr<ByteBuffer> Create(size_t size)
    {
        auto buffer = TRY(CreateUninitialized(size));
        if (size)
            Lib::FillBytes(buffer.m_data, 0, size);
        return buffer;
    }
    // With whatever the memory held: for a buffer that is filled whole
    // before anything reads it.
    static ErrorOr<ByteBuffer> CreateUninitialized(size_t size)
    {
        ByteBuffer buffer;
        if (size) {
            buffer.m_data = static_cast<uint8_t*>(Lib::TryAllocate(size));
            // On failure the local buffer still holds null, so its destructor frees nothing; for
            // example, size 4096 yields "Not enough memory for 4096 bytes.".
            if (!buffer.m_data)
                return Error::WithMessage("Not enough memory for " + String::NumberUnsigned(size) + " bytes.");
        }
        buffer.m_size = size;
        return buffer;
    }
    static ErrorOr<ByteBuffer> Copy(const void* data, size_t size)
    {
        auto buffer = TRY(CreateUninitialized(size));
        // The copy is skipped for size zero, where Data() is null.
        if (size)
            Lib::CopyBytes(buffer.m_data, data, size);
        return buffer;
    }

    uint8_t* Data() { return m_data; }
    const uint8_t* Data() const { return m_data; }
    size_t Size() const { return m_size; }
    bool IsEmpty() const { return m_size == 0; }
    // The index must be below Size().
    uint8_t& operator[](size_t index) { return m_data[index]; }
    uint8_t operator[](size_t index) const { return m_data[index]; }

private:
    uint8_t* m_data { nullptr };
    size_t m_size { 0 };
};
