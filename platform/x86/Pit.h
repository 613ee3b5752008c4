#pragma once
// The programmable interval timer's channel 0 as the system tick: a counter
// of milliseconds and a sleep that halts between ticks.
#include "../drivers/MonotonicClock.h"

namespace Pit {

constexpr uint32_t TickHz = 1000;

// Programs channel 0 and installs the IRQ 0 handler.
void Initialize();
uint64_t Milliseconds();
// Waits at least the given time; enables interrupts.
void Sleep(uint32_t milliseconds);

}

class PitClock final : public MonotonicClock {
public:
    uint64_t Milliseconds() override { return Pit::Milliseconds(); }
};
