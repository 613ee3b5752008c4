/*
 * Checks DateTime's pattern formatting, its IsValid calendar check, and DateTime::Now, which reads
 * whichever RealTimeClock the installed PlatformServices carries. FixedClock and ClockInstalled
 * put a scripted clock there for one test and bring the previous services back afterwards.
 */
#include <gtest/gtest.h>
#include <string>

#include "platform/DateTime.h"
#include "platform/Services.h"

namespace {

std::string Text(const String& text)
{
    // Built from the characters and the length, so the comparison does not depend on a terminator.
    return std::string(text.Characters(), text.Length());
}

TEST(DateTime, FormatsDayMonthYear)
{
    struct Case {
        DateTime date;
        const char* expected;
    };
    // yyyy pads to four digits, so year 987 prints as 0987; dd and MM pad to two.
    const Case cases[] = {
        { { 2023, 3, 5, 0, 0, 0 }, "05.03.2023" },
        { { 2099, 12, 31, 23, 59, 59 }, "31.12.2099" },
        { { 2000, 1, 1, 0, 0, 0 }, "01.01.2000" },
        { { 1999, 10, 10, 0, 0, 0 }, "10.10.1999" },
        { { 987, 6, 7, 0, 0, 0 }, "07.06.0987" },
    };
    for (auto& c : cases)
        EXPECT_EQ(Text(c.date.ToString("dd.MM.yyyy")), c.expected);
}

TEST(DateTime, FormatsTheTimeFieldsAndCopiesOtherCharacters)
{
    DateTime date { 2023, 3, 5, 7, 8, 9 };
    EXPECT_EQ(Text(date.ToString("yyyy-MM-dd HH:mm:ss")), "2023-03-05 07:08:09");
    // Characters outside the field patterns, such as "Date: " and the slash, are copied as they
    // stand.
    EXPECT_EQ(Text(date.ToString("Date: dd/MM")), "Date: 05/03");
}

TEST(DateTime, KnowsWhichDatesExist)
{
    struct Case {
        DateTime date;
        bool valid;
    };
    // 29 February exists in 2024 and 2000 but not in 2023 or 2100. Negative fields are refused as
    // well as too-large ones, and a default-constructed DateTime is invalid.
    const Case cases[] = {
        { { 2023, 3, 5, 12, 0, 0 }, true },
        { { 2024, 2, 29, 0, 0, 0 }, true },
        { { 2000, 2, 29, 0, 0, 0 }, true },
        { { 2023, 2, 29, 0, 0, 0 }, false },
        { { 2100, 2, 29, 0, 0, 0 }, false },
        { { 2023, 4, 31, 0, 0, 0 }, false },
        { { 2023, 12, 31, 23, 59, 59 }, true },
        { { 2023, 0, 1, 0, 0, 0 }, false },
        { { 2023, 13, 1, 0, 0, 0 }, false },
        { { 2023, 1, 0, 0, 0, 0 }, false },
        { { 2023, 1, 1, 24, 0, 0 }, false },
        { { 2023, 1, 1, 0, 60, 0 }, false },
        { { 2023, 1, 1, 0, 0, 60 }, false },
        { { 2023, 1, 1, -1, 0, 0 }, false },
        { {}, false },
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.date.IsValid(), c.valid) << Text(c.date.ToString("yyyy-MM-dd HH:mm:ss"));
    }
}

class FixedClock : public RealTimeClock {
public:
    // Takes a plain function pointer, so only a captureless lambda can be passed.
    explicit FixedClock(ErrorOr<DateTime> (*read)())
        : m_read(read)
    {
    }
    ErrorOr<DateTime> Read() override { return m_read(); }

private:
    ErrorOr<DateTime> (*m_read)();
};

// Installs a platform with only the given clock for the test's length.
class ClockInstalled {
public:
    explicit ClockInstalled(RealTimeClock* clock)
        : m_previous(Platform::Services())
    {
        // A fresh PlatformServices, so only the clock is set and every other service keeps its
        // default for the test.
        PlatformServices services;
        services.Clock = clock;
        Platform::Install(services);
    }
    // Restores the whole previous set of services, not only the clock.
    ~ClockInstalled() { Platform::Install(m_previous); }

private:
    PlatformServices m_previous;
};

TEST(DateTime, NowReadsThePlatformClock)
{
    FixedClock clock([]() -> ErrorOr<DateTime> { return DateTime { 2023, 3, 5, 12, 0, 0 }; });
    ClockInstalled installed(&clock);
    auto now = DateTime::Now();
    ASSERT_FALSE(now.IsError());
    EXPECT_EQ(Text(now.Value().ToString("dd.MM.yyyy")), "05.03.2023");
}

TEST(DateTime, NowFailsWithTheClocksFailure)
{
    FixedClock clock([]() -> ErrorOr<DateTime> { return Error::WithMessage("The real-time clock holds no valid date."); });
    ClockInstalled installed(&clock);
    auto now = DateTime::Now();
    ASSERT_TRUE(now.IsError());
    // Now passes the clock's error through unchanged; the error's Text() puts "Exception: " before
    // its message.
    EXPECT_EQ(Text(now.GetError().Text()), "Exception: The real-time clock holds no valid date.");
}

TEST(DateTime, NowRefusesAnImpossibleDateFromTheClock)
{
    FixedClock clock([]() -> ErrorOr<DateTime> { return DateTime { 2023, 2, 30, 0, 0, 0 }; });
    ClockInstalled installed(&clock);
    auto now = DateTime::Now();
    ASSERT_TRUE(now.IsError());
    // Now checks the clock's date itself, so a reading of 30 February becomes the same error the
    // CMOS driver gives.
    EXPECT_EQ(Text(now.GetError().Message()), "The real-time clock holds no valid date.");
}

TEST(DateTime, NowWithoutAClockIsAnError)
{
    ClockInstalled installed(nullptr);
    auto now = DateTime::Now();
    ASSERT_TRUE(now.IsError());
    // With no clock installed, Now returns a separate not-available error.
    EXPECT_EQ(Text(now.GetError().Message()), "The real-time clock is not available.");
}

}
