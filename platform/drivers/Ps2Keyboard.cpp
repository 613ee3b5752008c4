/*
 * HandleInterrupt drains the controller into a 256-byte ring through Push, and ReadKey pops bytes,
 * waits through m_waitForInterrupt while the ring is empty, and feeds the decoder until a byte
 * completes a key. InitializeController should run before interrupts are expected; its commands go
 * through SendCommand, which waits a bounded time for the controller's input buffer.
 */
#include "Ps2Keyboard.h"

namespace {

constexpr uint16_t DataPort = 0x60;
constexpr uint16_t StatusPort = 0x64; // reads status, takes commands

constexpr uint8_t OutputFull = 0x01;
constexpr uint8_t InputFull = 0x02;

constexpr uint8_t ReadConfiguration = 0x20;
constexpr uint8_t WriteConfiguration = 0x60;
constexpr uint8_t DisableSecondPort = 0xA7;
constexpr uint8_t DisableFirstPort = 0xAD;
constexpr uint8_t EnableFirstPort = 0xAE;

constexpr uint8_t FirstPortInterrupt = 0x01;
constexpr uint8_t SecondPortInterrupt = 0x02;
constexpr uint8_t FirstPortClockOff = 0x10;
constexpr uint8_t Translation = 0x40;

constexpr int PollLimit = 10000;
constexpr int FlushLimit = 64;

// Compiler-only fence: stops the compiler from moving the queue access across the index update.
void Barrier() { __atomic_signal_fence(__ATOMIC_SEQ_CST); }

}

Ps2Keyboard::Ps2Keyboard(PortIo& ports, WaitRoutine waitForInterrupt)
    : m_ports(ports)
    , m_waitForInterrupt(waitForInterrupt)
{
}

bool Ps2Keyboard::WaitUntilWritable()
{
    for (int poll = 0; poll < PollLimit; ++poll) {
        if (!(m_ports.In8(StatusPort) & InputFull))
            return true;
    }
    return false;
}

bool Ps2Keyboard::WaitUntilReadable()
{
    for (int poll = 0; poll < PollLimit; ++poll) {
        if (m_ports.In8(StatusPort) & OutputFull)
            return true;
    }
    return false;
}

void Ps2Keyboard::SendCommand(uint8_t command)
{
    // When the controller never becomes writable the command is dropped without notice.
    if (WaitUntilWritable())
        m_ports.Out8(StatusPort, command);
}

void Ps2Keyboard::Flush()
{
    // Bounded so that a status port stuck with OutputFull set cannot hang the loop.
    for (int i = 0; i < FlushLimit && (m_ports.In8(StatusPort) & OutputFull); ++i)
        m_ports.In8(DataPort);
}

void Ps2Keyboard::InitializeController()
{
    // No controller: the status port floats high.
    if (m_ports.In8(StatusPort) == 0xFF)
        return;

    SendCommand(DisableFirstPort);
    SendCommand(DisableSecondPort);
    Flush();

    SendCommand(ReadConfiguration);
    if (WaitUntilReadable()) {
        uint8_t configuration = m_ports.In8(DataPort);
        // Turns on the first port's interrupt and translation, and clears the second port's
        // interrupt and the first port's clock-disable bit.
        configuration |= FirstPortInterrupt | Translation;
        configuration &= ~(SecondPortInterrupt | FirstPortClockOff);
        SendCommand(WriteConfiguration);
        if (WaitUntilWritable())
            m_ports.Out8(DataPort, configuration);
    }

    SendCommand(EnableFirstPort);
    Flush();
}

void Ps2Keyboard::HandleInterrupt()
{
    // One byte per interrupt as a rule; take whatever more is waiting too.
    for (int i = 0; i < 16 && (m_ports.In8(StatusPort) & OutputFull); ++i)
        Push(m_ports.In8(DataPort));
}

void Ps2Keyboard::Push(uint8_t byte)
{
    uint32_t head = m_head;
    // The indices run free and wrap at 2^32; since 256 divides 2^32, head - tail is the fill and %
    // QueueSize the slot.
    if (head - m_tail == QueueSize)
        return; // full: the oldest keys are the ones the user expects first
    m_queue[head % QueueSize] = byte;
    Barrier();
    // m_head moves only after the byte is stored, so Pop never reads a slot not yet written.
    m_head = head + 1;
}

bool Ps2Keyboard::Pop(uint8_t& byte)
{
    uint32_t tail = m_tail;
    if (tail == m_head)
        return false;
    Barrier();
    byte = m_queue[tail % QueueSize];
    Barrier();
    m_tail = tail + 1;
    return true;
}

Key Ps2Keyboard::ReadKey()
{
    for (;;) {
        uint8_t byte;
        if (!Pop(byte)) {
            m_waitForInterrupt();
            continue;
        }
        if (auto key = m_decoder.Feed(byte); key.HasValue())
            return key.Value();
    }
}
