#pragma once
// 64-bit division from 32-bit steps. The kernel's runtime builds the
// compiler's 64-bit division helpers on these, so they must never divide a
// 64-bit value themselves. A zero divisor faults as a hardware division by
// zero does.
#include "Types.h"

namespace Lib {

uint64_t DivideUnsigned64(uint64_t dividend, uint64_t divisor, uint64_t& remainder);
// Truncates towards zero; the remainder takes the dividend's sign.
int64_t DivideSigned64(int64_t dividend, int64_t divisor, int64_t& remainder);

}
