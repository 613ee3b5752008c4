#include "Pit.h"
#include "Cpu.h"
#include "X86.h"

namespace {

constexpr uint16_t Channel0 = 0x40;
constexpr uint16_t ModeCommand = 0x43;
constexpr uint32_t BaseFrequencyHz = 1193182;
constexpr uint8_t Channel0RateGenerator = 0x34; // channel 0, low then high byte, mode 2

volatile uint64_t s_ticks = 0;

void HandleTick() { s_ticks = s_ticks + 1; }

}

namespace Pit {

void Initialize()
{
    uint32_t divisor = (BaseFrequencyHz + TickHz / 2) / TickHz;
    X86::Out8(ModeCommand, Channel0RateGenerator);
    X86::Out8(Channel0, uint8_t(divisor & 0xFF));
    X86::Out8(Channel0, uint8_t(divisor >> 8));
    Cpu::SetIrqHandler(0, HandleTick);
}

uint64_t Milliseconds()
{
    // 64 bits take two reads on this processor; keep the tick out between.
    X86::InterruptGuard guard;
    return s_ticks * 1000 / TickHz;
}

void Sleep(uint32_t milliseconds)
{
    uint64_t end = Milliseconds() + milliseconds + 1;
    while (Milliseconds() < end)
        X86::WaitForInterrupt();
}

}
