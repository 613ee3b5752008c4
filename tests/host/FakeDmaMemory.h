#pragma once
// Memory for DMA tests: an arena that pretends to sit at physical address
// 0x00100000, so that a fake controller can turn the addresses a driver
// gives it back into bytes. Anything outside the arena (an ordinary
// std::vector) has no physical address, as memory above 4 GiB would not.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/drivers/DmaMemory.h"
#include "platform/drivers/MonotonicClock.h"

class FakeDmaMemory final : public DmaMemory {
public:
    static constexpr uint32_t Base = 0x00100000;

    explicit FakeDmaMemory(size_t size = 8 * 1024 * 1024)
        : m_arena(size, 0xCC)
    {
    }

    void* Allocate(size_t size, size_t alignment) override
    {
        if (FailAllocations)
            return nullptr;
        uint64_t physical = (uint64_t(Base) + m_used + alignment - 1) & ~uint64_t(alignment - 1);
        if (physical + size > uint64_t(Base) + m_arena.size())
            return nullptr;
        m_used = size_t(physical + size - Base);
        ++Allocations;
        return m_arena.data() + (physical - Base);
    }

    void Free(void* block) override
    {
        if (block)
            ++Frees;
    }

    Optional<uint32_t> PhysicalAddress(const void* address, size_t size) override
    {
        auto* p = static_cast<const uint8_t*>(address);
        if (p < m_arena.data() || p + size > m_arena.data() + m_arena.size())
            return {};
        return uint32_t(Base + (p - m_arena.data()));
    }

    // The bytes at a physical address, or null when they are not all in
    // the arena.
    uint8_t* At(uint64_t physical, size_t size)
    {
        if (physical < Base || physical + size > uint64_t(Base) + m_arena.size())
            return nullptr;
        return m_arena.data() + (physical - Base);
    }

    // A block at exactly `physical`, for buffers placed across a boundary.
    uint8_t* Place(uint32_t physical) { return At(physical, 1); }

    bool FailAllocations { false };
    int Allocations { 0 };
    int Frees { 0 };

private:
    std::vector<uint8_t> m_arena;
    size_t m_used { 0 };
};

// A clock that moves one millisecond each time it is read, so that every
// bounded wait ends however a fake answers.
class SteppingDmaClock final : public MonotonicClock {
public:
    uint64_t Now { 0 };
    uint64_t Milliseconds() override { return Now++; }
};
