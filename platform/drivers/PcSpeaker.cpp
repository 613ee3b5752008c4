/*
 * Tone programs channel 2 with DivisorFor's value, opens the speaker gate, sleeps through
 * m_sleepMs and closes the gate again.
 */
#include "PcSpeaker.h"

namespace {

constexpr uint16_t Channel2DataPort = 0x42;
constexpr uint16_t PitCommandPort = 0x43;
constexpr uint16_t SpeakerControlPort = 0x61;

// Channel 2, low byte then high byte, mode 3 (square wave), binary.
constexpr uint8_t Channel2SquareWave = 0xB6;
// Bit 0 gates channel 2, bit 1 connects its output to the speaker.
constexpr uint8_t SpeakerGate = 0x03;

}

PcSpeaker::PcSpeaker(PortIo& io, void (*sleepMs)(uint32_t milliseconds))
    : m_io(io)
    , m_sleepMs(sleepMs)
{
}

uint16_t PcSpeaker::DivisorFor(uint32_t frequencyHz)
{
    // Requires frequencyHz above 0, which Tone ensures. 440 Hz gives 2711; 10 Hz gives 119318,
    // clamped to 0xFFFF; above the timer frequency the quotient is 0 and is raised to 1.
    uint32_t divisor = PitFrequencyHz / frequencyHz;
    if (divisor < 1)
        return 1;
    if (divisor > 0xFFFF)
        return 0xFFFF;
    return uint16_t(divisor);
}

void PcSpeaker::Tone(uint32_t frequencyHz, uint32_t durationMs)
{
    if (!m_sleepMs || durationMs == 0)
        return;
    if (frequencyHz == 0) {
        m_sleepMs(durationMs);
        return;
    }

    uint16_t divisor = DivisorFor(frequencyHz);
    m_io.Out8(PitCommandPort, Channel2SquareWave);
    m_io.Out8(Channel2DataPort, uint8_t(divisor & 0xFF));
    m_io.Out8(Channel2DataPort, uint8_t(divisor >> 8));

    // Read-modify-write keeps the other bits of port 0x61 as they were.
    m_io.Out8(SpeakerControlPort, m_io.In8(SpeakerControlPort) | SpeakerGate);
    m_sleepMs(durationMs);
    m_io.Out8(SpeakerControlPort, m_io.In8(SpeakerControlPort) & ~SpeakerGate);
}
