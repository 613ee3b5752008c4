/*
 * Tries three resets in turn, each followed by about 20 ms of status reads (SettleReads at roughly
 * a microsecond each) so that it can take hold before the next is tried.
 */
#include "PcReset.h"

namespace {

constexpr uint16_t KeyboardStatus = 0x64;
constexpr uint8_t KeyboardInputFull = 0x02;
constexpr uint8_t KeyboardPulseReset = 0xFE;

constexpr uint16_t ResetControl = 0xCF9;
constexpr uint8_t ResetCpu = 0x04;
constexpr uint8_t FullReset = 0x02;

// A port read takes about a microsecond.
constexpr int SettleReads = 20000;
constexpr int KeyboardPollLimit = 100000;

}

PcReset::PcReset(PortIo& ports, Routine lastResort)
    : m_ports(ports)
    , m_lastResort(lastResort)
{
}

void PcReset::Settle()
{
    for (int i = 0; i < SettleReads; ++i)
        m_ports.In8(KeyboardStatus);
}

void PcReset::Restart()
{
    // Bounded wait for the controller's input buffer to empty; the pulse is sent even if it never
    // does.
    for (int poll = 0; poll < KeyboardPollLimit; ++poll) {
        if (!(m_ports.In8(KeyboardStatus) & KeyboardInputFull))
            break;
    }
    m_ports.Out8(KeyboardStatus, KeyboardPulseReset);
    Settle();

    m_ports.Out8(ResetControl, FullReset);
    m_ports.Out8(ResetControl, FullReset | ResetCpu);
    Settle();

    if (m_lastResort)
        m_lastResort();
}
