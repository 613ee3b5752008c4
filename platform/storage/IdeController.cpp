/*
 * Drives the two legacy IDE channels by port I/O and presents their devices as block devices.
 * IdeController creates the channels at fixed port bases and can attach a BusMasterDma engine to
 * each. Discover then probes all four positions with Identify and wraps ATA disks in AtaDisk and
 * packet devices in AtapiDrive. Those wrappers split each request into commands for their
 * IdeChannel, which selects the device, loads the registers, issues the command and polls status
 * under a time limit. Interrupts are switched off, so every wait polls. A timed-out DMA command
 * resets the channel, and PioBlock detects that reset through ResetCount.
 */
#include "IdeController.h"
#include "OpticalDrive.h"
#include "../../lib/Endian.h"

namespace {

// Command block registers, as offsets from the command base.
constexpr uint16_t DataRegister = 0;
// The error register is read and the features register is written at the same offset.
constexpr uint16_t ErrorRegister = 1;
constexpr uint16_t FeaturesRegister = 1;
constexpr uint16_t SectorCountRegister = 2;
constexpr uint16_t LbaLowRegister = 3;
constexpr uint16_t LbaMidRegister = 4;
constexpr uint16_t LbaHighRegister = 5;
constexpr uint16_t DeviceRegister = 6;
// Status is read and commands are written at the same offset.
constexpr uint16_t StatusRegister = 7;
constexpr uint16_t CommandRegister = 7;

// Set at every write to the control port, so the device never raises interrupts.
constexpr uint8_t ControlInterruptOff = 0x02;
constexpr uint8_t ControlReset = 0x04;

constexpr uint8_t DeviceBase = 0xA0;
// Selects the second device on the channel.
constexpr uint8_t DeviceSlave = 0x10;

// Timeouts in milliseconds: for probing, for disk commands and for packet commands.
constexpr uint32_t ProbeTimeoutMs = 500;
constexpr uint32_t TransferTimeoutMs = 5000;
constexpr uint32_t OpticalTimeoutMs = 10000;
// A port read takes a microsecond or more; this bounds a wait even when the
// clock does not move (interrupts off).
constexpr uint64_t PollsPerMillisecond = 2000;

constexpr uint32_t AtaSectorSize = 512;
// Sent as 0 in the 8-bit count register; this is also the most a 28-bit command can move.
constexpr uint32_t SectorsPerCommand = 256;
// DMA commands: 256 sectors with LBA28; LBA48 counts to 65536, but a
// megabyte a command already keeps the disk busy.
constexpr uint32_t DmaSectorsPerCommand28 = 256;
// 2048 sectors of 512 bytes is 1 MiB per command.
constexpr uint32_t DmaSectorsPerCommand48 = 2048;
constexpr uint32_t OpticalSectorsPerCommand = 16;
// Any sector at or past this needs a 48-bit command.
constexpr uint64_t Lba28Limit = 1ull << 28;

// Compares the LBA mid and high registers, as left after an aborted IDENTIFY, with the two
// accepted pairs.
bool IsAtapiSignature(uint8_t mid, uint8_t high)
{
    return (mid == 0x14 && high == 0xEB) || (mid == 0x69 && high == 0x96);
}

// Any index other than 0 is named secondary.
const char* ChannelName(int index)
{
    return index == 0 ? "primary" : "secondary";
}

// Block device for one ATA position on a channel. Each request goes out as DMA commands while
// m_dma holds, and otherwise as PIO commands of at most 256 sectors.
class AtaDisk final : public BlockDevice {
public:
    AtaDisk(IdeChannel& channel, bool slave, const AtaIdentity& identity, String name)
        : m_name(Move(name))
        , m_channel(channel)
        , m_slave(slave)
        , m_lba48(identity.Lba48)
        , m_dma(identity.Dma && channel.HasDma())
        , m_block(Max<uint32_t>(identity.MultipleSectors, 1))
        , m_sectorCount(identity.SectorCount)
    {
    }

    uint32_t SectorSize() const override { return AtaSectorSize; }
    uint64_t SectorCount() const override { return m_sectorCount; }

    ErrorOr<void> Read(uint64_t sector, uint32_t count, uint8_t* buffer) override
    {
        // The whole range is checked before any command is sent.
        TRY(CheckSectorRange(sector, count, m_sectorCount));
        while (count) {
            if (m_dma) {
                // Example: 3000 sectors on an LBA48 disk go out as 2048 and then 952.
                uint32_t chunk = Min(count, m_lba48 ? DmaSectorsPerCommand48 : DmaSectorsPerCommand28);
                // A false answer leaves sector, count and buffer unchanged, so the same chunk is
                // sent again by PIO after the fallback.
                if (TRY(m_channel.TransferDma(m_slave, m_lba48, sector, chunk, buffer, false))) {
                    sector += chunk;
                    count -= chunk;
                    buffer += size_t(chunk) * AtaSectorSize;
                    continue;
                }
                FallBackToPio();
            }
            uint32_t chunk = Min(count, SectorsPerCommand);
            // An LBA48 disk still gets 28-bit commands while the range stays below 2^28 sectors.
            TRY(m_channel.ReadAta(m_slave, NeedsLba48(sector, chunk), sector, chunk, buffer, PioBlock()));
            sector += chunk;
            count -= chunk;
            buffer += size_t(chunk) * AtaSectorSize;
        }
        return {};
    }

    ErrorOr<void> Write(uint64_t sector, uint32_t count, const uint8_t* buffer) override
    {
        TRY(CheckSectorRange(sector, count, m_sectorCount));
        // The engine only reads the buffer on a write.
        auto* data = const_cast<uint8_t*>(buffer);
        // Remembered only so that a flush failure can name the last sector written by DMA.
        uint64_t lastDmaSector = 0;
        bool wroteByDma = false;
        while (count && m_dma) {
            uint32_t chunk = Min(count, m_lba48 ? DmaSectorsPerCommand48 : DmaSectorsPerCommand28);
            // After the fallback, the rest of the range, starting at this chunk, is written by PIO
            // below.
            if (!TRY(m_channel.TransferDma(m_slave, m_lba48, sector, chunk, data, true))) {
                FallBackToPio();
                break;
            }
            wroteByDma = true;
            lastDmaSector = sector + chunk - 1;
            sector += chunk;
            count -= chunk;
            data += size_t(chunk) * AtaSectorSize;
        }
        // One cache flush covers the whole DMA run, whereas WriteAta flushes after each PIO
        // command itself.
        if (wroteByDma)
            TRY(m_channel.Flush(m_slave, m_lba48, lastDmaSector));
        // PIO carries on from where DMA stopped.
        buffer = data;
        while (count) {
            uint32_t chunk = Min(count, SectorsPerCommand);
            TRY(m_channel.WriteAta(m_slave, NeedsLba48(sector, chunk), sector, chunk, buffer, PioBlock()));
            sector += chunk;
            count -= chunk;
            buffer += size_t(chunk) * AtaSectorSize;
        }
        return {};
    }

private:
    // Example: sector 2^28 − 10 with 20 sectors ends at 2^28 + 10, which is past the limit, so a
    // 48-bit command is used.
    bool NeedsLba48(uint64_t sector, uint32_t count) const { return m_lba48 && sector + count > Lba28Limit; }

    void FallBackToPio()
    {
        // The switch is permanent for this disk.
        m_dma = false;
        Platform::Log(m_name + ": DMA does not work; programmed I/O from now on");
    }

    // The disk is given its block size before the first PIO transfer and
    // again after a reset of the channel; a disk that refuses it moves one
    // sector at a time from then on.
    uint32_t PioBlock()
    {
        // The setting is sent again whenever ResetCount has moved since the last attempt.
        if (m_block > 1 && (!m_blockSet || m_blockSetAtReset != m_channel.ResetCount())) {
            // Once refused, m_block is 1 and the mode is never sent again.
            if (!m_channel.SetMultipleMode(m_slave, uint8_t(m_block)))
                m_block = 1;
            m_blockSet = true;
            m_blockSetAtReset = m_channel.ResetCount();
        }
        return m_block;
    }

    String m_name;
    IdeChannel& m_channel;
    bool m_slave;
    bool m_lba48;
    bool m_dma;
    uint32_t m_block;
    bool m_blockSet { false };
    // The channel's ResetCount when the block size was last sent.
    uint32_t m_blockSetAtReset { 0 };
    uint64_t m_sectorCount;
};

// Optical drive on one IDE position. It sends packets through the channel and reads at most 16
// sectors per command.
class AtapiDrive final : public OpticalDrive {
public:
    AtapiDrive(IdeChannel& channel, bool slave, MonotonicClock& clock)
        : OpticalDrive(clock)
        , m_channel(channel)
        , m_slave(slave)
    {
    }

private:
    ErrorOr<void> Packet(const uint8_t* packet, uint8_t* buffer, size_t length, bool& checkCondition) override
    {
        return m_channel.Packet(m_slave, packet, buffer, uint32_t(length), checkCondition);
    }
    uint32_t SectorsPerRead(const uint8_t*, uint32_t count) override { return Min(count, OpticalSectorsPerCommand); }

    IdeChannel& m_channel;
    bool m_slave;
};

}

IdeChannel::IdeChannel(PortIo& ports, MonotonicClock& clock, uint16_t commandBase, uint16_t controlBase)
    : m_ports(ports)
    , m_clock(clock)
    , m_command(commandBase)
    , m_control(controlBase)
{
}

// Interrupts are switched off, so every wait in this file polls.
void IdeChannel::Initialize()
{
    m_ports.Out8(m_control, ControlInterruptOff);
}

uint8_t IdeChannel::Status()
{
    return m_ports.In8(m_command + StatusRegister);
}

// Four reads of the alternate status register give a device the 400 ns it
// may take to show a new status.
void IdeChannel::Delay400ns()
{
    for (int i = 0; i < 4; ++i)
        m_ports.In8(m_control);
}

void IdeChannel::Select(bool slave, uint8_t extraBits)
{
    m_ports.Out8(m_command + DeviceRegister, DeviceBase | (slave ? DeviceSlave : 0) | extraBits);
    Delay400ns();
}

// Polls until Busy clears, limited both by the clock and by a poll count: 500 ms allows at most
// 1,000,000 polls. Error or DeviceFault at that point gives Failed, and `status` keeps the last
// value read.
IdeChannel::Wait IdeChannel::WaitWhileBusy(uint32_t timeoutMs, uint8_t& status)
{
    uint64_t start = m_clock.Milliseconds();
    uint64_t pollLimit = uint64_t(timeoutMs) * PollsPerMillisecond;
    for (uint64_t poll = 0;; ++poll) {
        status = Status();
        if (!(status & AtaStatus::Busy))
            return (status & (AtaStatus::Error | AtaStatus::DeviceFault)) ? Wait::Failed : Wait::Done;
        if (poll >= pollLimit || m_clock.Milliseconds() - start >= timeoutMs)
            return Wait::TimedOut;
    }
}

// Done only when the device is not busy, shows no error and has DataRequest set.
IdeChannel::Wait IdeChannel::WaitForData(uint32_t timeoutMs)
{
    uint8_t status;
    Wait wait = WaitWhileBusy(timeoutMs, status);
    if (wait != Wait::Done)
        return wait;
    return (status & AtaStatus::DataRequest) ? Wait::Done : Wait::Failed;
}

void IdeChannel::ReadWords(uint16_t* words, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        words[i] = m_ports.In16(m_command + DataRegister);
}

// `answered` is false when the status reads 0 or 0xFF straight after the command, and then no wait
// follows. True means 256 words were read.
bool IdeChannel::IdentifyInto(uint8_t command, uint16_t* words, bool& answered)
{
    m_ports.Out8(m_command + CommandRegister, command);
    Delay400ns();
    uint8_t status = Status();
    answered = status != 0 && status != 0xFF;
    if (!answered)
        return false;
    if (WaitForData(ProbeTimeoutMs) != Wait::Done)
        return false;
    ReadWords(words, 256);
    return true;
}

IdeIdentity IdeChannel::Identify(bool slave)
{
    // Default select, without the LBA bit.
    Select(slave);
    uint8_t status = Status();
    if (status == 0xFF) // nothing drives the bus
        return {};
    IdeIdentity identity;
    // Only a timeout stops the probe; an error bit left from earlier does not.
    if (WaitWhileBusy(ProbeTimeoutMs, status) == Wait::TimedOut) {
        identity.Problem = "the device stays busy";
        return identity;
    }

    // Cleared so that a signature read after an abort comes from this command.
    m_ports.Out8(m_command + SectorCountRegister, 0);
    m_ports.Out8(m_command + LbaLowRegister, 0);
    m_ports.Out8(m_command + LbaMidRegister, 0);
    m_ports.Out8(m_command + LbaHighRegister, 0);

    uint16_t words[AtaIdentifyWord::Count];
    bool answered = false;
    if (!IdentifyInto(AtaCommand::Identify, words, answered)) {
        // A packet device aborts IDENTIFY and leaves its signature behind.
        uint8_t mid = m_ports.In8(m_command + LbaMidRegister);
        uint8_t high = m_ports.In8(m_command + LbaHighRegister);
        // A device that did not answer at all is passed over with no Problem set.
        if (!IsAtapiSignature(mid, high)) {
            if (answered)
                identity.Problem = "IDENTIFY failed";
            return identity;
        }
        // The same words are reused; an ATAPI answer is not parsed.
        if (!IdentifyInto(AtaCommand::IdentifyPacket, words, answered)) {
            identity.Problem = "IDENTIFY PACKET failed";
            return identity;
        }
        identity.Type = IdeDeviceType::Atapi;
        return identity;
    }

    identity.Disk = ParseAtaIdentify(words);
    // A parse problem becomes the position's problem, and then no type is set.
    identity.Problem = identity.Disk.Problem;
    if (!identity.Problem)
        identity.Type = IdeDeviceType::Ata;
    return identity;
}

// Loads count and address. For LBA48, each register first takes the high-order byte and then the
// low one: a count of 2048 (0x800) is written as 0x08 and then 0x00. For LBA28, address bits 24–27
// go in the device register.
void IdeChannel::SetUpTransfer(bool slave, bool lba48, uint64_t sector, uint32_t count)
{
    if (lba48) {
        Select(slave, AtaDeviceLba);
        m_ports.Out8(m_command + SectorCountRegister, uint8_t(count >> 8));
        m_ports.Out8(m_command + LbaLowRegister, uint8_t(sector >> 24));
        m_ports.Out8(m_command + LbaMidRegister, uint8_t(sector >> 32));
        m_ports.Out8(m_command + LbaHighRegister, uint8_t(sector >> 40));
    } else {
        Select(slave, AtaDeviceLba | uint8_t((sector >> 24) & 0x0F));
    }
    m_ports.Out8(m_command + SectorCountRegister, uint8_t(count)); // 0 means 256
    m_ports.Out8(m_command + LbaLowRegister, uint8_t(sector));
    m_ports.Out8(m_command + LbaMidRegister, uint8_t(sector >> 8));
    m_ports.Out8(m_command + LbaHighRegister, uint8_t(sector >> 16));
}

// The error register is read only when the device answered; a timeout names no code.
Error IdeChannel::TransferError(const char* what, uint64_t sector, Wait wait)
{
    String message = String("Disk ") + what + " failed at sector " + String::NumberUnsigned(sector);
    if (wait == Wait::TimedOut)
        message += ": the disk did not answer.";
    else
        message += " (error " + String::NumberUnsigned(m_ports.In8(m_command + ErrorRegister)) + ").";
    return Error::WithMessage(message);
}

// One PIO command: `count` sectors, `block` of them a data request.
ErrorOr<void> IdeChannel::PioTransfer(bool slave, bool lba48, uint64_t sector, uint32_t count, uint8_t* buffer, uint32_t block, bool write)
{
    const char* what = write ? "write" : "read";
    uint8_t status;
    // Only a timeout stops here; the following command is sent even if the status still shows an
    // earlier error.
    if (Wait wait = WaitWhileBusy(TransferTimeoutMs, status); wait == Wait::TimedOut)
        return TransferError(what, sector, wait);
    SetUpTransfer(slave, lba48, sector, count);
    uint8_t command;
    // Multiple commands are used whenever block is above 1, with the Ext forms for 48-bit
    // addresses.
    if (write)
        command = block > 1 ? (lba48 ? AtaCommand::WriteMultipleExt : AtaCommand::WriteMultiple) : (lba48 ? AtaCommand::WriteSectorsExt : AtaCommand::WriteSectors);
    else
        command = block > 1 ? (lba48 ? AtaCommand::ReadMultipleExt : AtaCommand::ReadMultiple) : (lba48 ? AtaCommand::ReadSectorsExt : AtaCommand::ReadSectors);
    m_ports.Out8(m_command + CommandRegister, command);
    // Each data request moves `block` sectors, with fewer on the last one: 100 sectors at block 16
    // take six requests of 16 and one of 4.
    for (uint32_t done = 0; done < count;) {
        Delay400ns();
        if (Wait wait = WaitForData(TransferTimeoutMs); wait != Wait::Done)
            return TransferError(what, sector + done, wait);
        uint32_t sectors = Min(block, count - done);
        for (uint32_t word = 0; word < sectors * AtaSectorSize / 2; ++word) {
            if (write) {
                // The data register carries the buffer in little-endian order, whatever the host's
                // byte order.
                m_ports.Out16(m_command + DataRegister, Endian::Le16(buffer + word * 2));
            } else {
                Endian::PutLe16(buffer + word * 2, m_ports.In16(m_command + DataRegister));
            }
        }
        buffer += size_t(sectors) * AtaSectorSize;
        done += sectors;
    }
    return {};
}

ErrorOr<void> IdeChannel::ReadAta(bool slave, bool lba48, uint64_t sector, uint32_t count, uint8_t* buffer, uint32_t block)
{
    return PioTransfer(slave, lba48, sector, count, buffer, block, false);
}

// The flush runs only after the last data request has gone out and Busy has cleared. Both waits
// name the range's last sector on failure.
ErrorOr<void> IdeChannel::WriteAta(bool slave, bool lba48, uint64_t sector, uint32_t count, const uint8_t* buffer, uint32_t block)
{
    // Only read from on a write.
    TRY(PioTransfer(slave, lba48, sector, count, const_cast<uint8_t*>(buffer), block, true));
    uint8_t status;
    Delay400ns();
    if (Wait wait = WaitWhileBusy(TransferTimeoutMs, status); wait != Wait::Done)
        return TransferError("write", sector + count - 1, wait);

    // The data is on the medium only once the drive's cache is flushed.
    m_ports.Out8(m_command + CommandRegister, lba48 ? AtaCommand::FlushCacheExt : AtaCommand::FlushCache);
    Delay400ns();
    if (Wait wait = WaitWhileBusy(TransferTimeoutMs, status); wait != Wait::Done)
        return TransferError("write", sector + count - 1, wait);
    return {};
}

// True only when the device ends the command without error; a timeout before it is sent also gives
// false.
bool IdeChannel::SetMultipleMode(bool slave, uint8_t sectors)
{
    uint8_t status;
    if (WaitWhileBusy(TransferTimeoutMs, status) == Wait::TimedOut)
        return false;
    Select(slave, AtaDeviceLba);
    m_ports.Out8(m_command + SectorCountRegister, sectors);
    m_ports.Out8(m_command + CommandRegister, AtaCommand::SetMultipleMode);
    Delay400ns();
    return WaitWhileBusy(TransferTimeoutMs, status) == Wait::Done;
}

// Flushes the cache after DMA writes. Only a timeout beforehand stops it, and any failure names
// the last sector written.
ErrorOr<void> IdeChannel::Flush(bool slave, bool lba48, uint64_t lastSector)
{
    uint8_t status;
    if (Wait wait = WaitWhileBusy(TransferTimeoutMs, status); wait == Wait::TimedOut)
        return TransferError("write", lastSector, wait);
    Select(slave, AtaDeviceLba);
    m_ports.Out8(m_command + CommandRegister, lba48 ? AtaCommand::FlushCacheExt : AtaCommand::FlushCache);
    Delay400ns();
    if (Wait wait = WaitWhileBusy(TransferTimeoutMs, status); wait != Wait::Done)
        return TransferError("write", lastSector, wait);
    return {};
}

// Software reset of both positions; afterwards the channel takes commands
// again whatever state a stuck transfer left it in.
void IdeChannel::Reset()
{
    // Raised first, so AtaDisk sends its block size again before its next PIO transfer.
    ++m_resetCount;
    // The reset bit is held for two 400 ns delays and then dropped, keeping interrupts off.
    m_ports.Out8(m_control, ControlInterruptOff | ControlReset);
    Delay400ns();
    Delay400ns();
    m_ports.Out8(m_control, ControlInterruptOff);
    Delay400ns();
    uint8_t status;
    (void)WaitWhileBusy(TransferTimeoutMs, status);
}

// False when the channel has no engine. Each DMA command is limited by the engine's capacity for
// the buffer: through the 128 KiB bounce buffer that is 256 sectors, so a 2048-sector chunk takes
// eight commands. A false answer can come after earlier commands have already moved their sectors.
ErrorOr<bool> IdeChannel::TransferDma(bool slave, bool lba48, uint64_t sector, uint32_t count, uint8_t* buffer, bool write)
{
    if (!m_dma)
        return false;
    while (count) {
        size_t capacity = m_dma->Capacity(buffer, size_t(count) * AtaSectorSize) / AtaSectorSize;
        uint32_t chunk = uint32_t(Min<size_t>(count, capacity));
        if (!TRY(DmaCommand(slave, lba48, sector, chunk, buffer, write)))
            return false;
        sector += chunk;
        count -= chunk;
        buffer += size_t(chunk) * AtaSectorSize;
    }
    return true;
}

// The engine runs while the disk moves the data: done once the engine is
// no longer active (or has raised its interrupt bit) and the disk neither
// busy nor asking for data. Nothing here waits for an interrupt.
ErrorOr<bool> IdeChannel::DmaCommand(bool slave, bool lba48, uint64_t sector, uint32_t count, uint8_t* buffer, bool write)
{
    const char* what = write ? "write" : "read";
    uint8_t status;
    if (Wait wait = WaitWhileBusy(TransferTimeoutMs, status); wait == Wait::TimedOut)
        return TransferError(what, sector, wait);
    // A buffer the engine cannot take gives false, so the caller falls back to PIO.
    if (m_dma->Prepare(buffer, size_t(count) * AtaSectorSize, !write).IsError())
        return false;
    SetUpTransfer(slave, lba48, sector, count);
    uint8_t command = write ? (lba48 ? AtaCommand::WriteDmaExt : AtaCommand::WriteDma) : (lba48 ? AtaCommand::ReadDmaExt : AtaCommand::ReadDma);
    m_ports.Out8(m_command + CommandRegister, command);
    // The engine starts only after the command has been written.
    m_dma->Start();

    uint64_t start = m_clock.Milliseconds();
    uint64_t pollLimit = uint64_t(TransferTimeoutMs) * PollsPerMillisecond;
    uint8_t engine = 0;
    Wait wait = Wait::TimedOut;
    for (uint64_t poll = 0;; ++poll) {
        engine = m_dma->Status();
        status = Status();
        // An engine error ends the wait at once, whatever the disk shows.
        if (engine & BusMasterDma::StatusError) {
            wait = Wait::Failed;
            break;
        }
        bool engineDone = !(engine & BusMasterDma::StatusActive) || (engine & BusMasterDma::StatusInterrupt);
        if (engineDone && !(status & (AtaStatus::Busy | AtaStatus::DataRequest))) {
            wait = (status & (AtaStatus::Error | AtaStatus::DeviceFault)) ? Wait::Failed : Wait::Done;
            break;
        }
        if (poll >= pollLimit || m_clock.Milliseconds() - start >= TransferTimeoutMs)
            break;
    }
    // The engine is stopped on every path, including a timeout.
    m_dma->Stop();

    if (wait == Wait::TimedOut) {
        // After a timeout the channel is reset, so it takes commands again, and false sends the
        // caller to PIO.
        Reset();
        return false;
    }
    if (engine & BusMasterDma::StatusError)
        return Error::WithMessage(String("Disk ") + what + " failed at sector " + String::NumberUnsigned(sector) + ": the DMA transfer failed.");
    if (wait == Wait::Failed) {
        // Aborted and nothing else: the disk does not take DMA commands.
        if (!(status & AtaStatus::DeviceFault) && m_ports.In8(m_command + ErrorRegister) == AtaErrorAbort)
            return false;
        return TransferError(what, sector, wait);
    }
    // Only a read can have data waiting in the bounce buffer.
    if (!write)
        m_dma->Finish();
    return true;
}

ErrorOr<void> IdeChannel::Packet(bool slave, const uint8_t* packet, uint8_t* buffer, uint32_t length, bool& checkCondition)
{
    checkCondition = false;
    uint8_t status;
    if (WaitWhileBusy(OpticalTimeoutMs, status) == Wait::TimedOut)
        return Error::WithMessage("The optical drive did not answer.");
    Select(slave);
    m_ports.Out8(m_command + FeaturesRegister, 0); // PIO, not DMA
    // Asks for at most one sector's bytes per data request.
    m_ports.Out8(m_command + LbaMidRegister, uint8_t(OpticalDrive::SectorBytes & 0xFF));
    m_ports.Out8(m_command + LbaHighRegister, uint8_t(OpticalDrive::SectorBytes >> 8));
    m_ports.Out8(m_command + CommandRegister, AtaCommand::Packet);
    Delay400ns();
    if (WaitForData(OpticalTimeoutMs) != Wait::Done)
        return Error::WithMessage("The optical drive refused a command.");
    // The 12-byte packet goes out as six little-endian words.
    for (int i = 0; i < 6; ++i)
        m_ports.Out16(m_command + DataRegister, Endian::Le16(packet + i * 2));

    uint32_t received = 0;
    // Each data request states its byte count in the LBA mid and high registers. The loop ends
    // when the device is no longer busy and no longer asks for data.
    for (;;) {
        Delay400ns();
        Wait wait = WaitWhileBusy(OpticalTimeoutMs, status);
        if (wait == Wait::TimedOut)
            return Error::WithMessage("The optical drive did not answer.");
        if (wait == Wait::Failed) {
            // An error without a device fault sets checkCondition, so the caller can ask for sense
            // data.
            checkCondition = !(status & AtaStatus::DeviceFault);
            return Error::WithMessage("The optical drive reported an error.");
        }
        if (!(status & AtaStatus::DataRequest))
            break;
        uint32_t bytes = m_ports.In8(m_command + LbaMidRegister) | uint32_t(m_ports.In8(m_command + LbaHighRegister)) << 8;
        if (bytes == 0)
            return Error::WithMessage("The optical drive sent no data.");
        // An odd count still reads a whole final word. Bytes past `length` are read and discarded,
        // so the device can finish its transfer.
        for (uint32_t offset = 0; offset < bytes; offset += 2) {
            uint16_t value = m_ports.In16(m_command + DataRegister);
            if (received + offset < length)
                buffer[received + offset] = uint8_t(value);
            if (received + offset + 1 < length)
                buffer[received + offset + 1] = uint8_t(value >> 8);
        }
        received += bytes;
    }
    // Receiving too much is accepted; receiving too little is an error.
    if (received < length)
        return Error::WithMessage("The optical drive sent too little data.");
    return {};
}

// The primary and secondary channels at their fixed legacy command and control ports.
IdeController::IdeController(PortIo& ports, MonotonicClock& clock)
    : m_clock(clock)
    , m_channels { IdeChannel(ports, clock, 0x1F0, 0x3F6), IdeChannel(ports, clock, 0x170, 0x376) }
{
}

IdeController::IdeController(PortIo& ports, MonotonicClock& clock, DmaMemory& memory, uint16_t busMasterBase)
    : IdeController(ports, clock)
{
    for (int i = 0; i < 2; ++i) {
        // The secondary channel's engine registers start 8 bytes after the primary's.
        auto* engine = new BusMasterDma(ports, memory, uint16_t(busMasterBase + i * 8));
        // A channel whose engine lacks memory keeps working with PIO only.
        if (!engine->Initialize()) {
            delete engine;
            Platform::Log(String("IDE ") + ChannelName(i) + " channel: no memory for bus-master DMA; programmed I/O only");
            continue;
        }
        m_engines[i] = engine;
        m_channels[i].AttachDma(engine);
    }
}

IdeController::~IdeController()
{
    // The engines and the devices Discover created are owned here.
    for (auto* engine : m_engines)
        delete engine;
    for (auto* device : m_devices)
        delete device;
}

Vector<BlockDevice*> IdeController::Discover()
{
    // The devices are probed once; later calls return the same list.
    if (m_probed)
        return m_devices;
    m_probed = true;
    for (int index = 0; index < 2; ++index) {
        auto& channel = m_channels[index];
        channel.Initialize();
        for (int position = 0; position < 2; ++position) {
            bool slave = position == 1;
            String name = String("IDE ") + ChannelName(index) + (slave ? " slave" : " master");
            IdeIdentity identity = channel.Identify(slave);
            if (identity.Type == IdeDeviceType::Ata) {
                // Each disk keeps a reference to its channel, so the controller must outlive its
                // devices.
                m_devices.Append(new AtaDisk(channel, slave, identity.Disk, name));
            } else if (identity.Type == IdeDeviceType::Atapi) {
                // An empty drive is served too: a disc can be put in later.
                auto* drive = new AtapiDrive(channel, slave, m_clock);
                (void)drive->CheckMedium();
                m_devices.Append(drive);
            } else if (identity.Problem) {
                Platform::Log(name + ": passed over: " + identity.Problem);
            }
        }
    }
    return m_devices;
}
