// Calendar checks and formatting for the clock's date, and the way to the
// platform's real-time clock.
#include "../DateTime.h"
#include "../Services.h"

namespace {

bool IsLeapYear(int year)
{
    // Every fourth year, except centuries not divisible by 400: year 100 is not leap, year 400 is.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static constexpr int s_days[12] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    if (month == 2 && IsLeapYear(year))
        return 29;
    // `month` must be 1 to 12, since it indexes the table directly; IsValid checks the month
    // before calling.
    return s_days[month - 1];
}

// At least `width` digits, zeros in front.
void AppendPadded(String& text, int value, int width)
{
    char digits[12];
    int count = 0;
    // A negative value prints as 0.
    unsigned remaining = value < 0 ? 0u : unsigned(value);
    do {
        digits[count++] = char('0' + remaining % 10);
        remaining /= 10;
    } while (remaining && count < int(sizeof(digits)));
    for (int i = count; i < width; ++i)
        text.Append('0');
    while (count)
        text.Append(digits[--count]);
}

}

bool DateTime::IsValid() const
{
    // Year and month are checked first, so DaysInMonth only ever sees a month from 1 to 12.
    if (Year < 1 || Year > 9999 || Month < 1 || Month > 12)
        return false;
    if (Day < 1 || Day > DaysInMonth(Year, Month))
        return false;
    // Seconds stop at 59; a leap second is not valid.
    return Hour >= 0 && Hour < 24 && Minute >= 0 && Minute < 60 && Second >= 0 && Second < 60;
}

// Knows the fields yyyy, MM, dd, HH, mm and ss; every other character is
// copied as it stands.
String DateTime::ToString(StringView format) const
{
    struct Field {
        StringView Token;
        int DateTime::*Value;
    };
    static constexpr Field s_fields[] = {
        { "yyyy", &DateTime::Year },
        { "MM", &DateTime::Month },
        { "dd", &DateTime::Day },
        { "HH", &DateTime::Hour },
        { "mm", &DateTime::Minute },
        { "ss", &DateTime::Second },
    };

    String text;
    size_t index = 0;
    while (index < format.Length()) {
        bool matched = false;
        // At each position the tokens are tried in table order and the first match wins. Matching
        // is case-sensitive, so "MM" is the month and "mm" the minute. With Month 3 and Day 5,
        // "MM/dd" gives "03/05"; a lone "y" is copied as it stands.
        for (auto& field : s_fields) {
            if (format.Substring(index).StartsWith(field.Token)) {
                // The token's length is the padding width: "yyyy" pads to 4 digits, every other
                // token to 2.
                AppendPadded(text, this->*field.Value, int(field.Token.Length()));
                index += field.Token.Length();
                matched = true;
                break;
            }
        }
        if (!matched)
            text.Append(format[index++]);
    }
    return text;
}

ErrorOr<DateTime> DateTime::Now()
{
    auto* clock = Platform::Services().Clock;
    if (!clock)
        return Error::WithMessage("The real-time clock is not available.");
    // A failure from the clock's Read is passed on unchanged.
    auto now = TRY(clock->Read());
    // A clock that answers but holds an impossible date is reported as an error, not returned.
    if (!now.IsValid())
        return Error::WithMessage("The real-time clock holds no valid date.");
    return now;
}
