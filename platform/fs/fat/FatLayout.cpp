/*
 * Checks a boot sector and derives a FatLayout from it. Read first checks the device geometry,
 * then reads each parameter block field, refusing values that would make the later arithmetic
 * meaningless. It computes where the root directory and the data area start and how many clusters
 * fit, picks the FAT type from that count alone, checks the table against it, and reads the
 * FAT32-only fields. LooksLikeBootSector is a separate, looser test.
 */
#include "FatLayout.h"
#include "../../../lib/Endian.h"
#include "FatFormat.h"

using namespace FatFormat;

namespace {

Error Invalid(StringView why)
{
    return Error::WithMessage("The FAT boot sector is invalid: " + String(why) + ".");
}

}

bool FatLayout::LooksLikeBootSector(const uint8_t* sector, size_t size)
{
    if (size < BootSector::Size)
        return false;
    return sector[BootSector::Jump] == BootSector::ShortJump || sector[BootSector::Jump] == BootSector::NearJump
        || (sector[BootSector::Signature] == 0x55 && sector[BootSector::Signature + 1] == 0xAA);
}

ErrorOr<void> FatLayout::CheckDevice(uint32_t deviceSectorSize, uint64_t deviceSectorCount)
{
    if (deviceSectorSize < 512 || deviceSectorSize > 4096 || !IsPowerOfTwo(deviceSectorSize) || deviceSectorCount == 0)
        return Error::WithMessage("The disk's sector size does not suit a FAT volume.");
    return {};
}

ErrorOr<FatLayout> FatLayout::Read(const uint8_t* b, uint32_t deviceSectorSize, uint64_t deviceSectorCount)
{
    TRY(CheckDevice(deviceSectorSize, deviceSectorCount));
    if (b[BootSector::Jump] != BootSector::ShortJump && b[BootSector::Jump] != BootSector::NearJump)
        return Error::WithMessage("The volume holds no FAT file system.");
    uint32_t bytesPerSector = Endian::Le16(b + BootSector::BytesPerSector);
    if (bytesPerSector < 512 || bytesPerSector > 4096 || !IsPowerOfTwo(bytesPerSector))
        return Invalid("bytes per sector");
    // A volume sector must be a whole number of device sectors; since both sizes are powers of
    // two, this makes the division into DeviceSectorsPerSector below exact.
    if (bytesPerSector < deviceSectorSize)
        return Invalid("sectors smaller than the disk's");
    uint32_t sectorsPerCluster = b[BootSector::SectorsPerCluster];
    if (!IsPowerOfTwo(sectorsPerCluster))
        return Invalid("sectors per cluster");
    uint32_t reserved = Endian::Le16(b + BootSector::ReservedSectors);
    if (reserved == 0)
        return Invalid("no reserved sectors");
    uint32_t fatCount = b[BootSector::FatCount];
    if (fatCount == 0)
        return Invalid("no FAT");
    uint32_t rootEntries = Endian::Le16(b + BootSector::RootEntryCount);
    uint32_t totalSectors = Endian::Le16(b + BootSector::TotalSectors16);
    if (totalSectors == 0)
        totalSectors = Endian::Le32(b + BootSector::TotalSectors32);
    if (totalSectors == 0)
        return Invalid("no sectors");
    uint32_t fatSectors = Endian::Le16(b + BootSector::FatSectors16);
    // A zero 16-bit FAT size marks the FAT32 form of the extended block; below it is held against
    // the type that the cluster count gives.
    bool fat32Layout = fatSectors == 0;
    if (fat32Layout)
        fatSectors = Endian::Le32(b + BootSector::FatSectors32);
    if (fatSectors == 0)
        return Invalid("FAT size 0");

    // Rounds the fixed root directory up to whole sectors: 512 entries of 32 bytes in 512-byte
    // sectors take 32 sectors. On FAT32, rootEntries is 0 and so is this.
    uint64_t rootSectors = (uint64_t(rootEntries) * DirectoryEntry::Size + bytesPerSector - 1) / bytesPerSector;
    uint64_t metaSectors = uint64_t(reserved) + uint64_t(fatCount) * fatSectors + rootSectors;
    if (metaSectors >= totalSectors)
        return Invalid("no room for data");
    // Only whole clusters count, and sectors after the last full cluster are left unused. Example:
    // 1000 data sectors at 8 per cluster give 125 clusters.
    uint32_t clusterCount = uint32_t((totalSectors - metaSectors) / sectorsPerCluster);
    if (clusterCount == 0)
        return Invalid("no clusters");
    // This keeps the highest cluster number, ClusterCount + 1, at most 0x0FFFFFF6, below the FAT32
    // bad-cluster value set further down.
    if (clusterCount > 0x0FFFFFF5)
        return Invalid("too many clusters");
    uint64_t deviceSectorsPerSector = bytesPerSector / deviceSectorSize;
    if (uint64_t(totalSectors) * deviceSectorsPerSector > deviceSectorCount)
        return Invalid("larger than its disk or partition");

    FatLayout layout;
    // Example: 4084 clusters make FAT12, 4085 make FAT16 and 65525 make FAT32, whatever the boot
    // sector's other fields suggest.
    layout.Type = clusterCount < 4085 ? FatType::Fat12 : clusterCount < 65525 ? FatType::Fat16 : FatType::Fat32;
    layout.BytesPerSector = bytesPerSector;
    layout.DeviceSectorsPerSector = uint32_t(deviceSectorsPerSector);
    layout.SectorsPerCluster = sectorsPerCluster;
    layout.ClusterSize = bytesPerSector * sectorsPerCluster;
    layout.ReservedSectors = reserved;
    layout.FatCount = fatCount;
    layout.FatSectors = fatSectors;
    layout.RootEntryCount = rootEntries;
    layout.FirstRootSector = reserved + fatCount * fatSectors;
    layout.FirstDataSector = uint32_t(metaSectors);
    layout.ClusterCount = clusterCount;

    uint64_t tableBytes = uint64_t(fatSectors) * bytesPerSector;
    // Entries 0 and 1 come before the first data cluster, 2, so the table holds two more entries
    // than there are clusters.
    uint64_t entries = uint64_t(clusterCount) + 2;
    uint64_t neededBytes;
    switch (layout.Type) {
    case FatType::Fat12:
        // FAT12 entries take 1.5 bytes each, rounded up: 3 entries need (9 + 1) / 2 = 5 bytes.
        neededBytes = (entries * 3 + 1) / 2;
        layout.EndOfChain = 0xFF8;
        layout.BadCluster = 0xFF7;
        break;
    case FatType::Fat16:
        neededBytes = entries * 2;
        layout.EndOfChain = 0xFFF8;
        layout.BadCluster = 0xFFF7;
        break;
    case FatType::Fat32:
        neededBytes = entries * 4;
        layout.EndOfChain = 0x0FFFFFF8;
        layout.BadCluster = 0x0FFFFFF7;
        break;
    }
    if (tableBytes < neededBytes)
        return Invalid("FAT too small for the clusters");

    if (layout.Type == FatType::Fat32) {
        // A cluster count in the FAT32 range requires the FAT32 extended block and no fixed root
        // directory.
        if (!fat32Layout || rootEntries != 0)
            return Invalid("FAT32 with a fixed root directory");
        layout.RootCluster = Endian::Le32(b + BootSector::RootCluster);
        if (!layout.IsDataCluster(layout.RootCluster))
            return Invalid("root cluster out of range");
        uint16_t flags = Endian::Le16(b + BootSector::ExtendedFlags);
        if (flags & BootSector::MirroringOff) {
            layout.ActiveFat = flags & BootSector::ActiveFatMask;
            if (layout.ActiveFat >= fatCount)
                return Invalid("active FAT out of range");
        }
        uint32_t fsInfo = Endian::Le16(b + BootSector::FsInfoSector);
        // An FSInfo sector number is kept only inside the reserved area; otherwise FsInfoSector
        // stays 0, meaning none.
        if (fsInfo != 0 && fsInfo != BootSector::NoFsInfo && fsInfo < reserved)
            layout.FsInfoSector = fsInfo;
    } else if (rootEntries == 0) {
        // FAT12/16 keep the root only in the fixed area, so that area must have entries.
        return Invalid("no root directory");
    }
    return layout;
}
