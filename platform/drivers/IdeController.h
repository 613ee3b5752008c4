#pragma once
// Legacy IDE: two channels (command ports 0x1F0 and 0x170, control ports
// 0x3F6 and 0x376), each with a master and a slave position. Discover probes
// the four positions with IDENTIFY (ATA disks) and IDENTIFY PACKET (ATAPI
// drives, recognised by the signature an aborted IDENTIFY leaves) and serves
// what answers as block devices: ATA disks through PIO LBA28/LBA48 reads and
// writes, ATAPI drives through READ (10) in 2048-byte sectors.
//
// Everything polls with the channel's interrupt off, and every wait ends at a
// deadline: a position without a device (floating bus 0xFF, or status 0
// after the command) is passed over at once, and one that never finishes
// costs a bounded time before it is given up.
#include "../BlockDevice.h"
#include "../Services.h"
#include "MonotonicClock.h"
#include "PortIo.h"

enum class IdeDeviceType : uint8_t { None, Ata, Atapi };

struct IdeIdentity {
    IdeDeviceType Type { IdeDeviceType::None };
    bool Lba48 { false };
    uint64_t SectorCount { 0 }; // ATA only; an ATAPI drive asks its medium
};

class IdeChannel {
public:
    IdeChannel(PortIo& ports, MonotonicClock& clock, uint16_t commandBase, uint16_t controlBase);

    // Turns the channel's interrupt off; polling only from here on.
    void Initialize();
    IdeIdentity Identify(bool slave);

    ErrorOr<void> ReadAta(bool slave, bool lba48, uint64_t sector, uint32_t count, uint8_t* buffer);
    ErrorOr<void> WriteAta(bool slave, bool lba48, uint64_t sector, uint32_t count, const uint8_t* buffer);
    // Sends a 12-byte ATAPI packet and reads up to `length` bytes of its
    // answer into `buffer`; fails unless exactly `length` bytes came.
    ErrorOr<void> Packet(bool slave, const uint8_t* packet, uint8_t* buffer, uint32_t length);

private:
    enum class Wait : uint8_t { Done, Failed, TimedOut };

    uint8_t Status();
    void Delay400ns();
    void Select(bool slave, uint8_t extraBits = 0);
    Wait WaitWhileBusy(uint32_t timeoutMs, uint8_t& status);
    Wait WaitForData(uint32_t timeoutMs);
    bool IdentifyInto(uint8_t command, uint16_t* words);
    void ReadWords(uint16_t* words, size_t count);
    void SetUpTransfer(bool slave, bool lba48, uint64_t sector, uint32_t count);
    Error TransferError(const char* what, uint64_t sector, Wait wait);

    PortIo& m_ports;
    MonotonicClock& m_clock;
    uint16_t m_command;
    uint16_t m_control;
};

class IdeController final : public DiskProvider {
public:
    IdeController(PortIo& ports, MonotonicClock& clock);
    ~IdeController() override;
    IdeController(const IdeController&) = delete;
    IdeController& operator=(const IdeController&) = delete;

    // Probes on the first call; later calls return the same devices.
    Vector<BlockDevice*> Discover() override;

private:
    IdeChannel m_channels[2];
    Vector<BlockDevice*> m_devices;
    bool m_probed { false };
};
