#pragma once
// Memory that a bus-master controller reads and writes on its own: the
// driver allocates its descriptor tables here and asks for the physical
// address of every buffer it hands to the hardware. The kernel runs
// identity-mapped, so there a physical address is the pointer's value; host
// tests map a fake memory arena to made-up physical addresses so that a
// fake controller can follow them back.
#include "../../lib/Optional.h"

class DmaMemory {
public:
    virtual ~DmaMemory() = default;

    // `size` bytes starting at a multiple of `alignment` (a power of two),
    // or null. A block no larger than its alignment therefore crosses no
    // boundary of that alignment.
    virtual void* Allocate(size_t size, size_t alignment) = 0;
    virtual void Free(void* block) = 0;
    // The physical address of `size` bytes at `address` when they are
    // contiguous and below 4 GiB; nothing otherwise.
    virtual Optional<uint32_t> PhysicalAddress(const void* address, size_t size) = 0;
};

// Keeps the compiler from moving memory accesses across the point where the
// hardware is told to look at memory, or where it has said it is done.
inline void DmaBarrier()
{
    asm volatile("" : : : "memory");
}

// Registers reached by memory-mapped I/O (an AHCI controller's ABAR), behind
// an interface so that host tests can put a fake controller there.
class RegisterWindow {
public:
    virtual ~RegisterWindow() = default;
    virtual uint32_t Read32(uint32_t offset) = 0;
    virtual void Write32(uint32_t offset, uint32_t value) = 0;
};

// The kernel's: blocks from the heap, over-allocated for the alignment, the
// pointer to free kept just below the block.
class IdentityDmaMemory final : public DmaMemory {
public:
    void* Allocate(size_t size, size_t alignment) override;
    void Free(void* block) override;
    Optional<uint32_t> PhysicalAddress(const void* address, size_t size) override;
};

class IdentityRegisterWindow final : public RegisterWindow {
public:
    explicit IdentityRegisterWindow(uintptr_t base)
        : m_base(reinterpret_cast<volatile uint32_t*>(base))
    {
    }
    uint32_t Read32(uint32_t offset) override { return m_base[offset / 4]; }
    void Write32(uint32_t offset, uint32_t value) override { m_base[offset / 4] = value; }

private:
    volatile uint32_t* m_base;
};
