#pragma once
// Where a FAT volume keeps what, read from its boot sector: reserved
// sectors (the boot sector with its parameter block, and on FAT32 the
// FSInfo sector), the copies of the file allocation table, on FAT12/16 a
// root directory of fixed size, then the data area in clusters numbered
// from 2. The kind of FAT follows from the number of clusters alone.
#include "../../../lib/Error.h"

enum class FatType : uint8_t { Fat12, Fat16, Fat32 };

struct FatLayout {
    // Fails with the message that mounting gives when the device holds no
    // FAT, or one with impossible values. `bootSector` holds one device
    // sector.
    static ErrorOr<FatLayout> Read(const uint8_t* bootSector, uint32_t deviceSectorSize, uint64_t deviceSectorCount);
    // Fails unless a FAT volume can lie on sectors of this size.
    static ErrorOr<void> CheckDevice(uint32_t deviceSectorSize, uint64_t deviceSectorCount);
    // True when a disk's first sector, not being a partition table, is
    // meant as a boot sector: it starts with a jump or ends with the boot
    // signature.
    static bool LooksLikeBootSector(const uint8_t* sector, size_t size);

    bool IsDataCluster(uint32_t cluster) const { return cluster >= 2 && cluster <= ClusterCount + 1; }
    // The cluster after `cluster`, from the last one back to the first.
    uint32_t NextCluster(uint32_t cluster) const { return cluster == ClusterCount + 1 ? 2 : cluster + 1; }
    uint64_t ClusterSector(uint32_t cluster) const { return FirstDataSector + uint64_t(cluster - 2) * SectorsPerCluster; }
    // Sector `index` of copy `copy` of the table.
    uint64_t TableSector(uint32_t copy, uint32_t index) const { return ReservedSectors + uint64_t(copy) * FatSectors + index; }
    // The end mark that this system writes.
    uint32_t EndOfChainMark() const { return EndOfChain | 0x7; }

    FatType Type { FatType::Fat12 };
    uint32_t BytesPerSector { 0 };
    uint32_t DeviceSectorsPerSector { 1 };
    uint32_t SectorsPerCluster { 0 };
    uint32_t ClusterSize { 0 };
    uint32_t ReservedSectors { 0 };
    uint32_t FatCount { 0 };
    uint32_t FatSectors { 0 };
    uint32_t ActiveFat { 0 };
    uint32_t RootEntryCount { 0 };
    uint32_t FirstRootSector { 0 };
    uint32_t FirstDataSector { 0 };
    uint32_t ClusterCount { 0 };
    uint32_t RootCluster { 0 };   // FAT32
    uint32_t FsInfoSector { 0 };  // 0: none
    uint32_t EndOfChain { 0 };    // values from here on end a chain
    uint32_t BadCluster { 0 };
};
