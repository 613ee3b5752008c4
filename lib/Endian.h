#pragma once
// Fixed-order integers in byte buffers: on-disk formats (FAT, partition
// tables, ISO 9660) and firmware tables (ACPI) are little-endian, SCSI
// packets big-endian. Reads and writes go byte by byte, so the buffer needs
// no alignment.
#include "Types.h"

namespace Endian {

inline uint16_t Le16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

inline uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t Le64(const uint8_t* p)
{
    return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32;
}

inline uint16_t Be16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

inline uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline void PutLe16(uint8_t* p, uint16_t value)
{
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}

inline void PutLe32(uint8_t* p, uint32_t value)
{
    PutLe16(p, uint16_t(value));
    PutLe16(p + 2, uint16_t(value >> 16));
}

inline void PutLe64(uint8_t* p, uint64_t value)
{
    PutLe32(p, uint32_t(value));
    PutLe32(p + 4, uint32_t(value >> 32));
}

inline void PutBe16(uint8_t* p, uint16_t value)
{
    p[0] = uint8_t(value >> 8);
    p[1] = uint8_t(value);
}

inline void PutBe32(uint8_t* p, uint32_t value)
{
    PutBe16(p, uint16_t(value >> 16));
    PutBe16(p + 2, uint16_t(value));
}

}
