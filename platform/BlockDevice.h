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

    virtual ErrorOr<void> Read(uint64_t sector, uint32_t count, uint8_t* buffer) = 0;
    virtual ErrorOr<void> Write(uint64_t sector, uint32_t count, const uint8_t* buffer) = 0;
};
