#pragma once
// A device of fixed-size sectors: an ATA or AHCI disk, an ATAPI drive, or a
// disk image file on the host. The file system never knows which.
#include "../lib/Error.h"

class BlockDevice {
public:
    virtual ~BlockDevice() = default;

    virtual uint32_t SectorSize() const = 0;
    virtual uint64_t SectorCount() const = 0;
    // Optical drives hold one volume on the whole medium.
    virtual bool IsOptical() const { return false; }
    // Asks a drive with a removable medium (an optical drive) whether it
    // holds one, and which: the number changes each time the medium may have
    // been changed, so that what was read from the old one is read afresh.
    // Fails when the drive is empty. A fixed disk always holds medium 0.
    virtual ErrorOr<uint32_t> CheckMedium() { return uint32_t(0); }

    virtual ErrorOr<void> Read(uint64_t sector, uint32_t count, uint8_t* buffer) = 0;
    virtual ErrorOr<void> Write(uint64_t sector, uint32_t count, const uint8_t* buffer) = 0;
};

// Every device checks a transfer with this before it reaches the hardware
// (or the window of a larger disk): a failure unless sectors [sector,
// sector + count) lie on a device of `sectorCount` sectors. The message
// names the first sector that is missing and what `device` is.
inline ErrorOr<void> CheckSectorRange(uint64_t sector, uint32_t count, uint64_t sectorCount, StringView device = "disk")
{
    if (sector > sectorCount || count > sectorCount - sector)
        return Error::WithMessage("Sector " + String::NumberUnsigned(Max(sector, sectorCount)) + " lies beyond the end of the " + device + ".");
    return {};
}
