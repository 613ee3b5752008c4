/*
 * Reads a disk's partition list from its boot records and presents one partition as a block device
 * of its own. Read checks sector 0 with LooksLikePartitionTable and collects the primary entries
 * in table order. It then walks the chain of the first extended entry, appending each logical
 * partition that fits inside the extended one. PartitionDevice shifts each request by its first
 * sector after CheckRange rejects anything past its count.
 */
#include "PartitionTable.h"
#include "../../lib/ByteBuffer.h"

namespace {

// Caps the chain walk, so a chain that never ends stops after 128 records.
constexpr uint32_t MaxLogicalPartitions = 128;

uint32_t ReadLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool IsExtended(uint8_t type)
{
    return type == 0x05 || type == 0x0F || type == 0x85;
}

PartitionEntry EntryAt(const uint8_t* sector, int index)
{
    // Entries start at byte 446 and are 16 bytes each, so entry 3 ends at byte 510, right before
    // the signature.
    const uint8_t* entry = sector + 446 + index * 16;
    PartitionEntry result;
    result.Type = entry[4];
    result.FirstSector = ReadLe32(entry + 8);
    result.SectorCount = ReadLe32(entry + 12);
    return result;
}

}

namespace PartitionTable {

bool LooksLikePartitionTable(const uint8_t* sector, uint64_t diskSectors)
{
    if (sector[510] != 0x55 || sector[511] != 0xAA)
        return false;
    int used = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t flag = sector[446 + i * 16];
        if (flag != 0x00 && flag != 0x80)
            return false;
        auto entry = EntryAt(sector, i);
        if (entry.Type == 0)
            continue;
        // The fields are 64-bit, so the sum cannot wrap; start 2048 with 4096 sectors on a
        // 6000-sector disk reaches 6144 and is rejected.
        if (entry.FirstSector == 0 || entry.SectorCount == 0 || entry.FirstSector + entry.SectorCount > diskSectors)
            return false;
        ++used;
    }
    return used > 0;
}

ErrorOr<Vector<PartitionEntry>> Read(BlockDevice& disk)
{
    Vector<PartitionEntry> partitions;
    uint32_t sectorSize = disk.SectorSize();
    // A sector shorter than 512 bytes cannot hold the signature at bytes 510 and 511.
    if (sectorSize < 512 || disk.SectorCount() == 0)
        return partitions;
    auto sector = TRY(ByteBuffer::Create(sectorSize));
    TRY(disk.Read(0, 1, sector.Data()));
    uint64_t diskSectors = disk.SectorCount();
    if (!LooksLikePartitionTable(sector.Data(), diskSectors))
        return partitions;

    PartitionEntry extended;
    bool hasExtended = false;
    for (int i = 0; i < 4; ++i) {
        auto entry = EntryAt(sector.Data(), i);
        if (entry.Type == 0)
            continue;
        if (IsExtended(entry.Type)) {
            // Only the first extended entry is followed, and none are listed as partitions.
            if (!hasExtended)
                extended = entry;
            hasExtended = true;
            continue;
        }
        partitions.Append(entry);
    }
    if (!hasExtended)
        return partitions;

    // Each link is relative to the extended partition's start; a chain that
    // leaves the extended partition, goes backwards or runs too long ends.
    uint64_t extendedStart = extended.FirstSector;
    uint64_t extendedEnd = extendedStart + extended.SectorCount;
    uint64_t recordSector = extendedStart;
    for (uint32_t count = 0; count < MaxLogicalPartitions; ++count) {
        // A failed read ends the chain quietly, and the partitions found so far are still
        // returned.
        if (disk.Read(recordSector, 1, sector.Data()).IsError())
            break;
        if (sector[510] != 0x55 || sector[511] != 0xAA)
            break;
        auto logical = EntryAt(sector.Data(), 0);
        if (logical.Type != 0 && logical.SectorCount != 0) {
            // A logical start is relative to its own record, so start 63 in the record at 10000
            // means sector 10063.
            logical.FirstSector += recordSector;
            if (logical.FirstSector + logical.SectorCount <= extendedEnd)
                partitions.Append(logical);
        }
        auto next = EntryAt(sector.Data(), 1);
        if (!IsExtended(next.Type) || next.FirstSector == 0)
            break;
        // Links count from the extended start, so link 2000 with start 8000 means 10000; demanding
        // forward progress stops loops.
        uint64_t nextSector = extendedStart + next.FirstSector;
        if (nextSector <= recordSector || nextSector >= extendedEnd)
            break;
        recordSector = nextSector;
    }
    return partitions;
}

}

ErrorOr<void> PartitionDevice::CheckRange(uint64_t sector, uint32_t count) const
{
    // Subtracting instead of adding avoids overflow; with 100 sectors, sector 95 and count 8 fails
    // because 8 exceeds 5.
    if (sector > m_sectorCount || count > m_sectorCount - sector)
        return Error::WithMessage("Sector " + String::NumberUnsigned(sector) + " lies outside the partition.");
    return {};
}

ErrorOr<void> PartitionDevice::Read(uint64_t sector, uint32_t count, uint8_t* buffer)
{
    TRY(CheckRange(sector, count));
    return m_disk.Read(m_firstSector + sector, count, buffer);
}

ErrorOr<void> PartitionDevice::Write(uint64_t sector, uint32_t count, const uint8_t* buffer)
{
    TRY(CheckRange(sector, count));
    return m_disk.Write(m_firstSector + sector, count, buffer);
}
