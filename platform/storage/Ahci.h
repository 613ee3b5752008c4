#pragma once
// AHCI: a SATA controller (PCI class 01:06:01) whose registers are memory
// mapped at BAR5 (ABAR). The generic host control block holds the
// capabilities, the global control (AHCI enable) and the bitmap of
// implemented ports; each port has 0x80 bytes of registers at 0x100 + 0x80 *
// port. A port is given a command list (32 headers, 1 KiB aligned), a
// received-FIS area (256 bytes aligned) and, here, one command table (the
// command FIS, the ATAPI packet and the physical region descriptors). A
// command goes by writing its slot's bit to PxCI; the controller clears the
// bit when the device is done, or raises the task-file error in PxIS.
//
// Only slot 0 is used and everything polls with the port's interrupts off;
// every wait is bounded. Ports with an ATA device (signature 0x00000101)
// become disks served by READ/WRITE DMA EXT; ports with an ATAPI device
// (0xEB140101) become optical drives read with READ (10), with a disc in
// them or not. Devices come in port order; a port passed over (it does not
// start, its device fails IDENTIFY or is of no known kind) gets a line on
// the platform's log.
#include "../BlockDevice.h"
#include "../Services.h"
#include "../drivers/DmaMemory.h"
#include "../drivers/MonotonicClock.h"

class AhciPort {
public:
    static constexpr uint32_t SignatureAta = 0x00000101;
    static constexpr uint32_t SignatureAtapi = 0xEB140101;
    static constexpr uint32_t TableEntries = 8;
    static constexpr uint32_t BounceBytes = 128 * 1024;
    static constexpr uint32_t MaxRegionBytes = 4 * 1024 * 1024;

    AhciPort(RegisterWindow& registers, DmaMemory& memory, MonotonicClock& clock, uint32_t index);
    ~AhciPort();
    AhciPort(const AhciPort&) = delete;
    AhciPort& operator=(const AhciPort&) = delete;

    // Stops the port's engines, gives it its memory and starts it again.
    ErrorOr<void> Initialize();
    uint32_t Signature();
    uint32_t Index() const { return m_index; }

    // The most bytes one command may move for `buffer`: what the region
    // table can describe when the buffer goes directly to the controller,
    // the bounce buffer's size otherwise.
    size_t Capacity(const uint8_t* buffer, size_t bytes);

    // Runs one ATA command with `count` in the FIS and `bytes` of data at
    // `buffer` (none when bytes is 0), to the device when `write`.
    ErrorOr<void> AtaCommand(uint8_t command, uint64_t lba, uint32_t count, uint8_t* buffer, size_t bytes, bool write);
    // Runs a 12-byte ATAPI packet that reads `bytes` into `buffer`.
    // `checkCondition` tells a failure that the drive reported (it holds
    // sense data then) from one of the port.
    ErrorOr<void> PacketCommand(const uint8_t* packet, uint8_t* buffer, size_t bytes, bool& checkCondition);

private:
    struct CommandFis {
        uint8_t Command { 0 };
        uint8_t Features { 0 };
        uint64_t Lba { 0 };
        uint32_t Count { 0 };
        uint8_t Device { 0 };
        bool Lba48Fields { false };
    };

    uint32_t Read(uint32_t offset) { return m_registers.Read32(m_base + offset); }
    void Write(uint32_t offset, uint32_t value) { m_registers.Write32(m_base + offset, value); }
    bool WaitClear(uint32_t offset, uint32_t bits, uint32_t timeoutMs);
    bool Stop();
    ErrorOr<void> Start();
    // `deviceError`, when given, is set when the device ended the command
    // with an error of its own.
    ErrorOr<void> Issue(const CommandFis& fis, const uint8_t* packet, uint8_t* buffer, size_t bytes, bool write, bool* deviceError = nullptr);
    void Recover();

    RegisterWindow& m_registers;
    DmaMemory& m_memory;
    MonotonicClock& m_clock;
    uint32_t m_index;
    uint32_t m_base;
    uint8_t* m_commandList { nullptr };
    uint8_t* m_receivedFis { nullptr };
    uint8_t* m_commandTable { nullptr };
    uint8_t* m_bounce { nullptr };
    uint32_t m_commandTableAddress { 0 };
    uint32_t m_bounceAddress { 0 };
};

class AhciController final : public DiskProvider {
public:
    AhciController(RegisterWindow& registers, DmaMemory& memory, MonotonicClock& clock);
    ~AhciController() override;
    AhciController(const AhciController&) = delete;
    AhciController& operator=(const AhciController&) = delete;

    // Takes the controller from the firmware and sets up its ports on the
    // first call; later calls return the same devices.
    Vector<BlockDevice*> Discover() override;

private:
    void TakeOwnership();

    RegisterWindow& m_registers;
    DmaMemory& m_memory;
    MonotonicClock& m_clock;
    Vector<AhciPort*> m_ports;
    Vector<BlockDevice*> m_devices;
    bool m_probed { false };
};
