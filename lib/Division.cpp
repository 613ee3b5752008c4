#include "Division.h"

namespace Lib {

uint64_t DivideUnsigned64(uint64_t dividend, uint64_t divisor, uint64_t& remainder)
{
    uint32_t dividendHigh = uint32_t(dividend >> 32);
    uint32_t dividendLow = uint32_t(dividend);
    uint32_t divisorHigh = uint32_t(divisor >> 32);
    uint32_t divisorLow = uint32_t(divisor);

    if (divisorHigh == 0) {
        if (dividendHigh == 0) {
            remainder = dividendLow % divisorLow;
            return dividendLow / divisorLow;
        }
        uint32_t quotientHigh = dividendHigh / divisorLow;
        uint32_t rest = dividendHigh % divisorLow;
        uint32_t quotientLow = 0;
        if (divisorLow <= 0xFFFF) {
            // The rest stays below 2^16, so each half-word step fits in 32 bits.
            uint32_t part = (rest << 16) | (dividendLow >> 16);
            quotientLow = (part / divisorLow) << 16;
            part = ((part % divisorLow) << 16) | (dividendLow & 0xFFFF);
            quotientLow |= part / divisorLow;
            rest = part % divisorLow;
        } else {
            for (int bit = 31; bit >= 0; --bit) {
                // The rest is below the divisor, so doubling it carries at
                // most one bit out of 32; with that bit set it exceeds the
                // divisor, and the wrapped subtraction is still exact.
                bool carry = rest >> 31;
                rest = (rest << 1) | ((dividendLow >> bit) & 1);
                quotientLow <<= 1;
                if (carry || rest >= divisorLow) {
                    rest -= divisorLow;
                    quotientLow |= 1;
                }
            }
        }
        remainder = rest;
        return (uint64_t(quotientHigh) << 32) | quotientLow;
    }

    // A divisor of 2^32 or more leaves a quotient of at most 32 bits: shift
    // the divisor up to the dividend's top bit and subtract bit by bit.
    if (dividend < divisor) {
        remainder = dividend;
        return 0;
    }
    int shift = __builtin_clz(divisorHigh) - __builtin_clz(dividendHigh);
    uint64_t shifted = divisor << shift;
    uint32_t quotient = 0;
    for (int i = 0; i <= shift; ++i) {
        quotient <<= 1;
        if (dividend >= shifted) {
            dividend -= shifted;
            quotient |= 1;
        }
        shifted >>= 1;
    }
    remainder = dividend;
    return quotient;
}

int64_t DivideSigned64(int64_t dividend, int64_t divisor, int64_t& remainder)
{
    // Magnitudes through unsigned negation, which is defined for the
    // smallest value too.
    uint64_t dividendMagnitude = dividend < 0 ? 0 - uint64_t(dividend) : uint64_t(dividend);
    uint64_t divisorMagnitude = divisor < 0 ? 0 - uint64_t(divisor) : uint64_t(divisor);
    uint64_t rest;
    uint64_t quotient = DivideUnsigned64(dividendMagnitude, divisorMagnitude, rest);
    remainder = int64_t(dividend < 0 ? 0 - rest : rest);
    return int64_t((dividend < 0) != (divisor < 0) ? 0 - quotient : quotient);
}

}
