/*
 * Checks the CMOS real-time clock driver at two levels. Cmos::Decode is given raw register sets
 * and must either return the calendar time they spell or the single no-valid-date error.
 * Cmos::Read is run against FakeCmos, which answers the driver's index writes to port 0x70 and
 * data reads from port 0x71. Through it the tests see how Read waits out an update, rereads until
 * the time is stable, gives up after Cmos::UpdatePollLimit status A reads, leaves NMI enabled at
 * the end and picks its century register. Describe turns every result into one string, so values
 * and errors are compared the same way.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/drivers/Cmos.h"

namespace {

// A CMOS chip behind ports 0x70/0x71: 128 registers, an update flag that
// stays set for a scripted number of status A reads (while it is set the
// clock's fields read as garbage), and a hook that runs before each
// register read so that a test can make the clock tick.
class FakeCmos : public PortIo {
public:
    // Indexed by the low seven bits of the last index written, so any index a byte can select
    // stays inside the array.
    uint8_t Registers[128] {};
    // How many more status A reads report an update in progress. Each such read counts it down, so
    // with 5 the sixth read is the first to see the flag clear.
    int UpdateReadsLeft { 0 };
    // Keeps the update flag set on every read, whatever UpdateReadsLeft holds.
    bool UpdateNeverEnds { false };
    std::function<void(FakeCmos&, uint8_t index)> BeforeRead;
    uint8_t LastIndexWritten { 0 };
    // Counts index writes whose bit 7 is clear, which leave NMI enabled.
    int IndexWritesWithNmiEnabled { 0 };
    int StatusAReads { 0 };

    uint8_t In8(uint16_t port) override
    {
        EXPECT_EQ(port, 0x71);
        uint8_t index = m_selected;
        // The hook runs before the register is looked up, so a change it makes is already seen by
        // this same read.
        if (BeforeRead)
            BeforeRead(*this, index);
        if (index == 0x0A) {
            ++StatusAReads;
            bool updating = UpdateNeverEnds || UpdateReadsLeft > 0;
            if (UpdateReadsLeft > 0)
                --UpdateReadsLeft;
            // Bit 7 of status A comes from the scripted update flag; the other bits come from the
            // stored register.
            return uint8_t((Registers[0x0A] & 0x7F) | (updating ? 0x80 : 0));
        }
        // While an update runs, every register from 0x00 to 0x09 (the time and date fields) reads
        // as 0xFF.
        if (index <= 0x09 && (UpdateNeverEnds || UpdateReadsLeft > 0))
            return 0xFF;
        return Registers[index];
    }
    void Out8(uint16_t port, uint8_t value) override
    {
        EXPECT_EQ(port, 0x70);
        LastIndexWritten = value;
        // Bit 7 of the index byte is the NMI-disable bit and is stripped before a register is
        // selected.
        m_selected = value & 0x7F;
        if (!(value & 0x80))
            ++IndexWritesWithNmiEnabled;
    }
    // The CMOS is reached only through byte ports, so any wider access fails the test.
    uint16_t In16(uint16_t) override { ADD_FAILURE(); return 0; }
    uint32_t In32(uint16_t) override { ADD_FAILURE(); return 0; }
    void Out16(uint16_t, uint16_t) override { ADD_FAILURE(); }
    void Out32(uint16_t, uint32_t) override { ADD_FAILURE(); }

    void Set(uint8_t second, uint8_t minute, uint8_t hour, uint8_t day, uint8_t month, uint8_t year, uint8_t century, uint8_t statusB)
    {
        Registers[0x00] = second;
        Registers[0x02] = minute;
        Registers[0x04] = hour;
        Registers[0x07] = day;
        Registers[0x08] = month;
        Registers[0x09] = year;
        Registers[0x32] = century;
        Registers[0x0B] = statusB;
    }

private:
    uint8_t m_selected { 0 };
};

// In status B, bit 2 selects binary fields instead of BCD and bit 1 selects the 24-hour clock.
constexpr uint8_t Bcd24 = 0x02;
constexpr uint8_t Bcd12 = 0x00;
constexpr uint8_t Binary24 = 0x06;
constexpr uint8_t Binary12 = 0x04;

std::string Describe(const ErrorOr<DateTime>& result)
{
    // An error prints as its message after "error: ", which is why NoValidDate carries that
    // prefix.
    if (result.IsError())
        return "error: " + std::string(result.GetError().Message().Characters());
    const DateTime& d = result.Value();
    char text[32];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", d.Year, d.Month, d.Day, d.Hour, d.Minute, d.Second);
    return text;
}

const std::string NoValidDate = "error: The real-time clock holds no valid date.";

struct DecodeCase {
    const char* name;
    Cmos::Registers registers; // second, minute, hour, day, month, year, century, status B
    std::string expected;
};

TEST(Cmos, DecodesTheClockForms)
{
    // In 12-hour form, bit 7 of the hour marks PM and hour 12 wraps: 0x12 gives 00, 0x92 gives 12
    // and 0x91 gives 23. The year is the century times 100 plus the year register, so 0x19 and
    // 0x99 give 1999. A century of 0x00 or 0xFF is taken as 20.
    const DecodeCase cases[] = {
        { "BCD 24-hour", { 0x59, 0x58, 0x23, 0x31, 0x12, 0x99, 0x20, Bcd24 }, "2099-12-31 23:58:59" },
        { "binary 24-hour", { 59, 58, 23, 31, 12, 99, 20, Binary24 }, "2099-12-31 23:58:59" },
        { "BCD 12 AM is midnight", { 0x00, 0x30, 0x12, 0x05, 0x03, 0x23, 0x20, Bcd12 }, "2023-03-05 00:30:00" },
        { "BCD 12 PM is noon", { 0x00, 0x30, 0x92, 0x05, 0x03, 0x23, 0x20, Bcd12 }, "2023-03-05 12:30:00" },
        { "BCD 1 AM", { 0x00, 0x00, 0x01, 0x05, 0x03, 0x23, 0x20, Bcd12 }, "2023-03-05 01:00:00" },
        { "BCD 11 PM", { 0x00, 0x00, 0x91, 0x05, 0x03, 0x23, 0x20, Bcd12 }, "2023-03-05 23:00:00" },
        { "binary 12 AM", { 0, 0, 12, 5, 3, 23, 20, Binary12 }, "2023-03-05 00:00:00" },
        { "binary 12 PM", { 0, 0, 0x80 | 12, 5, 3, 23, 20, Binary12 }, "2023-03-05 12:00:00" },
        { "binary 3 PM", { 0, 0, 0x80 | 3, 5, 3, 23, 20, Binary12 }, "2023-03-05 15:00:00" },
        { "century 19", { 0, 0, 0x10, 0x01, 0x01, 0x99, 0x19, Bcd24 }, "1999-01-01 10:00:00" },
        { "century 21 binary", { 0, 0, 10, 1, 1, 5, 21, Binary24 }, "2105-01-01 10:00:00" },
        { "century register 0 falls back to 20", { 0, 0, 0x10, 0x01, 0x01, 0x24, 0x00, Bcd24 }, "2024-01-01 10:00:00" },
        { "century register garbage falls back to 20", { 0, 0, 0x10, 0x01, 0x01, 0x24, 0xFF, Bcd24 }, "2024-01-01 10:00:00" },
        { "29 February in a leap year", { 0, 0, 0, 0x29, 0x02, 0x24, 0x20, Bcd24 }, "2024-02-29 00:00:00" },
        { "29 February 2000", { 0, 0, 0, 0x29, 0x02, 0x00, 0x20, Bcd24 }, "2000-02-29 00:00:00" },
    };
    for (auto& c : cases)
        EXPECT_EQ(Describe(Cmos::Decode(c.registers)), c.expected) << c.name;
}

TEST(Cmos, RefusesDatesTheClockCannotHold)
{
    // Every field is range-checked after decoding, and a BCD nibble above 9 is refused rather than
    // read as a value. The day is checked against its month and the leap-year rule, so 2000 has 29
    // February and 2100 does not. A set of all 0xFF, as when no chip answers, is refused too.
    const DecodeCase cases[] = {
        { "month 0", { 0, 0, 0x10, 0x01, 0x00, 0x23, 0x20, Bcd24 }, NoValidDate },
        { "month 13", { 0, 0, 0x10, 0x01, 0x13, 0x23, 0x20, Bcd24 }, NoValidDate },
        { "day 0", { 0, 0, 0x10, 0x00, 0x01, 0x23, 0x20, Bcd24 }, NoValidDate },
        { "31 April", { 0, 0, 0x10, 0x31, 0x04, 0x23, 0x20, Bcd24 }, NoValidDate },
        { "29 February in a common year", { 0, 0, 0x10, 0x29, 0x02, 0x23, 0x20, Bcd24 }, NoValidDate },
        { "29 February 2100", { 0, 0, 0x10, 0x29, 0x02, 0x00, 0x21, Bcd24 }, NoValidDate },
        { "hour 24", { 0, 0, 0x24, 0x01, 0x01, 0x23, 0x20, Bcd24 }, NoValidDate },
        { "12-hour hour 0", { 0, 0, 0x00, 0x01, 0x01, 0x23, 0x20, Bcd12 }, NoValidDate },
        { "12-hour hour 13", { 0, 0, 0x13, 0x01, 0x01, 0x23, 0x20, Bcd12 }, NoValidDate },
        { "minute 60", { 0, 0x60, 0x10, 0x01, 0x01, 0x23, 0x20, Bcd24 }, NoValidDate },
        { "second 60 binary", { 60, 0, 10, 1, 1, 23, 20, Binary24 }, NoValidDate },
        { "BCD digit A in the day", { 0, 0, 0x10, 0x1A, 0x01, 0x23, 0x20, Bcd24 }, NoValidDate },
        { "BCD digit F in the year", { 0, 0, 0x10, 0x01, 0x01, 0xF3, 0x20, Bcd24 }, NoValidDate },
        { "binary year 100", { 0, 0, 10, 1, 1, 100, 20, Binary24 }, NoValidDate },
        { "all bits set (no clock)", { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }, NoValidDate },
    };
    for (auto& c : cases)
        EXPECT_EQ(Describe(Cmos::Decode(c.registers)), c.expected) << c.name;
}

class CmosChip : public testing::Test {
protected:
    // Every chip test starts from 2023-03-05 05:06:07 in BCD 24-hour form.
    void SetUp() override { fake.Set(0x07, 0x06, 0x05, 0x05, 0x03, 0x23, 0x20, Bcd24); }
    FakeCmos fake;
};

TEST_F(CmosChip, ReadsThroughThePortsAndReenablesNmiAfterwards)
{
    Cmos clock(fake);
    EXPECT_EQ(Describe(clock.Read()), "2023-03-05 05:06:07");
    // Exactly one index write leaves NMI enabled, and it is the last one, selecting register 0x0D.
    EXPECT_EQ(fake.IndexWritesWithNmiEnabled, 1);
    EXPECT_EQ(fake.LastIndexWritten, 0x0D);
}

TEST_F(CmosChip, WaitsOutAnUpdateInProgress)
{
    fake.UpdateReadsLeft = 5;
    Cmos clock(fake);
    EXPECT_EQ(Describe(clock.Read()), "2023-03-05 05:06:07");
    // Five reads report the update, so the driver has to read status A at least a sixth time
    // before it takes the fields.
    EXPECT_GE(fake.StatusAReads, 6);
}

TEST_F(CmosChip, RereadsUntilTwoReadsAgree)
{
    // New Year's Eve rolls over between the first read's fields.
    fake.Set(0x59, 0x59, 0x23, 0x31, 0x12, 0x23, 0x20, Bcd24);
    int minuteReads = 0;
    // On the first minute read, the whole clock rolls over to 2024-01-01 00:00:00. That pass can
    // therefore mix fields from both times; only the passes after it agree, and their time is what
    // Read must return.
    fake.BeforeRead = [&minuteReads](FakeCmos& chip, uint8_t index) {
        if (index == 0x02 && ++minuteReads == 1)
            chip.Set(0x00, 0x00, 0x00, 0x01, 0x01, 0x24, 0x20, Bcd24);
    };
    Cmos clock(fake);
    EXPECT_EQ(Describe(clock.Read()), "2024-01-01 00:00:00");
}

TEST_F(CmosChip, AClockThatNeverFinishesAnUpdateIsAnError)
{
    fake.UpdateNeverEnds = true;
    Cmos clock(fake);
    EXPECT_EQ(Describe(clock.Read()), NoValidDate);
    // The driver polls status A exactly UpdatePollLimit times and then returns the no-valid-date
    // error instead of waiting on.
    EXPECT_EQ(fake.StatusAReads, Cmos::UpdatePollLimit);
}

TEST_F(CmosChip, AClockThatNeverReadsTheSameTwiceIsAnError)
{
    fake.BeforeRead = [](FakeCmos& chip, uint8_t index) {
        // The seconds register steps through 0 to 9 before every read, so no two passes ever match
        // and Read has to give up after a limited number of retries.
        if (index == 0x00)
            chip.Registers[0x00] = uint8_t((chip.Registers[0x00] + 1) % 10);
    };
    Cmos clock(fake);
    EXPECT_EQ(Describe(clock.Read()), NoValidDate);
}

TEST_F(CmosChip, TakesTheCenturyFromTheGivenRegister)
{
    fake.Registers[0x48] = 0x21;
    fake.Registers[0x32] = 0x19;
    // The explicit century index 0x48 is used as given. Index 0 is outside the allowed range, so
    // register 0x32, holding 0x19, supplies the century.
    EXPECT_EQ(Describe(Cmos(fake, 0x48).Read()), "2123-03-05 05:06:07");
    EXPECT_EQ(Describe(Cmos(fake, 0).Read()), "1923-03-05 05:06:07");
}

TEST(Cmos, UsesRegister32ForACenturyIndexOutsideCmosRam)
{
    FakeCmos fake;
    // Indices 0x00 to 0x0D overlap the clock and status registers, and 0x80 and above lie past the
    // 128 bytes, so all of them fall back to 0x32. 0x0E and 0x7F are the kept bounds.
    for (uint8_t index : { 0x00, 0x09, 0x0D, 0x80, 0xFF })
        EXPECT_EQ(Cmos(fake, index).CenturyRegister(), 0x32) << int(index);
    EXPECT_EQ(Cmos(fake, 0x0E).CenturyRegister(), 0x0E);
    EXPECT_EQ(Cmos(fake, 0x7F).CenturyRegister(), 0x7F);
}

}
