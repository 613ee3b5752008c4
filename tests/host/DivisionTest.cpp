/*
 * Checks Lib::DivideUnsigned64 and Lib::DivideSigned64 against the host's own / and % on 64-bit
 * operands. It uses hand-picked cases at the edges of each divisor width and 200000 random pairs
 * of mixed widths.
 */
#include <gtest/gtest.h>
#include <cstdint>
#include <limits>
#include <random>

#include "lib/Division.h"

namespace {

void ExpectUnsigned(uint64_t dividend, uint64_t divisor)
{
    uint64_t remainder = 0;
    uint64_t quotient = Lib::DivideUnsigned64(dividend, divisor, remainder);
    EXPECT_EQ(quotient, dividend / divisor) << dividend << " / " << divisor;
    EXPECT_EQ(remainder, dividend % divisor) << dividend << " % " << divisor;
}

void ExpectSigned(int64_t dividend, int64_t divisor)
{
    int64_t remainder = 0;
    int64_t quotient = Lib::DivideSigned64(dividend, divisor, remainder);
    EXPECT_EQ(quotient, dividend / divisor) << dividend << " / " << divisor;
    EXPECT_EQ(remainder, dividend % divisor) << dividend << " % " << divisor;
}

TEST(DivisionTest, UnsignedEdgesOfEveryPath)
{
    constexpr uint64_t Max = std::numeric_limits<uint64_t>::max();
    struct Case {
        // Each case checks both the quotient and the remainder. For example, Max / 0xFFFF gives
        // 0x1000100010001 with remainder 0, and Max - 1 over Max gives quotient 0 with the whole
        // dividend as remainder.
        uint64_t Dividend, Divisor;
    } cases[] = {
        { 0, 1 }, { 7, 7 }, { 6, 7 }, { 0xFFFFFFFF, 1 }, { 0xFFFFFFFF, 0xFFFFFFFF },
        // A divisor of up to 16 bits, with a high word.
        { 0x100000000, 1 }, { Max, 1 }, { Max, 1000 }, { Max, 0xFFFF }, { 0x1234567890ABCDEF, 3 },
        { 0x0000FFFFFFFFFFFF, 0xFFFF }, { 1000 * 0x10000000ull, 1000 },
        // 17 to 32 bits: the bitwise low word, its carry case included.
        { Max, 0x10000 }, { Max, 0xFFFFFFFF }, { Max, 0x80000000 }, { Max, 0x80000001 },
        { 0xFFFFFFFE00000000, 0xFFFFFFFF }, { 0x7FFFFFFFFFFFFFFF, 0x9ABCDEF1 },
        // Divisors of 2^32 and more.
        { Max, 0x100000000 }, { Max, Max }, { Max - 1, Max }, { 0x100000000, 0x100000001 },
        { Max, 0x8000000000000000 }, { 0x8000000000000000, 0x8000000000000001 },
        { 0x123456789ABCDEF0, 0x00000001FFFFFFFF }, { 0xFFFFFFFF00000000, 0x00000001000000FF },
    };
    for (const auto& c : cases)
        ExpectUnsigned(c.Dividend, c.Divisor);
}

TEST(DivisionTest, SignedTruncatesTowardsZero)
{
    constexpr int64_t Min = std::numeric_limits<int64_t>::min();
    constexpr int64_t Max = std::numeric_limits<int64_t>::max();
    // The host truncates towards zero and gives the remainder the dividend's sign: -7 / 2 is -3
    // remainder -1, and 7 / -2 is -3 remainder 1. The Min cases check that the magnitude 2^63 is
    // handled.
    struct Case {
        int64_t Dividend, Divisor;
    } cases[] = {
        { 7, 2 }, { -7, 2 }, { 7, -2 }, { -7, -2 }, { Min, 1 }, { Min, 2 }, { Min, -2 },
        { Min, Max }, { Max, Min }, { Min, Min }, { -1, Min }, { Min, 1000 }, { -5000000000, 3 },
    };
    for (const auto& c : cases)
        ExpectSigned(c.Dividend, c.Divisor);
}

TEST(DivisionTest, AgreesWithTheHostOnRandomOperandsOfEveryWidth)
{
    std::mt19937_64 random(20261216);
    for (int i = 0; i < 200000; ++i) {
        // Random widths, so that every path and shift distance is reached.
        uint64_t dividend = random() >> (random() % 64);
        uint64_t divisor = random() >> (random() % 64);
        // A zero divisor is replaced by 1, since the host's own division by zero is undefined.
        if (divisor == 0)
            divisor = 1;
        ExpectUnsigned(dividend, divisor);
        // Read as signed, operands with the top bit set become negative, which covers negative
        // dividends and divisors.
        ExpectSigned(int64_t(dividend), int64_t(divisor));
        // Halving first keeps the value at most 2^63 - 1, so negating it cannot overflow.
        ExpectSigned(-int64_t(dividend >> 1), int64_t(divisor));
    }
}

}
