#pragma once
// What an ATAPI drive is to the file system, whether it sits on an IDE
// channel or an AHCI port: the medium's size and reads of 2048-byte sectors
// by READ(10) packets. The medium is never written.
#include "../BlockDevice.h"

// A failure unless sectors [sector, sector + count) lie on a device of
// `sectorCount` sectors.
ErrorOr<void> CheckRange(uint64_t sector, uint32_t count, uint64_t sectorCount);

class OpticalDrive : public BlockDevice {
public:
    static constexpr uint32_t SectorBytes = 2048;

    // Asks the medium for its size; fails when there is none. A drive
    // reports a medium change once (as an error, "unit attention"), so a
    // failed attempt is followed by REQUEST SENSE and tried again.
    ErrorOr<void> ReadCapacity();

    uint32_t SectorSize() const final { return SectorBytes; }
    uint64_t SectorCount() const final { return m_sectorCount; }
    bool IsOptical() const final { return true; }
    ErrorOr<void> Read(uint64_t sector, uint32_t count, uint8_t* buffer) final;
    ErrorOr<void> Write(uint64_t sector, uint32_t count, const uint8_t* buffer) final;

protected:
    // Sends one 12-byte packet; `length` bytes of answer come into `buffer`.
    virtual ErrorOr<void> Packet(const uint8_t* packet, uint8_t* buffer, size_t length) = 0;
    // How many of `count` sectors one READ(10) may bring into `buffer`
    // (one at least).
    virtual uint32_t SectorsPerRead(const uint8_t* buffer, uint32_t count) = 0;

private:
    uint64_t m_sectorCount { 0 };
};
