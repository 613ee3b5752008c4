#pragma once
// Partitions of a disk. The master boot record at sector 0 holds four
// entries; an extended entry leads to a chain of extended boot records, each
// describing one logical partition and the link to the next. Primary
// partitions come first in table order, then the logical ones in chain order.
//
// A protective MBR (an entry of type 0xEE from sector 1) hands the disk to
// the GUID partition table (Gpt.h), and that entry takes no place.
//
// Each entry is judged alone, as Linux does: one that starts past the disk's
// end (or on the table itself) keeps its place in the list but holds nothing
// to mount; one that runs past the end is cut there.
#include "../BlockDevice.h"
#include "../../lib/Vector.h"

struct PartitionEntry {
    uint64_t FirstSector { 0 };
    uint64_t SectorCount { 0 }; // as the table lists it
    uint8_t Type { 0 };         // the MBR type byte; 0 on a GPT disk
    // The partition's sectors that lie on the disk: SectorCount cut at the
    // disk's end, or 0 when there is nothing to mount.
    uint64_t UsableSectors { 0 };
};

namespace PartitionTable {

enum class Scheme : uint8_t { None, Mbr, Gpt };

struct Layout {
    Scheme Kind { Scheme::None };
    Vector<PartitionEntry> Partitions;
    // What was wrong with the table itself, one line each (a damaged or
    // unreadable record): the partitions found before it are kept.
    Vector<String> Problems;
};

// The disk's partitions; Kind None when sector 0 holds no partition table
// (the disk may then be a FAT volume of its own).
ErrorOr<Layout> Read(BlockDevice& disk);

// What sector 0 is. A protective MBR needs the boot signature and an entry
// of type 0xEE that starts at sector 1. Any other partition table needs the boot signature, every
// entry's boot flag 0x00 or 0x80 and at least one used entry. A FAT boot
// sector has the same signature, and its boot code can pass for entries: a
// sector that carries a FAT BIOS parameter block counts as a table only when
// every used entry also lies whole inside the disk, as it would on a real
// table.
Scheme Classify(const uint8_t* sector, uint64_t diskSectors);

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
    BlockDevice& m_disk;
    uint64_t m_firstSector;
    uint64_t m_sectorCount;
};
