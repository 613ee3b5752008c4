/*
 * Finds a disk's partitions from sector 0 and exposes one partition as a block device of its own.
 * Read classifies sector 0 with Classify and hands GPT disks to Gpt::Read. Otherwise it lists the
 * primary MBR entries and then walks the chain of extended boot records, placing each entry on the
 * disk with Placed. Read fails only when it cannot get the sector buffer or read sector 0; damage
 * further in ends the walk with a line in Problems. PartitionDevice shifts every transfer by the
 * partition's first sector.
 */
#include "PartitionTable.h"
#include "Gpt.h"
#include "../../lib/ByteBuffer.h"
#include "../../lib/Endian.h"

namespace {

// This bounds how many extended boot records one chain walk may read.
constexpr uint32_t MaxLogicalPartitions = 128;
constexpr uint8_t ProtectiveType = 0xEE;

bool IsExtended(uint8_t type)
{
    return type == 0x05 || type == 0x0F || type == 0x85;
}

bool HasBootSignature(const uint8_t* sector)
{
    return sector[510] == 0x55 && sector[511] == 0xAA;
}

PartitionEntry EntryAt(const uint8_t* sector, int index)
{
    // Entries are 16 bytes each, starting at offset 446. The start and length are 32-bit
    // little-endian sector numbers, widened here to 64 bits.
    const uint8_t* entry = sector + 446 + index * 16;
    PartitionEntry result;
    result.Type = entry[4];
    result.FirstSector = Endian::Le32(entry + 8);
    result.SectorCount = Endian::Le32(entry + 12);
    return result;
}

// The jump and the fields every FAT boot sector has, with the values FAT
// allows; a master boot record's code does not hold them by chance.
bool HasFatParameterBlock(const uint8_t* sector)
{
    // The boot sector must start with a near jump (E9), or with a short jump followed by a no-op
    // (EB xx 90).
    if (sector[0] != 0xE9 && !(sector[0] == 0xEB && sector[2] == 0x90))
        return false;
    uint32_t bytesPerSector = Endian::Le16(sector + 11);
    uint8_t media = sector[21];
    return bytesPerSector >= 512 && bytesPerSector <= 4096 && IsPowerOfTwo(bytesPerSector) && IsPowerOfTwo(sector[13])
        && Endian::Le16(sector + 14) != 0 && sector[16] != 0 && (media == 0xF0 || media >= 0xF8);
}

// Places the entry on the disk: nothing to mount when it is empty, starts
// on `tableSector` or before, or starts past the end; cut at the end when
// it runs past it.
PartitionEntry Placed(PartitionEntry entry, uint64_t tableSector, uint64_t diskSectors)
{
    // tableSector is the sector that holds the entry, and an entry starting there would overlay
    // its own table. For example, on a 1000-sector disk an entry at 900 of 200 sectors gets
    // UsableSectors 100, and one at 1000 gets 0.
    if (entry.SectorCount == 0 || entry.FirstSector <= tableSector || entry.FirstSector >= diskSectors)
        entry.UsableSectors = 0;
    else
        entry.UsableSectors = Min(entry.SectorCount, diskSectors - entry.FirstSector);
    return entry;
}

}

namespace PartitionTable {

Scheme Classify(const uint8_t* sector, uint64_t diskSectors)
{
    if (!HasBootSignature(sector))
        return Scheme::None;
    // The protective entry is looked for before the boot flags are checked, so a protective MBR is
    // recognised whatever its flags.
    for (int i = 0; i < 4; ++i) {
        auto entry = EntryAt(sector, i);
        if (entry.Type == ProtectiveType && entry.FirstSector == 1)
            return Scheme::Gpt;
    }
    bool bootSector = HasFatParameterBlock(sector);
    int used = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t flag = sector[446 + i * 16];
        if (flag != 0x00 && flag != 0x80)
            return Scheme::None;
        auto entry = EntryAt(sector, i);
        if (entry.Type == 0)
            continue;
        // Both values are 64-bit here, so adding two 32-bit table fields cannot overflow. For
        // example, on a 1000-sector FAT volume, boot code that reads as an entry at 900 of 200
        // sectors makes the sector count as a boot sector, not a table.
        if (bootSector && (entry.FirstSector == 0 || entry.SectorCount == 0 || entry.FirstSector + entry.SectorCount > diskSectors))
            return Scheme::None;
        ++used;
    }
    return used > 0 ? Scheme::Mbr : Scheme::None;
}

ErrorOr<Layout> Read(BlockDevice& disk)
{
    Layout layout;
    uint32_t sectorSize = disk.SectorSize();
    uint64_t diskSectors = disk.SectorCount();
    // Bytes 510 and 511 must exist to hold the signature. An empty disk, or one with smaller
    // sectors, gets Kind None and no partitions.
    if (sectorSize < 512 || diskSectors == 0)
        return layout;
    auto sector = TRY(ByteBuffer::Create(sectorSize));
    TRY(disk.Read(0, 1, sector.Data()));
    layout.Kind = Classify(sector.Data(), diskSectors);
    if (layout.Kind == Scheme::None)
        return layout;
    if (layout.Kind == Scheme::Gpt) {
        Gpt::Read(disk, layout);
        return layout;
    }

    PartitionEntry extended;
    bool hasExtended = false;
    for (int i = 0; i < 4; ++i) {
        auto entry = EntryAt(sector.Data(), i);
        if (entry.Type == 0)
            continue;
        // Only the first extended entry is followed, and any other is passed over. No extended
        // entry becomes a partition itself.
        if (IsExtended(entry.Type)) {
            if (!hasExtended)
                extended = entry;
            hasExtended = true;
            continue;
        }
        layout.Partitions.Append(Placed(entry, 0, diskSectors));
    }
    if (!hasExtended)
        return layout;

    // Each link is relative to the extended partition's start; a chain that
    // leaves the extended partition (or the disk), goes backwards or runs
    // too long ends there. Each logical entry counts from its own record.
    uint64_t extendedStart = extended.FirstSector;
    // The end is clamped to the disk, so a link to a record past the disk's end also ends the
    // walk.
    uint64_t extendedEnd = Min(extendedStart + extended.SectorCount, diskSectors);
    uint64_t recordSector = extendedStart;
    // recordSector is captured by reference, so each problem line names the record that was being
    // read when the problem arose.
    auto problem = [&](StringView what) {
        layout.Problems.Append("the extended partition's chain ends at sector " + String::NumberUnsigned(recordSector) + ": " + what);
    };
    if (extendedStart == 0 || extendedStart >= extendedEnd) {
        problem("the extended partition lies outside the disk");
        return layout;
    }
    for (uint32_t count = 0;; ++count) {
        if (count == MaxLogicalPartitions) {
            problem("too many logical partitions");
            break;
        }
        if (auto read = disk.Read(recordSector, 1, sector.Data()); read.IsError()) {
            problem(read.GetError().Message());
            break;
        }
        if (!HasBootSignature(sector.Data())) {
            problem("the record has no boot signature");
            break;
        }
        auto logical = EntryAt(sector.Data(), 0);
        if (logical.Type != 0 && logical.SectorCount != 0) {
            // A logical entry counts from its own record. A record at 2048 with an entry at 63
            // puts the partition at 2111, and Placed gives no usable sectors to an entry that
            // starts on the record itself.
            logical.FirstSector += recordSector;
            layout.Partitions.Append(Placed(logical, recordSector, diskSectors));
        }
        auto next = EntryAt(sector.Data(), 1);
        if (!IsExtended(next.Type) || next.FirstSector == 0)
            break;
        // Links count from the extended partition's start. With that start at 2048 and a link of
        // 5000, the next record is at 7048.
        uint64_t nextSector = extendedStart + next.FirstSector;
        // Each record must lie strictly further on than the last, so the walk moves forward on
        // every step and ends at extendedEnd or at the 128-record cap.
        if (nextSector <= recordSector || nextSector >= extendedEnd) {
            problem("the link to the next record points outside the extended partition or backwards");
            break;
        }
        recordSector = nextSector;
    }
    return layout;
}

}

ErrorOr<void> PartitionDevice::Read(uint64_t sector, uint32_t count, uint8_t* buffer)
{
    // The request is checked against the partition's own sector count before it is shifted by the
    // first sector, so sector 0 here is disk sector m_firstSector.
    TRY(CheckSectorRange(sector, count, m_sectorCount, "partition"));
    return m_disk.Read(m_firstSector + sector, count, buffer);
}

ErrorOr<void> PartitionDevice::Write(uint64_t sector, uint32_t count, const uint8_t* buffer)
{
    TRY(CheckSectorRange(sector, count, m_sectorCount, "partition"));
    return m_disk.Write(m_firstSector + sector, count, buffer);
}
