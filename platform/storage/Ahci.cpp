/*
 * Drives an AHCI controller by polling. Discover takes the controller from the firmware, then
 * builds an AhciPort for each implemented port with a device present, starts it, and wraps it in a
 * disk or an optical drive depending on its signature. Each port has one command list, one command
 * table and one bounce buffer, so a port runs only one command at a time through slot 0. Issue
 * builds the FIS and region table, rings slot 0 and waits. After any failure it calls Recover so
 * that the next command can run. Buffers the controller cannot reach directly go through the
 * bounce buffer.
 */
#include "Ahci.h"
#include "Ata.h"
#include "OpticalDrive.h"

namespace {

// Generic host control.
constexpr uint32_t GlobalControl = 0x04;
constexpr uint32_t InterruptStatus = 0x08;
constexpr uint32_t PortsImplemented = 0x0C;
constexpr uint32_t HostCapabilities2 = 0x24;
constexpr uint32_t HandoffControl = 0x28;

// GlobalControl bits: AHCI enable and the controller's interrupt enable.
constexpr uint32_t GlobalAhciEnable = 1u << 31;
constexpr uint32_t GlobalInterruptEnable = 1u << 1;
constexpr uint32_t Capabilities2Handoff = 1u << 0;
// HandoffControl bits: firmware owns, system owns, and firmware busy.
constexpr uint32_t HandoffBiosOwned = 1u << 0;
constexpr uint32_t HandoffOsOwned = 1u << 1;
constexpr uint32_t HandoffBiosBusy = 1u << 4;

// Port registers, from the port's base.
constexpr uint32_t PortCommandList = 0x00;
constexpr uint32_t PortCommandListHigh = 0x04;
constexpr uint32_t PortFis = 0x08;
constexpr uint32_t PortFisHigh = 0x0C;
constexpr uint32_t PortInterruptStatus = 0x10;
constexpr uint32_t PortInterruptEnable = 0x14;
constexpr uint32_t PortCommand = 0x18;
constexpr uint32_t PortTaskFile = 0x20;
constexpr uint32_t PortSignature = 0x24;
constexpr uint32_t PortSataStatus = 0x28;
constexpr uint32_t PortSataControl = 0x2C;
constexpr uint32_t PortSataError = 0x30;
constexpr uint32_t PortCommandIssue = 0x38;

// PortCommand bits. Start and FIS receive are set by software; the two running bits report whether
// those engines are still running.
constexpr uint32_t CommandStart = 1u << 0;
constexpr uint32_t CommandSpinUp = 1u << 1;
constexpr uint32_t CommandPowerOn = 1u << 2;
constexpr uint32_t CommandFisReceive = 1u << 4;
constexpr uint32_t CommandFisRunning = 1u << 14;
constexpr uint32_t CommandListRunning = 1u << 15;

// Task-file error, host bus fatal, host bus data and interface fatal.
constexpr uint32_t InterruptErrors = (1u << 30) | (1u << 29) | (1u << 28) | (1u << 27);

// The low four bits of the SATA status (detection) equal 3 when a device is present and the link
// is up.
constexpr uint32_t DetectionPresent = 3;

// 32 headers of 32 bytes each make 1024 bytes.
constexpr uint32_t CommandListBytes = 1024;
constexpr uint32_t ReceivedFisBytes = 256;

// What the port reads from memory for a command, all little-endian: the
// header in the command list, and the command table it points at with the
// command FIS, the ATAPI packet and the physical region descriptors.

// A register FIS from host to device: the ATA task file in a frame.
struct [[gnu::packed]] RegisterFis {
    uint8_t Type;
    uint8_t Flags;
    uint8_t Command;
    uint8_t Features;
    uint8_t Lba[3]; // bits 0-23
    uint8_t Device;
    uint8_t LbaHigh[3]; // bits 24-47, LBA48 commands only
    uint8_t FeaturesHigh;
    uint16_t Count;
    uint8_t Reserved[6];
};
static_assert(sizeof(RegisterFis) == 20);

constexpr uint8_t FisHostToDevice = 0x27;
constexpr uint8_t FisCommandBit = 0x80; // a command, not a device control

// A physical region descriptor: one piece of the transfer's memory.
struct [[gnu::packed]] RegionEntry {
    uint32_t Address;
    uint32_t AddressHigh;
    uint32_t Reserved;
    uint32_t ByteCount; // bits 0-21: the bytes less one
};
static_assert(sizeof(RegionEntry) == 16);

struct [[gnu::packed]] CommandTable {
    RegisterFis Fis;
    // The command FIS area is 0x40 bytes long, so the packet lands at 0x40, as the assert below
    // checks.
    uint8_t FisArea[0x40 - sizeof(RegisterFis)];
    uint8_t Packet[16];
    uint8_t Reserved[0x30];
    // With 8 entries of up to 4 MiB each, one command moves at most 32 MiB when the buffer is used
    // directly.
    RegionEntry Regions[AhciPort::TableEntries];
};
static_assert(offsetof(CommandTable, Packet) == 0x40 && offsetof(CommandTable, Regions) == 0x80);
static_assert(sizeof(CommandTable) == 0x80 + AhciPort::TableEntries * sizeof(RegionEntry));

// One of the 32 slots of the command list; only slot 0 is used.
struct [[gnu::packed]] CommandHeader {
    uint16_t Flags;
    uint16_t RegionCount;
    uint32_t BytesMoved; // written by the controller
    uint32_t TableAddress; // 128-byte aligned
    uint32_t TableAddressHigh;
    uint32_t Reserved[4];
};
static_assert(sizeof(CommandHeader) == 32);

// The command FIS length in dwords: 20 bytes give 5.
constexpr uint16_t HeaderFisDwords = sizeof(RegisterFis) / 4;
constexpr uint16_t HeaderAtapi = 1 << 5;
constexpr uint16_t HeaderWrite = 1 << 6;

constexpr uint32_t EngineTimeoutMs = 500;
constexpr uint32_t ReadyTimeoutMs = 1000;
constexpr uint32_t LinkTimeoutMs = 100;
constexpr uint32_t CommandTimeoutMs = 5000;
constexpr uint32_t BiosHandoffMs = 25;
constexpr uint32_t BiosBusyMs = 2000;
// Bounds a wait even when the clock does not move (interrupts off); an MMIO
// read takes well over the 500 ns this allows.
constexpr uint64_t PollsPerMillisecond = 2000;

constexpr uint32_t AtaSectorSize = 512;
constexpr uint32_t SectorsPerCommand28 = 256;
constexpr uint32_t SectorsPerCommand48 = 8192;
constexpr uint32_t OpticalSectorsPerCommand = 32;

// Waits `timeoutMs` on the clock, and a bounded number of polls besides.
template<typename Condition>
bool WaitUntil(MonotonicClock& clock, uint32_t timeoutMs, Condition condition)
{
    // The condition is tested before either limit, so one that already holds returns true even
    // with a timeout of 0. The wait ends with false on whichever limit comes first.
    uint64_t start = clock.Milliseconds();
    uint64_t pollLimit = uint64_t(timeoutMs) * PollsPerMillisecond;
    for (uint64_t poll = 0;; ++poll) {
        if (condition())
            return true;
        if (poll >= pollLimit || clock.Milliseconds() - start >= timeoutMs)
            return false;
    }
}

String Hex(uint32_t value)
{
    String text = "0x";
    // Always eight uppercase digits: 5 gives "0x00000005".
    for (int shift = 28; shift >= 0; shift -= 4)
        text.Append("0123456789ABCDEF"[(value >> shift) & 0xF]);
    return text;
}

// A disk on one AHCI port with 512-byte sectors. It uses the 48-bit commands when IDENTIFY
// reported LBA48 support, and the 28-bit ones otherwise.
class AhciDisk final : public BlockDevice {
public:
    AhciDisk(AhciPort& port, const AtaIdentity& identity)
        : m_port(port)
        , m_lba48(identity.Lba48)
        , m_sectorCount(identity.SectorCount)
    {
    }

    uint32_t SectorSize() const override { return AtaSectorSize; }
    uint64_t SectorCount() const override { return m_sectorCount; }

    ErrorOr<void> Read(uint64_t sector, uint32_t count, uint8_t* buffer) override
    {
        // With a count of 0 the range check still runs, and Transfer then moves nothing.
        TRY(CheckSectorRange(sector, count, m_sectorCount));
        return Transfer(sector, count, buffer, false);
    }

    ErrorOr<void> Write(uint64_t sector, uint32_t count, const uint8_t* buffer) override
    {
        TRY(CheckSectorRange(sector, count, m_sectorCount));
        // A zero-length write returns here, so no flush is sent.
        if (count == 0)
            return {};
        // The controller only reads the buffer on a write.
        TRY(Transfer(sector, count, const_cast<uint8_t*>(buffer), true));
        // The data is on the medium only once the drive's cache is flushed.
        auto flushed = m_port.AtaCommand(m_lba48 ? AtaCommand::FlushCacheExt : AtaCommand::FlushCache, 0, 0, nullptr, 0, false);
        if (flushed.IsError())
            return Failure("write", sector + count - 1, flushed.GetError());
        return {};
    }

private:
    ErrorOr<void> Transfer(uint64_t sector, uint32_t count, uint8_t* buffer, bool write)
    {
        while (count) {
            bool ext = m_lba48;
            // Each command is capped by the command set and then by what the port can move for
            // this buffer. With LBA28 and a direct buffer, 600 sectors go as 256, 256 and 88. A
            // bounced buffer takes 128 KiB / 512 = 256 sectors per command, even with LBA48. A
            // direct buffer allows 32 MiB / 512 = 65536, so the 8192 stays.
            uint32_t chunk = Min(count, ext ? SectorsPerCommand48 : SectorsPerCommand28);
            chunk = uint32_t(Min<size_t>(chunk, m_port.Capacity(buffer, size_t(chunk) * AtaSectorSize) / AtaSectorSize));
            uint8_t command = write ? (ext ? AtaCommand::WriteDmaExt : AtaCommand::WriteDma) : (ext ? AtaCommand::ReadDmaExt : AtaCommand::ReadDma);
            auto result = m_port.AtaCommand(command, sector, chunk, buffer, size_t(chunk) * AtaSectorSize, write);
            if (result.IsError())
                return Failure(write ? "write" : "read", sector, result.GetError());
            // After a chunk succeeds, sector, count and buffer all advance by the same chunk, so
            // the next command goes on where this one ended.
            sector += chunk;
            count -= chunk;
            buffer += size_t(chunk) * AtaSectorSize;
        }
        return {};
    }

    static Error Failure(const char* what, uint64_t sector, const Error& reason)
    {
        // The message names the operation and the first sector of the failing command, followed by
        // the port's reason.
        return Error::WithMessage(String("Disk ") + what + " failed at sector " + String::NumberUnsigned(sector) + ": " + reason.Message());
    }

    AhciPort& m_port;
    bool m_lba48;
    uint64_t m_sectorCount;
};

class AhciOpticalDrive final : public OpticalDrive {
public:
    AhciOpticalDrive(AhciPort& port, MonotonicClock& clock)
        : OpticalDrive(clock)
        , m_port(port)
    {
    }

private:
    ErrorOr<void> Packet(const uint8_t* packet, uint8_t* buffer, size_t length, bool& checkCondition) override
    {
        // Sending packets goes straight to the port; OpticalDrive builds the packets and reads the
        // sense data.
        return m_port.PacketCommand(packet, buffer, length, checkCondition);
    }
    // No more than the port can take in one command at `buffer`.
    uint32_t SectorsPerRead(const uint8_t* buffer, uint32_t count) override
    {
        uint32_t chunk = Min(count, OpticalSectorsPerCommand);
        // At most 32 sectors per command, fewer when the bounce buffer's 128 KiB cannot hold them.
        return uint32_t(Min<size_t>(chunk, m_port.Capacity(buffer, size_t(chunk) * SectorBytes) / SectorBytes));
    }

    AhciPort& m_port;
};

}

AhciPort::AhciPort(RegisterWindow& registers, DmaMemory& memory, MonotonicClock& clock, uint32_t index)
    : m_registers(registers)
    , m_memory(memory)
    , m_clock(clock)
    , m_index(index)
    , m_base(0x100 + 0x80 * index)
{
}

AhciPort::~AhciPort()
{
    // Only a port that got its memory was started, so only such a port is stopped here.
    if (m_commandList)
        Stop();
    m_memory.Free(m_commandList);
    m_memory.Free(m_receivedFis);
    m_memory.Free(m_commandTable);
    m_memory.Free(m_bounce);
}

bool AhciPort::WaitClear(uint32_t offset, uint32_t bits, uint32_t timeoutMs)
{
    return WaitUntil(m_clock, timeoutMs, [&] { return !(Read(offset) & bits); });
}

bool AhciPort::Stop()
{
    // The command engine is stopped first, and FIS receive is turned off only once the command
    // list no longer runs. Returns false if either engine does not stop within 500 ms.
    Write(PortCommand, Read(PortCommand) & ~CommandStart);
    if (!WaitClear(PortCommand, CommandListRunning, EngineTimeoutMs))
        return false;
    Write(PortCommand, Read(PortCommand) & ~CommandFisReceive);
    return WaitClear(PortCommand, CommandFisRunning, EngineTimeoutMs);
}

ErrorOr<void> AhciPort::Start()
{
    // Writing ones clears every pending error and interrupt bit, since these registers clear each
    // bit written as 1.
    Write(PortSataError, 0xFFFFFFFF);
    Write(PortInterruptStatus, 0xFFFFFFFF);
    Write(PortCommand, Read(PortCommand) | CommandFisReceive | CommandSpinUp | CommandPowerOn);
    // The engine is started only once the device is no longer busy and asks for no data.
    if (!WaitClear(PortTaskFile, AtaStatus::Busy | AtaStatus::DataRequest, ReadyTimeoutMs))
        return Error::WithMessage("the device stays busy.");
    Write(PortCommand, Read(PortCommand) | CommandStart);
    return {};
}

ErrorOr<void> AhciPort::Initialize()
{
    // The port must be idle before its command list and FIS addresses are changed.
    if (!Stop())
        return Error::WithMessage("The SATA port " + String::NumberUnsigned(m_index) + " does not stop.");
    // Memory is allocated on the first call only; later calls reuse it. An allocation that fails
    // leaves its pointer null, and that is caught below.
    if (!m_commandList) {
        m_commandList = static_cast<uint8_t*>(m_memory.Allocate(CommandListBytes, CommandListBytes));
        m_receivedFis = static_cast<uint8_t*>(m_memory.Allocate(ReceivedFisBytes, ReceivedFisBytes));
        m_commandTable = static_cast<uint8_t*>(m_memory.Allocate(sizeof(CommandTable), 256));
        m_bounce = static_cast<uint8_t*>(m_memory.Allocate(BounceBytes, 4096));
    }
    // A null pointer gives no address. PhysicalAddress gives a 32-bit address, which is why the
    // high halves below are written as 0.
    auto list = m_commandList ? m_memory.PhysicalAddress(m_commandList, CommandListBytes) : Optional<uint32_t>();
    auto fis = m_receivedFis ? m_memory.PhysicalAddress(m_receivedFis, ReceivedFisBytes) : Optional<uint32_t>();
    auto table = m_commandTable ? m_memory.PhysicalAddress(m_commandTable, sizeof(CommandTable)) : Optional<uint32_t>();
    auto bounce = m_bounce ? m_memory.PhysicalAddress(m_bounce, BounceBytes) : Optional<uint32_t>();
    if (!list || !fis || !table || !bounce)
        return Error::WithMessage("There is no memory for the SATA port " + String::NumberUnsigned(m_index) + ".");
    m_commandTableAddress = table.Value();
    m_bounceAddress = bounce.Value();
    Lib::FillBytes(m_commandList, 0, CommandListBytes);
    Lib::FillBytes(m_receivedFis, 0, ReceivedFisBytes);
    // The zeroed list and FIS area must be in memory before the port is told where they are.
    DmaBarrier();
    Write(PortCommandList, list.Value());
    Write(PortCommandListHigh, 0);
    Write(PortFis, fis.Value());
    Write(PortFisHigh, 0);
    // Interrupts stay off; every command is polled.
    Write(PortInterruptEnable, 0);
    auto started = Start();
    if (started.IsError())
        return Error::WithMessage("The SATA port " + String::NumberUnsigned(m_index) + " does not start: " + started.GetError().Message());
    return {};
}

uint32_t AhciPort::Signature()
{
    return Read(PortSignature);
}

size_t AhciPort::Capacity(const uint8_t* buffer, size_t bytes)
{
    // 8 regions of 4 MiB give 32 MiB. An odd address, or a buffer whose first bytes up to that
    // size have no physical address, falls back to the bounce buffer's 128 KiB.
    size_t direct = size_t(TableEntries) * MaxRegionBytes;
    if (!(uintptr_t(buffer) & 1) && m_memory.PhysicalAddress(buffer, Min(bytes, direct)))
        return direct;
    return BounceBytes;
}

// After a failed command: the engine is stopped and started again, which
// clears the error state so that the next command can run. A device that
// stays busy gets a link reset (COMRESET) first.
void AhciPort::Recover()
{
    // An engine that will not stop is left as it is, without a reset or restart.
    if (!Stop())
        return;
    if (Read(PortTaskFile) & (AtaStatus::Busy | AtaStatus::DataRequest)) {
        // Setting detection to 1 in SATA control starts a link reset (COMRESET). It is held for 2
        // ms, or 4000 polls, then cleared. Then up to 100 ms pass while the link comes back with a
        // device present.
        Write(PortSataControl, (Read(PortSataControl) & ~0x0Fu) | 1);
        uint64_t start = m_clock.Milliseconds();
        (void)WaitUntil(m_clock, 2, [&] { return m_clock.Milliseconds() - start >= 2; });
        Write(PortSataControl, Read(PortSataControl) & ~0x0Fu);
        (void)WaitUntil(m_clock, LinkTimeoutMs, [&] { return (Read(PortSataStatus) & 0x0F) == DetectionPresent; });
    }
    (void)Start();
}

ErrorOr<void> AhciPort::Issue(const CommandFis& fis, const uint8_t* packet, uint8_t* buffer, size_t bytes, bool write, bool* deviceError)
{
    if (deviceError)
        *deviceError = false;
    // Initialize must have succeeded, or at least allocated, before any command is issued.
    if (!m_commandList)
        return Error::WithMessage("the port is not set up.");
    // Odd byte counts and transfers larger than Capacity are refused before anything is written to
    // the port.
    if (bytes > Capacity(buffer, bytes) || (bytes & 1))
        return Error::WithMessage("the transfer is too large.");
    if (!WaitClear(PortTaskFile, AtaStatus::Busy | AtaStatus::DataRequest, ReadyTimeoutMs)) {
        Recover();
        return Error::WithMessage("the device stays busy.");
    }

    // The table is cleared so that reserved fields, high address halves and unused regions read as
    // 0.
    Lib::FillBytes(m_commandTable, 0, sizeof(CommandTable));
    auto* table = reinterpret_cast<CommandTable*>(m_commandTable);
    RegisterFis& cfis = table->Fis;
    cfis.Type = FisHostToDevice;
    cfis.Flags = FisCommandBit;
    cfis.Command = fis.Command;
    cfis.Features = fis.Features;
    cfis.Device = fis.Device;
    // The Lba bytes carry bits 0-23. For 28-bit commands, bits 24-27 go into Device, which
    // AtaCommand sets.
    for (int i = 0; i < 3; ++i) {
        cfis.Lba[i] = uint8_t(fis.Lba >> (8 * i));
        if (fis.Lba48Fields)
            cfis.LbaHigh[i] = uint8_t(fis.Lba >> (24 + 8 * i));
    }
    // For 28-bit commands a count of 256 sends 0 in the low byte, which ATA reads as 256 sectors.
    cfis.Count = uint16_t(fis.Count);
    if (packet)
        Lib::CopyBytes(table->Packet, packet, 12);

    uint32_t regions = 0;
    uint8_t* bounced = nullptr;
    if (bytes) {
        // An odd or unmappable buffer goes through the bounce buffer. A write copies its data
        // there now; a read remembers the caller's buffer and copies the data out only after the
        // command succeeds.
        auto physical = (uintptr_t(buffer) & 1) ? Optional<uint32_t>() : m_memory.PhysicalAddress(buffer, bytes);
        if (!physical) {
            physical = m_bounceAddress;
            if (write)
                Lib::CopyBytes(m_bounce, buffer, bytes);
            else
                bounced = buffer;
        }
        uint64_t address = physical.Value();
        size_t left = bytes;
        // The transfer is split into regions of at most 4 MiB, each holding its length less one.
        // 10 MiB becomes 4, 4 and 2 MiB in three entries. The Capacity check keeps the count
        // within the 8 entries.
        while (left) {
            size_t span = Min<size_t>(left, MaxRegionBytes);
            RegionEntry& entry = table->Regions[regions];
            entry.Address = uint32_t(address);
            entry.ByteCount = uint32_t(span - 1);
            address += span;
            left -= span;
            ++regions;
        }
    }

    auto* header = reinterpret_cast<CommandHeader*>(m_commandList);
    // Sets the FIS length of 5 dwords, the ATAPI bit when a packet is given, and the direction bit
    // on writes.
    header->Flags = uint16_t(HeaderFisDwords | (packet ? HeaderAtapi : 0) | (write ? HeaderWrite : 0));
    header->RegionCount = uint16_t(regions);
    header->BytesMoved = 0;
    header->TableAddress = m_commandTableAddress;
    header->TableAddressHigh = 0;
    // Table and header must reach memory before the controller is told to fetch them.
    DmaBarrier();

    // Old status bits are cleared so that a stale error cannot end the wait below.
    Write(PortInterruptStatus, 0xFFFFFFFF);
    Write(PortCommandIssue, 1);
    uint32_t status = 0;
    // The wait ends on any error bit, or when the controller clears slot 0's issue bit once the
    // command is done.
    bool finished = WaitUntil(m_clock, CommandTimeoutMs, [&] {
        status = Read(PortInterruptStatus);
        return (status & InterruptErrors) || !(Read(PortCommandIssue) & 1);
    });
    // Orders the reads of data the controller wrote before they are used.
    DmaBarrier();
    uint32_t taskFile = Read(PortTaskFile);
    if (!finished) {
        Recover();
        return Error::WithMessage("the device did not answer.");
    }
    if ((status & InterruptErrors) || (taskFile & (AtaStatus::Error | AtaStatus::DeviceFault))) {
        // A device error means the error bit without device fault. For ATAPI that is a check
        // condition with sense data ready.
        if (deviceError)
            *deviceError = (taskFile & AtaStatus::Error) && !(taskFile & AtaStatus::DeviceFault);
        Recover();
        // The code is the task file's error register, bits 8-15: a task file of 0x0451 gives
        // "error 4".
        return Error::WithMessage("error " + String::NumberUnsigned((taskFile >> 8) & 0xFF) + ".");
    }
    // Bounced read data reaches the caller only on success; a failed read leaves the caller's
    // buffer untouched.
    if (bounced)
        Lib::CopyBytes(bounced, m_bounce, bytes);
    return {};
}

ErrorOr<void> AhciPort::AtaCommand(uint8_t command, uint64_t lba, uint32_t count, uint8_t* buffer, size_t bytes, bool write)
{
    CommandFis fis;
    fis.Command = command;
    fis.Lba = lba;
    fis.Count = count;
    // Only the 48-bit DMA transfers fill the high LBA bytes. FLUSH CACHE EXT, IDENTIFY and the
    // others carry no LBA and keep Device at 0.
    bool ext = command == AtaCommand::ReadDmaExt || command == AtaCommand::WriteDmaExt;
    fis.Lba48Fields = ext;
    if (command == AtaCommand::ReadDma || command == AtaCommand::WriteDma)
        fis.Device = uint8_t(AtaDeviceLba | ((lba >> 24) & 0x0F));
    else if (ext)
        fis.Device = AtaDeviceLba;
    return Issue(fis, nullptr, buffer, bytes, write);
}

ErrorOr<void> AhciPort::PacketCommand(const uint8_t* packet, uint8_t* buffer, size_t bytes, bool& checkCondition)
{
    CommandFis fis;
    fis.Command = AtaCommand::Packet;
    // Features bit 0 asks the drive to move the data by DMA.
    fis.Features = bytes ? 1 : 0; // data, if any, goes by DMA
    // Shifting by 8 puts the limit in LBA bytes 1 and 2, where ATAPI takes its byte count.
    fis.Lba = uint64_t(OpticalDrive::SectorBytes) << 8; // byte count limit, for PIO
    // Packets here only read, so the direction is always from the device.
    return Issue(fis, packet, buffer, bytes, false, &checkCondition);
}

AhciController::AhciController(RegisterWindow& registers, DmaMemory& memory, MonotonicClock& clock)
    : m_registers(registers)
    , m_memory(memory)
    , m_clock(clock)
{
}

AhciController::~AhciController()
{
    // Devices are deleted before ports, since each device holds a reference to its port.
    for (auto* device : m_devices)
        delete device;
    for (auto* port : m_ports)
        delete port;
}

// The firmware may own the controller (BIOS/OS handoff): the system asks
// for it and waits a bounded time for the firmware to let go; then the
// controller is switched to AHCI mode with its interrupt off.
void AhciController::TakeOwnership()
{
    // The handoff runs only when the controller reports that it supports it. The firmware gets 25
    // ms to let go, and 2 s more if it reports itself busy. The controller is taken over even if
    // the firmware never releases it.
    if (m_registers.Read32(HostCapabilities2) & Capabilities2Handoff) {
        m_registers.Write32(HandoffControl, m_registers.Read32(HandoffControl) | HandoffOsOwned);
        bool released = WaitUntil(m_clock, BiosHandoffMs, [&] { return !(m_registers.Read32(HandoffControl) & HandoffBiosOwned); });
        if (!released && (m_registers.Read32(HandoffControl) & HandoffBiosBusy))
            (void)WaitUntil(m_clock, BiosBusyMs, [&] { return !(m_registers.Read32(HandoffControl) & HandoffBiosOwned); });
    }
    // AHCI enable is written on its own first, then written again with the interrupt enable
    // cleared.
    m_registers.Write32(GlobalControl, m_registers.Read32(GlobalControl) | GlobalAhciEnable);
    m_registers.Write32(GlobalControl, (m_registers.Read32(GlobalControl) | GlobalAhciEnable) & ~GlobalInterruptEnable);
    // Any interrupt left pending from the firmware is cleared.
    m_registers.Write32(InterruptStatus, 0xFFFFFFFF);
}

Vector<BlockDevice*> AhciController::Discover()
{
    // Probing happens once; later calls return the same device pointers, which the controller
    // still owns.
    if (m_probed)
        return m_devices;
    m_probed = true;
    TakeOwnership();
    uint32_t implemented = m_registers.Read32(PortsImplemented);
    for (uint32_t index = 0; index < 32; ++index) {
        if (!(implemented & (1u << index)))
            continue;
        // Each port's status is read through the controller's registers before any AhciPort is
        // made. Ports with no device or no link are skipped without a log line.
        uint32_t sataStatus = m_registers.Read32(0x100 + 0x80 * index + PortSataStatus);
        if ((sataStatus & 0x0F) != DetectionPresent)
            continue;
        auto* port = new AhciPort(m_registers, m_memory, m_clock, index);
        // The port is kept even when it fails to start, so the destructor still frees it and its
        // memory.
        m_ports.Append(port);
        String name = "SATA port " + String::NumberUnsigned(index);
        if (auto started = port->Initialize(); started.IsError()) {
            Platform::Log(name + ": passed over: " + started.GetError().Message());
            continue;
        }
        uint32_t signature = port->Signature();
        if (signature == AhciPort::SignatureAta) {
            uint16_t words[AtaIdentifyWord::Count];
            // IDENTIFY carries no count or LBA; it reads the identify words as a single block of
            // data into the stack buffer.
            if (auto identified = port->AtaCommand(AtaCommand::Identify, 0, 0, reinterpret_cast<uint8_t*>(words), sizeof(words), false); identified.IsError()) {
                Platform::Log(name + ": passed over: IDENTIFY failed: " + identified.GetError().Message());
                continue;
            }
            auto identity = ParseAtaIdentify(words);
            // A device whose identify data ParseAtaIdentify rejects gets a log line and no disk.
            if (identity.Problem)
                Platform::Log(name + ": passed over: " + identity.Problem);
            else
                m_devices.Append(new AhciDisk(*port, identity));
        } else if (signature == AhciPort::SignatureAtapi) {
            // An empty drive is served too: a disc can be put in later.
            auto* drive = new AhciOpticalDrive(*port, m_clock);
            (void)drive->CheckMedium();
            m_devices.Append(drive);
        } else {
            // Any other signature, such as a port multiplier's, gets a log line and no device.
            Platform::Log(name + ": passed over: device signature " + Hex(signature) + " is neither a disk's nor an optical drive's");
        }
    }
    return m_devices;
}
