#pragma once
// CRC-32 as Ethernet, zip and the GUID partition table use it: the
// polynomial 0x04C11DB7 taken bit-reversed (0xEDB88320), started from all
// ones and inverted at the end.
#include "Types.h"

namespace Crc32 {

// The CRC of `data` following on from `crc`, the CRC of what came before
// it (0 for nothing), so that a long run can be checked piece by piece.
uint32_t Update(uint32_t crc, const uint8_t* data, size_t size);

inline uint32_t Of(const uint8_t* data, size_t size)
{
    return Update(0, data, size);
}

}
