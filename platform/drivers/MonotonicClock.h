#pragma once
// Milliseconds since an arbitrary start, for drivers' bounded waits. The
// kernel counts timer ticks; host tests use a fake that moves on its own.
#include "../../lib/Types.h"

class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual uint64_t Milliseconds() = 0;
};
