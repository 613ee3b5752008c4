#pragma once
// The PS/2 keyboard behind the 8042 controller. The controller holds only a
// few bytes while nobody reads it, so the IRQ 1 handler moves every byte at
// once into a ring here; ReadKey takes bytes from the ring and decodes them,
// so keys typed while nothing reads (during a beep, say) wait for the next
// read.
#include "PortIo.h"
#include "ScancodeDecoder.h"

class Ps2Keyboard final : public KeySource {
public:
    // Called by ReadKey while the ring is empty; returns after the next
    // interrupt (sti; hlt in the kernel).
    using WaitRoutine = void (*)();

    Ps2Keyboard(PortIo& ports, WaitRoutine waitForInterrupt);

    // Leaves the controller with the first port on, its interrupt on,
    // translation to scan code set 1 on, the second port off and no stale
    // bytes. Bounded: a missing controller costs a few milliseconds at most.
    void InitializeController();

    // The IRQ 1 handler.
    void HandleInterrupt();

    Key ReadKey() override;

private:
    static constexpr uint32_t QueueSize = 256;

    void Push(uint8_t byte);
    bool Pop(uint8_t& byte);
    bool WaitUntilWritable();
    bool WaitUntilReadable();
    void SendCommand(uint8_t command);
    void Flush();

    PortIo& m_ports;
    WaitRoutine m_waitForInterrupt;
    ScancodeDecoder m_decoder;
    uint8_t m_queue[QueueSize] {};
    // Only the interrupt handler moves m_head and only ReadKey moves m_tail.
    volatile uint32_t m_head { 0 };
    volatile uint32_t m_tail { 0 };
};
