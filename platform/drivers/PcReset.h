#pragma once
// Restarting a PC: a pulse on the reset line through the keyboard
// controller, then the chipset's reset control register (0xCF9), then a last
// resort that cannot fail (the kernel triple-faults the processor). Each way
// gets some milliseconds to take hold before the next is tried.
#include "PortIo.h"

class PcReset {
public:
    using Routine = void (*)();

    PcReset(PortIo& ports, Routine lastResort);

    // Returns only when every way failed and the last resort returned.
    void Restart();

private:
    void Settle();

    PortIo& m_ports;
    Routine m_lastResort;
};
