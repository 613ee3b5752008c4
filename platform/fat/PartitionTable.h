#pragma once
// Partitions of a disk. The master boot record at sector 0 holds four
// entries; an extended entry leads to a chain of extended boot records, each
// describing one logical partition and the link to the next. Primary
// partitions come first in table order, then the logical ones in chain order.
#include "../BlockDevice.h"
#include "../../lib/Vector.h"

struct PartitionEntry {
    uint64_t FirstSector { 0 };
    uint64_t SectorCount { 0 };
    uint8_t Type { 0 };
};

namespace PartitionTable {

// The partitions listed by the disk's boot record, or an empty list when
// sector 0 holds no valid partition table.
ErrorOr<Vector<PartitionEntry>> Read(BlockDevice& disk);

// True when the 512 bytes look like a partition table: the boot signature,
// every entry's boot flag 0x00 or 0x80, every used entry inside the disk,
// and at least one used entry.
bool LooksLikePartitionTable(const uint8_t* sector, uint64_t diskSectors);

}

// A window of a disk seen as a device of its own: sector 0 is the
// partition's first sector, and nothing outside the window can be reached.
class PartitionDevice final : public BlockDevice {
public:
    PartitionDevice(BlockDevice& disk, uint64_t firstSector, uint64_t sectorCount)
        : m_disk(disk)
        , m_firstSector(firstSector)
        , m_sectorCount(sectorCount)
    {
    }

    uint32_t SectorSize() const override { return m_disk.SectorSize(); }
    uint64_t SectorCount() const override { return m_sectorCount; }
    bool IsOptical() const override { return m_disk.IsOptical(); }
    ErrorOr<void> Read(uint64_t sector, uint32_t count, uint8_t* buffer) override;
    ErrorOr<void> Write(uint64_t sector, uint32_t count, const uint8_t* buffer) override;

private:
    ErrorOr<void> CheckRange(uint64_t sector, uint32_t count) const;

    BlockDevice& m_disk;
    uint64_t m_firstSector;
    uint64_t m_sectorCount;
};
