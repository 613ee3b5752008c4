#pragma once
// The date and time of the machine's real-time clock.
#include "../lib/Error.h"

struct DateTime {
    int Year { 0 };
    int Month { 0 };
    int Day { 0 };
    int Hour { 0 };
    int Minute { 0 };
    int Second { 0 };

    // Fails when the clock holds no valid date.
    static ErrorOr<DateTime> Now();

    bool IsValid() const;
    // "dd.MM.yyyy": two-digit day, two-digit month, four-digit year.
    String ToString(StringView format) const;
};
