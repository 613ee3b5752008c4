#pragma once
// The PC speaker: channel 2 of the programmable interval timer makes a
// square wave at the tone's frequency, and the speaker gate in port 0x61
// connects it to the speaker for the tone's length.
#include "../Services.h"
#include "PortIo.h"

class PcSpeaker : public Speaker {
public:
    static constexpr uint32_t PitFrequencyHz = 1193182;

    // sleepMs waits the given milliseconds (the kernel's timer tick sleep).
    // Without one no tone can be timed, and Tone does nothing.
    PcSpeaker(PortIo& io, void (*sleepMs)(uint32_t milliseconds));

    // A frequency of 0 is a rest: silence for the duration. Frequencies
    // outside what the timer can make are clamped to its slowest or fastest
    // square wave.
    void Tone(uint32_t frequencyHz, uint32_t durationMs) override;

    // The channel 2 divisor for a frequency above 0.
    static uint16_t DivisorFor(uint32_t frequencyHz);

private:
    PortIo& m_io;
    void (*m_sleepMs)(uint32_t);
};
