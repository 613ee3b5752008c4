#pragma once
// The processor's I/O ports and interrupt flag, for the kernel build only.
// Drivers get port access through X86PortIo so that they also run on the
// host against a fake.
#include "../drivers/PortIo.h"

namespace X86 {

inline uint8_t In8(uint16_t port)
{
    uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

inline uint16_t In16(uint16_t port)
{
    uint16_t value;
    asm volatile("inw %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

inline uint32_t In32(uint16_t port)
{
    uint32_t value;
    asm volatile("inl %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

inline void Out8(uint16_t port, uint8_t value) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }
inline void Out16(uint16_t port, uint16_t value) { asm volatile("outw %0, %1" : : "a"(value), "Nd"(port)); }
inline void Out32(uint16_t port, uint32_t value) { asm volatile("outl %0, %1" : : "a"(value), "Nd"(port)); }

// A write to an unused port: about a microsecond on ISA-era hardware.
inline void IoWait() { Out8(0x80, 0); }

inline void EnableInterrupts() { asm volatile("sti" : : : "memory"); }
inline void DisableInterrupts() { asm volatile("cli" : : : "memory"); }

// Enables interrupts and sleeps until the next one. The instruction after
// sti runs before any interrupt is taken, so a wake-up cannot slip in
// between the two.
inline void WaitForInterrupt() { asm volatile("sti; hlt" : : : "memory"); }

inline bool InterruptsEnabled()
{
    uint32_t flags;
    asm volatile("pushfl; popl %0" : "=r"(flags));
    return flags & 0x200;
}

// Disables interrupts for its lifetime and restores the previous state.
class InterruptGuard {
public:
    InterruptGuard()
        : m_wereEnabled(InterruptsEnabled())
    {
        DisableInterrupts();
    }
    ~InterruptGuard()
    {
        if (m_wereEnabled)
            EnableInterrupts();
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    bool m_wereEnabled;
};

[[noreturn]] inline void HaltForever()
{
    for (;;)
        asm volatile("cli; hlt" : : : "memory");
}

}

class X86PortIo final : public PortIo {
public:
    uint8_t In8(uint16_t port) override { return X86::In8(port); }
    uint16_t In16(uint16_t port) override { return X86::In16(port); }
    uint32_t In32(uint16_t port) override { return X86::In32(port); }
    void Out8(uint16_t port, uint8_t value) override { X86::Out8(port, value); }
    void Out16(uint16_t port, uint16_t value) override { X86::Out16(port, value); }
    void Out32(uint16_t port, uint32_t value) override { X86::Out32(port, value); }
};
