/*
 * Builds the byte table at compile time and folds the data through it one byte at a time.
 */
#include "Crc32.h"

namespace {

struct Table {
    uint32_t Values[256];

    constexpr Table()
        : Values()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t value = i;
            for (int bit = 0; bit < 8; ++bit)
                value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
            Values[i] = value;
        }
    }
};

constexpr Table s_table;

}

namespace Crc32 {

uint32_t Update(uint32_t crc, const uint8_t* data, size_t size)
{
    // Inverting on entry undoes the final inversion, so updating a CRC with more data equals the
    // CRC of all of it.
    uint32_t value = ~crc;
    for (size_t i = 0; i < size; ++i)
        value = s_table.Values[(value ^ data[i]) & 0xFF] ^ (value >> 8);
    return ~value;
}

}
