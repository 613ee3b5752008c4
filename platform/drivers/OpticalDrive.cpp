/*
 * Shared ATAPI logic over two transport hooks: Packet sends one 12-byte command and SectorsPerRead
 * bounds one transfer. ReadCapacity must succeed before Read, because m_sectorCount starts at 0
 * and CheckRange then refuses any nonzero count. Read splits a request into READ(10) packets and
 * stops at the first one that fails.
 */
#include "OpticalDrive.h"

namespace {

constexpr uint8_t PacketRequestSense = 0x03;
constexpr uint8_t PacketReadCapacity = 0x25;
constexpr uint8_t PacketRead10 = 0x28;

uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}

ErrorOr<void> CheckRange(uint64_t sector, uint32_t count, uint64_t sectorCount)
{
    // Comparing count with the room left, instead of adding, keeps sector + count from
    // overflowing; on 100 sectors, sector 98 passes with count 2 and fails with 3.
    if (sector > sectorCount || count > sectorCount - sector)
        return Error::WithMessage("Sector " + String::NumberUnsigned(Max(sector, sectorCount)) + " lies beyond the end of the disk.");
    return {};
}

ErrorOr<void> OpticalDrive::ReadCapacity()
{
    uint8_t packet[12] = { PacketReadCapacity };
    uint8_t answer[8] {};
    // At most three tries; a REQUEST SENSE after each of the first two failures clears the pending
    // condition, and the third failure is returned.
    for (int attempt = 0;; ++attempt) {
        auto result = Packet(packet, answer, sizeof(answer));
        if (!result.IsError())
            break;
        if (attempt == 2)
            return result;
        uint8_t sensePacket[12] = { PacketRequestSense, 0, 0, 0, 18 };
        uint8_t sense[18];
        (void)Packet(sensePacket, sense, sizeof(sense));
    }
    uint32_t blockSize = Be32(answer + 4);
    if (blockSize != SectorBytes)
        return Error::WithMessage("The optical medium has " + String::NumberUnsigned(blockSize) + "-byte sectors.");
    // The answer's first field is the last block address, so 999 means 1000 sectors.
    m_sectorCount = uint64_t(Be32(answer)) + 1;
    return {};
}

ErrorOr<void> OpticalDrive::Read(uint64_t sector, uint32_t count, uint8_t* buffer)
{
    TRY(CheckRange(sector, count, m_sectorCount));
    while (count) {
        uint32_t chunk = SectorsPerRead(buffer, count);
        // Bytes 2 to 5 hold the sector and bytes 7 and 8 the chunk length, both big-endian.
        uint8_t packet[12] = {
            PacketRead10, 0,
            uint8_t(sector >> 24), uint8_t(sector >> 16), uint8_t(sector >> 8), uint8_t(sector),
            0, uint8_t(chunk >> 8), uint8_t(chunk), 0, 0, 0
        };
        auto result = Packet(packet, buffer, size_t(chunk) * SectorBytes);
        if (result.IsError())
            return Error::WithMessage("Optical read failed at sector " + String::NumberUnsigned(sector) + ": " + result.GetError().Message());
        sector += chunk;
        count -= chunk;
        buffer += size_t(chunk) * SectorBytes;
    }
    return {};
}

ErrorOr<void> OpticalDrive::Write(uint64_t, uint32_t, const uint8_t*)
{
    return Error::WithMessage("The optical drive is read-only.");
}
