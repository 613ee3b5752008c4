/*
 * Reads the clock by polling status A until no update is in progress, then reading every field
 * plus status B and repeating until two consecutive reads give the same bytes. Each step has a
 * fixed bound, so a stuck or changing clock ends in an error. Read restores the index port after
 * every attempt, whether it succeeded or not, and then hands the settled bytes to Decode, which
 * turns them into a checked DateTime.
 */
#include "Cmos.h"

namespace {

constexpr uint16_t IndexPort = 0x70;
constexpr uint16_t DataPort = 0x71;
// Set in every index written while the clock is read, so that a
// non-maskable interrupt cannot come between selecting and reading.
constexpr uint8_t NmiDisable = 0x80;

constexpr uint8_t SecondsRegister = 0x00;
constexpr uint8_t MinutesRegister = 0x02;
constexpr uint8_t HoursRegister = 0x04;
constexpr uint8_t DayRegister = 0x07;
constexpr uint8_t MonthRegister = 0x08;
constexpr uint8_t YearRegister = 0x09;
constexpr uint8_t StatusA = 0x0A;
constexpr uint8_t StatusB = 0x0B;
constexpr uint8_t StatusD = 0x0D;
constexpr uint8_t FirstRamRegister = 0x0E;
constexpr uint8_t LastRamRegister = 0x7F;

constexpr uint8_t UpdateInProgress = 0x80; // status A
constexpr uint8_t BinaryMode = 0x04;       // status B
constexpr uint8_t TwentyFourHour = 0x02;   // status B
constexpr uint8_t PmFlag = 0x80;           // hour, in 12-hour form

constexpr StringView NoValidDate = "The real-time clock holds no valid date.";

// A field in the clock's number form; -1 for a byte that is no BCD number.
int DecodeField(uint8_t value, bool binary)
{
    // A binary field is already the number. In BCD, 0x59 gives 5 * 10 + 9 = 59, while 0x5A has a
    // nibble above 9 and gives -1.
    if (binary)
        return value;
    int high = value >> 4;
    int low = value & 0x0F;
    if (high > 9 || low > 9)
        return -1;
    return high * 10 + low;
}

}

// Any index outside the plain CMOS RAM bytes, 0 included, falls back to DefaultCenturyRegister.
Cmos::Cmos(PortIo& io, uint8_t centuryRegister)
    : m_io(io)
    , m_centuryRegister(centuryRegister >= FirstRamRegister && centuryRegister <= LastRamRegister ? centuryRegister : DefaultCenturyRegister)
{
}

uint8_t Cmos::ReadRegister(uint8_t index)
{
    // The index and the data access must follow each other directly. Setting 0x80 in the index
    // keeps NMIs masked between the two.
    m_io.Out8(IndexPort, NmiDisable | index);
    return m_io.In8(DataPort);
}

bool Cmos::WaitWhileUpdating()
{
    // Gives false once UpdatePollLimit polls have all seen the update flag still set.
    for (int poll = 0; poll < UpdatePollLimit; ++poll) {
        if (!(ReadRegister(StatusA) & UpdateInProgress))
            return true;
    }
    return false;
}

Cmos::Registers Cmos::ReadRegisters()
{
    Registers registers;
    registers.Second = ReadRegister(SecondsRegister);
    registers.Minute = ReadRegister(MinutesRegister);
    registers.Hour = ReadRegister(HoursRegister);
    registers.Day = ReadRegister(DayRegister);
    registers.Month = ReadRegister(MonthRegister);
    registers.Year = ReadRegister(YearRegister);
    registers.Century = ReadRegister(m_centuryRegister);
    // Status B is part of the compared bytes, so a mode change between two reads also makes them
    // differ.
    registers.StatusB = ReadRegister(StatusB);
    return registers;
}

ErrorOr<Cmos::Registers> Cmos::ReadSettled()
{
    if (!WaitWhileUpdating())
        return Error::WithMessage(NoValidDate);
    Registers previous = ReadRegisters();
    // The first read counts as attempt 1, so at most ReadAttemptLimit reads, and one fewer
    // comparisons, happen before the error.
    for (int attempt = 1; attempt < ReadAttemptLimit; ++attempt) {
        if (!WaitWhileUpdating())
            return Error::WithMessage(NoValidDate);
        Registers current = ReadRegisters();
        if (current == previous)
            return current;
        previous = current;
    }
    return Error::WithMessage(NoValidDate);
}

ErrorOr<DateTime> Cmos::Read()
{
    // The result is checked only after the index is reset, so the reset happens on the error path
    // too.
    auto registers = ReadSettled();
    // Leave the index on status D with NMIs enabled again; the data port is
    // read once so that the chip does not stay waiting for it.
    m_io.Out8(IndexPort, StatusD);
    (void)m_io.In8(DataPort);
    if (registers.IsError())
        return registers.ReleaseError();
    return Decode(registers.Value());
}

ErrorOr<DateTime> Cmos::Decode(const Registers& registers)
{
    bool binary = registers.StatusB & BinaryMode;
    bool twelveHour = !(registers.StatusB & TwentyFourHour);

    int hour;
    if (twelveHour) {
        bool pm = registers.Hour & PmFlag;
        // PmFlag is masked off before decoding. In BCD, 0x92 gives 12 PM and 12 % 12 + 12 = 12
        // (noon), and 0x12 gives 12 % 12 = 0 (midnight).
        hour = DecodeField(registers.Hour & ~PmFlag, binary);
        if (hour < 1 || hour > 12)
            return Error::WithMessage(NoValidDate);
        // 12 AM is midnight, 12 PM noon.
        hour = hour % 12 + (pm ? 12 : 0);
    } else {
        hour = DecodeField(registers.Hour, binary);
    }

    int year = DecodeField(registers.Year, binary);
    // A BCD byte that fails to decode gives -1 and is rejected here like any other year outside 0
    // to 99.
    if (year < 0 || year > 99)
        return Error::WithMessage(NoValidDate);
    int century = DecodeField(registers.Century, binary);
    // A zero byte, a non-BCD byte (-1) or any value outside 19 to 99 gives FallbackCentury. A
    // century of 0x20 and a year of 0x05 in BCD give 20 * 100 + 5.
    if (century < 19 || century > 99)
        century = FallbackCentury;

    DateTime date;
    date.Year = century * 100 + year;
    date.Month = DecodeField(registers.Month, binary);
    date.Day = DecodeField(registers.Day, binary);
    date.Hour = hour;
    date.Minute = DecodeField(registers.Minute, binary);
    date.Second = DecodeField(registers.Second, binary);
    if (!date.IsValid())
        return Error::WithMessage(NoValidDate);
    return date;
}
