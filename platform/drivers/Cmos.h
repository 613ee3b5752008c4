#pragma once
// The battery-backed real-time clock in CMOS RAM (Motorola MC146818 and its
// successors), read through the index port 0x70 and the data port 0x71.
//
// The clock keeps its fields in BCD or binary and its hour in 12- or 24-hour
// form, as status register B says. Reading races the once-a-second update,
// so a read waits until no update is in progress and is repeated until two
// reads in a row agree. Every wait is bounded: a clock that never settles or
// holds no valid date gives an error, never a made-up date.
#include "../Services.h"
#include "PortIo.h"

class Cmos : public RealTimeClock {
public:
    static constexpr uint8_t DefaultCenturyRegister = 0x32;

    // centuryRegister is the CMOS index of the century, as the FADT's century
    // field gives it; 0 (no FADT, or one that names none) or an index that
    // is no plain CMOS RAM byte (below 0x0E or above 0x7F) means 0x32.
    Cmos(PortIo& io, uint8_t centuryRegister = 0);

    // Fails with "The real-time clock holds no valid date." when the clock
    // holds an impossible date or time, or never finishes an update.
    ErrorOr<DateTime> Read() override;

    uint8_t CenturyRegister() const { return m_centuryRegister; }

    // Used when the century register reads 0 or holds no century from 19 to
    // 99: the clock's two-digit year is then taken as 20yy.
    static constexpr int FallbackCentury = 20;

    // Bounds of the waits: polls of the update flag (an update lasts about
    // 2 ms; this is far longer), and full reads before giving up on two that
    // agree.
    static constexpr int UpdatePollLimit = 100000;
    static constexpr int ReadAttemptLimit = 8;

    // The raw bytes of one read, and what they mean.
    struct Registers {
        uint8_t Second;
        uint8_t Minute;
        uint8_t Hour;
        uint8_t Day;
        uint8_t Month;
        uint8_t Year;
        uint8_t Century;
        uint8_t StatusB;

        bool operator==(const Registers&) const = default;
    };
    static ErrorOr<DateTime> Decode(const Registers& registers);

private:
    uint8_t ReadRegister(uint8_t index);
    bool WaitWhileUpdating();
    Registers ReadRegisters();
    ErrorOr<Registers> ReadSettled();

    PortIo& m_io;
    uint8_t m_centuryRegister;
};
