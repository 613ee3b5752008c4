#pragma once
// Legacy IDE: two channels (command ports 0x1F0 and 0x170, control ports
// 0x3F6 and 0x376), each with a master and a slave position. Discover probes
// the four positions with IDENTIFY (ATA disks) and IDENTIFY PACKET (ATAPI
// drives, recognised by the signature an aborted IDENTIFY leaves) and serves
// what answers as block devices: ATA disks through LBA28/LBA48 reads and
// writes, ATAPI drives (with a disc in them or not) through READ (10) in
// 2048-byte sectors.
//
// Disks move data by bus-master DMA (READ/WRITE DMA (EXT)) when the PCI IDE
// controller's engine is there and the disk offers DMA; a run of contiguous
// sectors goes in one command. Programmed I/O is the fallback: without an
// engine, and for a disk whose DMA does not start (the command is aborted
// or never ends), which then stays on PIO. PIO moves a block of sectors per
// data request (READ/WRITE MULTIPLE) when the disk takes a block size, one
// sector at a time otherwise.
//
// Everything polls with the channel's interrupt off, and every wait ends at a
// deadline: a position without a device (floating bus 0xFF, or status 0
// after the command) is passed over at once, and one that never finishes
// costs a bounded time before it is given up. A device that answers but
// cannot be served, an empty optical drive and a disk leaving DMA for PIO
// each get a line on the platform's log.
#include "../BlockDevice.h"
#include "../Services.h"
#include "Ata.h"
#include "../drivers/MonotonicClock.h"
#include "BusMasterDma.h"
#include "../drivers/PortIo.h"

enum class IdeDeviceType : uint8_t { None, Ata, Atapi };

struct IdeIdentity {
    IdeDeviceType Type { IdeDeviceType::None };
    AtaIdentity Disk; // ATA only; an ATAPI drive asks its medium
    // Type None with this set: a device answered but cannot be served, and
    // this says why.
    const char* Problem { nullptr };
};

class IdeChannel {
public:
    IdeChannel(PortIo& ports, MonotonicClock& clock, uint16_t commandBase, uint16_t controlBase);

    // Turns the channel's interrupt off; polling only from here on.
    void Initialize();
    // Gives the channel its bus-master engine (owned by the caller).
    void AttachDma(BusMasterDma* dma) { m_dma = dma; }
    bool HasDma() const { return m_dma != nullptr; }
    IdeIdentity Identify(bool slave);

    // PIO transfers; with `block` above 1 by READ/WRITE MULTIPLE, `block`
    // sectors a data request (the disk must have been given that size).
    ErrorOr<void> ReadAta(bool slave, bool lba48, uint64_t sector, uint32_t count, uint8_t* buffer, uint32_t block);
    ErrorOr<void> WriteAta(bool slave, bool lba48, uint64_t sector, uint32_t count, const uint8_t* buffer, uint32_t block);
    // SET MULTIPLE MODE; false when the disk refuses the size.
    bool SetMultipleMode(bool slave, uint8_t sectors);
    // Counts the channel's software resets, after which a disk may have
    // forgotten its block size.
    uint32_t ResetCount() const { return m_resetCount; }
    // One DMA command for `count` sectors (at most 256, or 65536 with
    // lba48), split further only when the engine must bounce. Yields false,
    // with the channel reset and nothing reported, when DMA did not work at
    // all, so that the caller can go on with PIO; a disk error is a failure.
    ErrorOr<bool> TransferDma(bool slave, bool lba48, uint64_t sector, uint32_t count, uint8_t* buffer, bool write);
    ErrorOr<void> Flush(bool slave, bool lba48, uint64_t lastSector);
    // Sends a 12-byte ATAPI packet and reads up to `length` bytes of its
    // answer into `buffer`; fails unless exactly `length` bytes came.
    // `checkCondition` tells a failure that the drive reported (it holds
    // sense data then) from one of the channel.
    ErrorOr<void> Packet(bool slave, const uint8_t* packet, uint8_t* buffer, uint32_t length, bool& checkCondition);

private:
    enum class Wait : uint8_t { Done, Failed, TimedOut };

    uint8_t Status();
    void Delay400ns();
    void Select(bool slave, uint8_t extraBits = 0);
    Wait WaitWhileBusy(uint32_t timeoutMs, uint8_t& status);
    Wait WaitForData(uint32_t timeoutMs);
    // `answered`: the status after the command showed a device.
    bool IdentifyInto(uint8_t command, uint16_t* words, bool& answered);
    void ReadWords(uint16_t* words, size_t count);
    void SetUpTransfer(bool slave, bool lba48, uint64_t sector, uint32_t count);
    ErrorOr<void> PioTransfer(bool slave, bool lba48, uint64_t sector, uint32_t count, uint8_t* buffer, uint32_t block, bool write);
    Error TransferError(const char* what, uint64_t sector, Wait wait);
    ErrorOr<bool> DmaCommand(bool slave, bool lba48, uint64_t sector, uint32_t count, uint8_t* buffer, bool write);
    void Reset();

    PortIo& m_ports;
    MonotonicClock& m_clock;
    uint16_t m_command;
    uint16_t m_control;
    BusMasterDma* m_dma { nullptr };
    uint32_t m_resetCount { 0 };
};

class IdeController final : public DiskProvider {
public:
    IdeController(PortIo& ports, MonotonicClock& clock);
    // With the PCI controller's bus-master base (BAR4 without its flag
    // bits): each channel gets its DMA engine, tables from `memory`.
    IdeController(PortIo& ports, MonotonicClock& clock, DmaMemory& memory, uint16_t busMasterBase);
    ~IdeController() override;
    IdeController(const IdeController&) = delete;
    IdeController& operator=(const IdeController&) = delete;

    // Probes on the first call; later calls return the same devices.
    Vector<BlockDevice*> Discover() override;

private:
    MonotonicClock& m_clock;
    IdeChannel m_channels[2];
    BusMasterDma* m_engines[2] { nullptr, nullptr };
    Vector<BlockDevice*> m_devices;
    bool m_probed { false };
};
