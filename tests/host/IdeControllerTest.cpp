/*
 * Tests IdeController's discovery and sector transfers against a fake bus that answers port I/O
 * without hardware. FakeIdePorts maps the primary and secondary register ranges and control ports
 * onto two FakeChannel objects. Each channel holds a task file, a status byte per device, a queue
 * of outgoing data words and a buffer of incoming bytes, and finishes each command at once. A test
 * fills in FakeDevice entries, calls Discover and then the devices' Read, Write and CheckMedium,
 * and checks the data, the logged commands and packets, the captured log lines and how far the
 * SteppingClock moved. Because that clock advances on every read, any wait loop in the driver
 * ends, and the clock's count bounds how long it waited.
 */
#include "CapturedLog.h"
#include <gtest/gtest.h>
#include <array>
#include <deque>
#include <functional>
#include <string>
#include <map>
#include <vector>

#include "FakeAtaDisk.h"
#include "FakeAtapiSense.h"
#include "platform/storage/IdeController.h"

namespace {

// A clock that moves one millisecond each time it is read, so that every
// bounded wait in the driver ends however the fake answers.
class SteppingClock : public MonotonicClock {
public:
    // Tests read Now before and after a call to measure how many clock readings, and so how many
    // milliseconds, the driver spent.
    uint64_t Now { 0 };
    // Post-increment: the first reading is 0 and each later one is one higher.
    uint64_t Milliseconds() override { return Now++; }
};

// StuckBusy makes ReadStatus return Busy and makes Command ignore every command, so the device
// never answers.
enum class Kind { Absent, Ata, Atapi, StuckBusy };

// Tests build it as { Type, SectorCount, Lba48 }; the remaining fields keep their defaults unless
// set afterwards.
struct FakeDevice {
    Kind Type { Kind::Absent };
    // For ATAPI devices READ CAPACITY reports SectorCount - 1 as the last block, so tests change
    // this field to simulate a different disc.
    uint64_t SectorCount { 0 };
    bool Lba48 { false };
    FakeAtapiSense Medium; // ATAPI only
    // Keyed by sector number; writes store 512 bytes per sector, and SectorData fills in zeros of
    // 512 or 2048 bytes for missing keys.
    std::map<uint64_t, std::vector<uint8_t>> Sectors; // unwritten sectors read as zeros
    // Passed to IdentifyBytes, and SET MULTIPLE MODE aborts any size larger than it, so 0 makes
    // every block size fail.
    uint8_t MaxMultiple { 0 }; // the largest READ/WRITE MULTIPLE block; 0: none
    bool RefusesMultiple { false }; // SET MULTIPLE MODE is aborted whatever the size
};

// The register file of one IDE channel with up to two devices behind it,
// answering the commands the driver sends: IDENTIFY, IDENTIFY PACKET, READ
// and WRITE SECTORS (EXT), SET MULTIPLE MODE, READ and WRITE MULTIPLE (EXT),
// FLUSH CACHE (EXT) and the ATAPI packets TEST UNIT READY, READ CAPACITY,
// REQUEST SENSE and READ (10). Unlike a real bus, every command completes at
// once.
class FakeChannel {
public:
    // Bit values of the status register as the driver reads them.
    static constexpr uint8_t Busy = 0x80, Ready = 0x40, DataRequest = 0x08, Failed = 0x01;

    // Index 0 is the master and 1 the slave, picked by the task file's Slave().
    std::array<FakeDevice, 2> Devices;
    // What the status register reads with no device behind it: 0xFF on a
    // floating bus, 0 on QEMU.
    uint8_t EmptyStatus { 0xFF };
    // Every byte written to offset 7 is recorded, even for absent or stuck devices, so tests can
    // compare whole command sequences.
    std::vector<uint8_t> Commands;
    // Holds the first byte of every 12-byte packet, REQUEST SENSE included.
    std::vector<uint8_t> Packets; // the operation code of each

    bool HasDevices() const { return Devices[0].Type != Kind::Absent || Devices[1].Type != Kind::Absent; }
    FakeDevice& Selected() { return Devices[m_taskFile.Slave()]; }

    // Serves both offset 7 and the control port. When one device of the pair exists, the empty
    // position reads 0, neither busy nor ready; only a channel with no devices shows EmptyStatus.
    uint8_t ReadStatus()
    {
        if (Selected().Type == Kind::Absent)
            return HasDevices() ? 0 : EmptyStatus;
        if (Selected().Type == Kind::StuckBusy)
            return Busy;
        return m_status[m_taskFile.Slave()];
    }

    // Error, LBA mid and LBA high come from the channel's own fields, because IDENTIFY writes the
    // packet signature and Provide writes ATAPI byte counts into them; every other offset reads
    // the task file.
    uint8_t Read8(uint16_t offset)
    {
        switch (offset) {
        case 1: return m_error;
        case 4: return m_lbaMid;
        case 5: return m_lbaHigh;
        case 7: return ReadStatus();
        default: return m_taskFile.Current(offset);
        }
    }

    // Offsets 4 and 5 are also copied into m_lbaMid and m_lbaHigh, so the driver reads back its
    // own value until a command replaces it.
    void Write8(uint16_t offset, uint8_t value)
    {
        if (offset == 7) {
            Command(value);
            return;
        }
        m_taskFile.Write(offset, value);
        if (offset == 4)
            m_lbaMid = value;
        if (offset == 5)
            m_lbaHigh = value;
    }

    // A drained queue reads 0xFFFF. Taking the last word calls NextChunk, which queues the next
    // block or sets status to Ready when nothing is left.
    uint16_t ReadData()
    {
        if (m_out.empty())
            return 0xFFFF;
        uint16_t word = m_out.front();
        m_out.pop_front();
        if (m_out.empty())
            NextChunk();
        return word;
    }

    // Words arrive low byte first. Twelve bytes complete a pending packet; during a write, each
    // 512 bytes become one stored sector, whatever the multiple block size, and DataRequest stays
    // set until the last sector.
    void WriteData(uint16_t word)
    {
        m_in.push_back(uint8_t(word));
        m_in.push_back(uint8_t(word >> 8));
        if (m_expectingPacket && m_in.size() == 12) {
            m_expectingPacket = false;
            RunPacket();
        } else if (m_writing && m_in.size() == 512) {
            Selected().Sectors[m_sector++] = m_in;
            m_in.clear();
            if (--m_remaining == 0) {
                m_writing = false;
                m_status[m_taskFile.Slave()] = Ready;
            }
        }
    }

private:
    void Finish(uint8_t status) { m_status[m_taskFile.Slave()] = status; }
    // Error register 0x04 with Failed set in status is the single failure every unsupported or
    // refused command gets.
    void Abort()
    {
        m_error = 0x04;
        Finish(Ready | Failed);
    }
    // An ATAPI packet failed: the sense key in the error register's upper
    // half.
    void CheckCondition(uint8_t senseKey)
    {
        // For example, sense key 6 sets the error register to 0x60.
        m_error = uint8_t(senseKey << 4);
        Finish(Ready | Failed);
    }

    // Packs bytes into little-endian words and pads an odd final byte with zero. For ATAPI the
    // piece's length goes into LBA mid/high: 2048 bytes sets mid 0x00 and high 0x08.
    void Provide(const std::vector<uint8_t>& bytes)
    {
        for (size_t i = 0; i < bytes.size(); i += 2)
            m_out.push_back(uint16_t(bytes[i] | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0)));
        if (Selected().Type == Kind::Atapi) { // the byte count of this piece
            m_lbaMid = uint8_t(bytes.size());
            m_lbaHigh = uint8_t(bytes.size() >> 8);
        }
        Finish(Ready | DataRequest);
    }

    std::vector<uint8_t> SectorData(uint64_t sector, size_t size)
    {
        auto& sectors = Selected().Sectors;
        auto found = sectors.find(sector);
        return found == sectors.end() ? std::vector<uint8_t>(size) : found->second;
    }

    // Gathers up to m_block sectors per data request. For example, 21 sectors with a block of 8
    // come as 8, 8 and 5, and after the last word of the last block status becomes Ready.
    void NextChunk()
    {
        if (m_remaining == 0) {
            Finish(Ready);
            return;
        }
        std::vector<uint8_t> block;
        for (uint32_t i = 0; i < m_block && m_remaining; ++i) {
            --m_remaining;
            auto sector = SectorData(m_sector++, Selected().Type == Kind::Atapi ? 2048 : 512);
            block.insert(block.end(), sector.begin(), sector.end());
        }
        Provide(block);
    }

    // Commands to absent or stuck devices are logged but change no state, so a stuck device keeps
    // reading Busy. Everything else starts with empty queues and a cleared error.
    void Command(uint8_t command)
    {
        Commands.push_back(command);
        FakeDevice& device = Selected();
        if (device.Type == Kind::Absent || device.Type == Kind::StuckBusy)
            return;
        m_out.clear();
        m_in.clear();
        m_error = 0;
        bool ata = device.Type == Kind::Ata;
        switch (command) {
        // A packet device aborts IDENTIFY and leaves signature 0x14/0xEB in LBA mid/high; the
        // driver sends IDENTIFY PACKET only after seeing this.
        case 0xEC: // IDENTIFY
            if (!ata) {
                m_lbaMid = 0x14;
                m_lbaHigh = 0xEB;
                Abort();
                return;
            }
            Provide(IdentifyBytes({ device.SectorCount, device.Lba48, false, device.MaxMultiple }));
            return;
        case 0xA1: // IDENTIFY PACKET
            if (ata)
                return Abort();
            // Filler bytes: the tests check only that a device was detected, not the reply's
            // contents.
            Provide(std::vector<uint8_t>(512, 0x11));
            return;
        case 0x20:
        case 0x24:
        case 0xC4:
        case 0x29:
        case 0x30:
        case 0x34:
        case 0xC5:
        case 0x39: {
            // 0x24 and 0x34 are the EXT forms of 0x20 and 0x30, 0xC4/0xC5 the multiple forms, and
            // 0x29/0x39 both at once.
            bool ext = command == 0x24 || command == 0x29 || command == 0x34 || command == 0x39;
            bool multiple = command == 0xC4 || command == 0x29 || command == 0xC5 || command == 0x39;
            // Multiple transfers abort until SET MULTIPLE MODE has succeeded on this device.
            if (!ata || (multiple && m_multiple[m_taskFile.Slave()] == 0))
                return Abort();
            m_sector = m_taskFile.Lba(ext);
            m_remaining = m_taskFile.Count(ext);
            m_block = multiple ? m_multiple[m_taskFile.Slave()] : 1;
            // A write waits for the driver's data with DataRequest set; a read queues its first
            // block immediately.
            if (command == 0x30 || command == 0x34 || command == 0xC5 || command == 0x39) {
                m_writing = true;
                Finish(Ready | DataRequest);
            } else {
                NextChunk();
            }
            return;
        }
        case 0xC6: { // SET MULTIPLE MODE
            uint32_t size = m_taskFile.Current(FakeTaskFile::SectorCount);
            // The size comes from the sector count register and must be a power of two from 1 to
            // MaxMultiple. For example, 12 & 11 = 8 is nonzero, so 12 is aborted.
            if (!ata || device.RefusesMultiple || size == 0 || size > device.MaxMultiple || (size & (size - 1)))
                return Abort();
            m_multiple[m_taskFile.Slave()] = size;
            Finish(Ready);
            return;
        }
        // 0xE7 and 0xEA, the flushes the tests expect after each write command, succeed at once.
        case 0xE7:
        case 0xEA:
            Finish(Ready);
            return;
        case 0xA0: // PACKET
            if (ata)
                return Abort();
            // The driver's next six data words make up the packet, which WriteData then hands to
            // RunPacket.
            m_expectingPacket = true;
            Finish(Ready | DataRequest);
            return;
        default:
            Abort();
        }
    }

    // REQUEST SENSE is answered before Medium.Check so it can fetch a pending condition. Any other
    // packet fails with the key Check returns until the condition is cleared.
    void RunPacket()
    {
        std::vector<uint8_t> packet = m_in;
        m_in.clear();
        FakeDevice& device = Selected();
        Packets.push_back(packet[0]);
        if (packet[0] == 0x03) { // REQUEST SENSE
            Provide(device.Medium.RequestSense());
            return;
        }
        if (uint8_t key = device.Medium.Check())
            return CheckCondition(key);
        if (packet[0] == 0x00) { // TEST UNIT READY
            Finish(Ready);
            return;
        }
        if (packet[0] == 0x25) { // READ CAPACITY
            // Big-endian last block then block length 0x800. For example, 300 sectors gives last
            // block 299, bytes 00 00 01 2B.
            uint32_t last = uint32_t(device.SectorCount - 1);
            Provide({ uint8_t(last >> 24), uint8_t(last >> 16), uint8_t(last >> 8), uint8_t(last), 0, 0, 8, 0 });
            return;
        }
        if (packet[0] == 0x28) { // READ (10)
            // The READ (10) block address is big-endian in bytes 2 to 5, and the count in bytes 7
            // and 8.
            m_sector = uint32_t(packet[2]) << 24 | packet[3] << 16 | packet[4] << 8 | packet[5];
            m_remaining = packet[7] << 8 | packet[8];
            NextChunk();
            return;
        }
        Abort();
    }

    FakeTaskFile m_taskFile;
    uint8_t m_lbaMid { 0 };
    uint8_t m_lbaHigh { 0 };
    uint8_t m_error { 0 };
    // Both devices start Ready, so the first status read on a present device shows it idle.
    uint8_t m_status[2] { Ready, Ready };
    std::deque<uint16_t> m_out;
    std::vector<uint8_t> m_in;
    bool m_expectingPacket { false };
    bool m_writing { false };
    uint64_t m_sector { 0 };
    uint32_t m_remaining { 0 };
    uint32_t m_block { 1 }; // sectors per data request of the running read
    uint32_t m_multiple[2] { 0, 0 }; // block size set by SET MULTIPLE MODE
};

// Accesses counts the 8- and 16-bit accesses. Tests use it to bound the cost of discovery and to
// check that a second Discover touches nothing. 32-bit accesses are ignored.
class FakeIdePorts : public PortIo {
public:
    FakeChannel Primary;
    FakeChannel Secondary;
    size_t Accesses { 0 };

    uint8_t In8(uint16_t port) override
    {
        ++Accesses;
        if (auto [channel, offset] = Find(port); channel)
            return offset == Control ? channel->ReadStatus() : channel->Read8(offset);
        // Ports outside both channels read as all ones.
        return 0xFF;
    }
    uint16_t In16(uint16_t port) override
    {
        ++Accesses;
        auto [channel, offset] = Find(port);
        return channel && offset == 0 ? channel->ReadData() : 0xFFFF;
    }
    uint32_t In32(uint16_t) override { return 0xFFFFFFFF; }
    void Out8(uint16_t port, uint8_t value) override
    {
        ++Accesses;
        if (auto [channel, offset] = Find(port); channel && offset != Control)
            channel->Write8(offset, value);
    }
    void Out16(uint16_t port, uint16_t value) override
    {
        ++Accesses;
        if (auto [channel, offset] = Find(port); channel && offset == 0)
            channel->WriteData(value);
    }
    void Out32(uint16_t, uint32_t) override { }

private:
    // A value outside the register offsets 0 to 7, so it cannot clash with a real offset.
    static constexpr uint16_t Control = 0xFFFF;

    std::pair<FakeChannel*, uint16_t> Find(uint16_t port)
    {
        if (port >= 0x1F0 && port <= 0x1F7)
            return { &Primary, uint16_t(port - 0x1F0) };
        if (port >= 0x170 && port <= 0x177)
            return { &Secondary, uint16_t(port - 0x170) };
        if (port == 0x3F6)
            return { &Primary, Control };
        if (port == 0x376)
            return { &Secondary, Control };
        return { nullptr, 0 };
    }
};

// Members are built in declaration order, so ports and clock exist before the controller that
// takes them.
class IdeControllerTest : public ::testing::Test {
protected:
    CapturedLog log;
    FakeIdePorts ports;
    SteppingClock clock;
    IdeController controller { ports, clock };
};

// Byte i is seed + 7i modulo 256, so different seeds give different sectors.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(seed + i * 7);
    return bytes;
}

TEST_F(IdeControllerTest, NoDevicesAreFoundAtOnce)
{
    // Covers both readings of an empty bus: a floating bus returns 0xFF, and 0 is the value
    // described for QEMU.
    for (uint8_t emptyStatus : { uint8_t(0xFF), uint8_t(0x00) }) {
        SCOPED_TRACE(emptyStatus);
        FakeIdePorts empty;
        empty.Primary.EmptyStatus = empty.Secondary.EmptyStatus = emptyStatus;
        SteppingClock emptyClock;
        IdeController probe(empty, emptyClock);

        EXPECT_TRUE(probe.Discover().IsEmpty());
        EXPECT_LT(emptyClock.Now, 10u);
        EXPECT_LT(empty.Accesses, 200u);
    }
    EXPECT_TRUE(log.Lines.empty()) << "an empty position is no news";
}

TEST_F(IdeControllerTest, AbsentSlaveBesideAMasterIsPassedOverAtOnce)
{
    // The absent slave reads status 0 because the channel has a device; the test checks it is
    // passed over in under 20 clock readings and without a log line.
    ports.Primary.Devices[0] = { Kind::Ata, 2048 };

    auto devices = controller.Discover();

    ASSERT_EQ(devices.Size(), 1u);
    EXPECT_LT(clock.Now, 20u);
    EXPECT_TRUE(log.Lines.empty());
}

TEST_F(IdeControllerTest, SignaturesDecideBetweenDiskAndOpticalDrive)
{
    ports.Primary.Devices[0] = { Kind::Atapi, 300 };
    ports.Primary.Devices[1] = { Kind::Ata, 4096 };
    // 2^28 + 100 sectors is beyond LBA28, so the full count requires the LBA48 flag.
    ports.Secondary.Devices[1] = { Kind::Ata, (1ull << 28) + 100, true };

    auto devices = controller.Discover();

    // Devices come back in port order: primary master, primary slave, secondary slave.
    ASSERT_EQ(devices.Size(), 3u);
    EXPECT_TRUE(devices[0]->IsOptical());
    EXPECT_EQ(devices[0]->SectorSize(), 2048u);
    EXPECT_EQ(devices[0]->SectorCount(), 300u);
    EXPECT_FALSE(devices[1]->IsOptical());
    EXPECT_EQ(devices[1]->SectorSize(), 512u);
    EXPECT_EQ(devices[1]->SectorCount(), 4096u);
    EXPECT_EQ(devices[2]->SectorCount(), (1ull << 28) + 100);
    // The packet device was asked with IDENTIFY first, then IDENTIFY PACKET.
    EXPECT_EQ(ports.Primary.Commands[0], 0xEC);
    EXPECT_EQ(ports.Primary.Commands[1], 0xA1);
}

// An empty drive is a device all the same, so that a disc put in later is
// read.
TEST_F(IdeControllerTest, AnEmptyDriveSaysSoAndReadsADiscPutInLater)
{
    // A drive with no medium and 0 sectors is still expected to be listed.
    auto& drive = ports.Secondary.Devices[0] = { Kind::Atapi, 0 };
    drive.Medium.HasMedium = false;
    auto devices = controller.Discover();
    ASSERT_EQ(devices.Size(), 1u);
    ASSERT_TRUE(devices[0]->IsOptical());
    std::vector<uint8_t> buffer(2048);

    auto empty = devices[0]->CheckMedium();
    ASSERT_TRUE(empty.IsError());
    EXPECT_EQ(std::string(empty.GetError().Message().Characters()), "There is no disc in the optical drive.");
    EXPECT_TRUE(devices[0]->Read(16, 1, buffer.data()).IsError());

    drive.SectorCount = 40;
    drive.Sectors[16] = Pattern(2048, 5);
    drive.Medium.Insert();
    auto medium = devices[0]->CheckMedium();
    ASSERT_FALSE(medium.IsError()) << medium.GetError().Message().Characters();
    EXPECT_EQ(devices[0]->SectorCount(), 40u);
    ASSERT_FALSE(devices[0]->Read(16, 1, buffer.data()).IsError());
    EXPECT_EQ(buffer, Pattern(2048, 5));
}

// A disc taken out and another put in, as QEMU's eject and
// blockdev-change-medium do it: the drive reports the open tray, then the
// change, and fails every packet until REQUEST SENSE fetches the change.
TEST_F(IdeControllerTest, AChangedDiscIsCountedAndReadAfresh)
{
    auto& drive = ports.Secondary.Devices[1] = { Kind::Atapi, 100 };
    drive.Sectors[16] = Pattern(2048, 1);
    auto devices = controller.Discover();
    ASSERT_EQ(devices.Size(), 1u);
    auto& cd = *devices[0];
    auto first = cd.CheckMedium();
    ASSERT_FALSE(first.IsError());
    auto same = cd.CheckMedium();
    ASSERT_FALSE(same.IsError());
    EXPECT_EQ(same.Value(), first.Value());

    drive.Medium.Eject();
    drive.SectorCount = 300;
    drive.Sectors[16] = Pattern(2048, 2);
    drive.Medium.Insert();
    ports.Secondary.Packets.clear();
    auto second = cd.CheckMedium();

    ASSERT_FALSE(second.IsError()) << second.GetError().Message().Characters();
    EXPECT_NE(second.Value(), first.Value());
    EXPECT_EQ(cd.SectorCount(), 300u);
    std::vector<uint8_t> buffer(2048);
    ASSERT_FALSE(cd.Read(16, 1, buffer.data()).IsError());
    EXPECT_EQ(buffer, Pattern(2048, 2));
    // TEST UNIT READY finds the open tray, READ CAPACITY the change; each
    // failure is followed by REQUEST SENSE.
    std::vector<uint8_t> packets { 0x00, 0x03, 0x25, 0x03, 0x25, 0x28 };
    EXPECT_EQ(ports.Secondary.Packets, packets);

    drive.Medium.Eject();
    auto gone = cd.CheckMedium();
    ASSERT_TRUE(gone.IsError());
    EXPECT_EQ(std::string(gone.GetError().Message().Characters()), "There is no disc in the optical drive.");
}

TEST_F(IdeControllerTest, PassingStatesOfTheDriveAreWaitedOutForABoundedTime)
{
    struct Case {
        const char* name;
        std::function<void(FakeAtapiSense&)> apply;
        const char* failure; // nullptr: the disc is ready
    };
    // 2^30 becoming-ready packets far exceed the 15000-reading bound, so the driver must give up
    // with an error.
    const Case cases[] = {
        { "reset", [](auto& medium) { medium.RaiseUnitAttention(FakeAtapiSense::ResetOccurred); }, nullptr },
        { "spinning up", [](auto& medium) { medium.BecomingReadyPackets = 20; }, nullptr },
        { "never ready", [](auto& medium) { medium.BecomingReadyPackets = 1 << 30; }, "The optical drive did not become ready." },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        FakeIdePorts drivePorts;
        auto& drive = drivePorts.Primary.Devices[0] = { Kind::Atapi, 64 };
        SteppingClock driveClock;
        IdeController probe(drivePorts, driveClock);
        auto devices = probe.Discover();
        ASSERT_EQ(devices.Size(), 1u);
        test.apply(drive.Medium);
        uint64_t start = driveClock.Now;

        auto medium = devices[0]->CheckMedium();

        ASSERT_EQ(medium.IsError(), test.failure != nullptr);
        if (test.failure)
            EXPECT_EQ(std::string(medium.GetError().Message().Characters()), test.failure);
        EXPECT_LT(driveClock.Now - start, 15000u);
    }
}

TEST_F(IdeControllerTest, AReadThatMeetsAChangeFailsUntilTheDiscIsCheckedAgain)
{
    auto& drive = ports.Primary.Devices[0] = { Kind::Atapi, 64 };
    auto devices = controller.Discover();
    ASSERT_EQ(devices.Size(), 1u);
    auto& cd = *devices[0];
    auto first = cd.CheckMedium();
    ASSERT_FALSE(first.IsError());
    std::vector<uint8_t> buffer(2048);

    // A unit attention that persists: both reads fail, which shows Read does not clear it; only
    // the next CheckMedium does, and it returns a new value.
    drive.Medium.RaiseUnitAttention(FakeAtapiSense::MediumChanged);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto read = cd.Read(16, 1, buffer.data());
        ASSERT_TRUE(read.IsError());
        EXPECT_EQ(std::string(read.GetError().Message().Characters()), "The disc in the optical drive was changed.");
    }

    auto second = cd.CheckMedium();
    ASSERT_FALSE(second.IsError());
    EXPECT_NE(second.Value(), first.Value());
    EXPECT_FALSE(cd.Read(16, 1, buffer.data()).IsError());
}

TEST_F(IdeControllerTest, DeviceThatStaysBusyCostsABoundedWait)
{
    // The stuck primary master must not stop discovery of the secondary disk, and it must cost
    // fewer than 3000 clock readings and leave one log line.
    ports.Primary.Devices[0] = { Kind::StuckBusy };
    ports.Secondary.Devices[0] = { Kind::Ata, 64 };

    auto devices = controller.Discover();

    ASSERT_EQ(devices.Size(), 1u);
    EXPECT_EQ(devices[0]->SectorCount(), 64u);
    EXPECT_LT(clock.Now, 3000u);
    EXPECT_EQ(log.Lines, std::vector<std::string> { "IDE primary master: passed over: the device stays busy" });
}

TEST_F(IdeControllerTest, DiscoverProbesOnlyOnce)
{
    ports.Primary.Devices[0] = { Kind::Ata, 64 };
    auto first = controller.Discover();
    size_t accesses = ports.Accesses;

    auto second = controller.Discover();

    EXPECT_EQ(ports.Accesses, accesses);
    ASSERT_EQ(second.Size(), 1u);
    // The second call returns the same device object, not a new probe.
    EXPECT_EQ(second[0], first[0]);
}

TEST_F(IdeControllerTest, DiskSectorsWrittenAreReadBack)
{
    struct Case {
        const char* name;
        uint64_t sector;
        uint32_t count;
        uint8_t maxMultiple; // what IDENTIFY offers
        bool refusesMultiple;
        std::vector<uint8_t> commands; // after IDENTIFY
    };
    // Commands listed after IDENTIFY. SET MULTIPLE MODE (0xC6) comes first, at the first transfer
    // rather than at discovery, and every write command is followed by a flush, 0xE7 or 0xEA for
    // LBA48.
    const Case cases[] = {
        { "first sector, LBA28", 0, 1, 0, false, { 0x30, 0xE7, 0x20 } },
        { "run longer than one command", 250, 300, 0, false, { 0x30, 0xE7, 0x30, 0xE7, 0x20, 0x20 } },
        { "above 128 GiB, LBA48", (1ull << 28) + 5, 3, 0, false, { 0x34, 0xEA, 0x24 } },
        // Blocks of 16 sectors a data request; the last block is short.
        { "blocks of 16", 250, 300, 16, false, { 0xC6, 0xC5, 0xE7, 0xC5, 0xE7, 0xC4, 0xC4 } },
        { "blocks of 16, LBA48", (1ull << 28) + 5, 40, 16, false, { 0xC6, 0x39, 0xEA, 0x29 } },
        // 12 is no block size: the largest power of two below it is.
        { "blocks of 8 when 12 is offered", 7, 21, 12, false, { 0xC6, 0xC5, 0xE7, 0xC4 } },
        { "block size refused", 7, 21, 16, true, { 0xC6, 0x30, 0xE7, 0x20 } },
    };
    // A fresh bus per case keeps the multiple-mode setting and the command log from carrying over
    // between cases.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        FakeIdePorts disk;
        // The disk is large enough and LBA48-capable for every case, including the ones starting
        // past 2^28.
        disk.Primary.Devices[0] = { Kind::Ata, (1ull << 28) + 100, true };
        disk.Primary.Devices[0].MaxMultiple = test.maxMultiple;
        disk.Primary.Devices[0].RefusesMultiple = test.refusesMultiple;
        SteppingClock diskClock;
        IdeController probe(disk, diskClock);
        auto devices = probe.Discover();
        ASSERT_EQ(devices.Size(), 1u);
        // Cleared so that only the commands of the write and the read are compared.
        disk.Primary.Commands.clear();

        // The seed is the low byte of the start sector.
        auto data = Pattern(size_t(test.count) * 512, uint8_t(test.sector));
        ASSERT_FALSE(devices[0]->Write(test.sector, test.count, data.data()).IsError());
        std::vector<uint8_t> back(data.size());
        ASSERT_FALSE(devices[0]->Read(test.sector, test.count, back.data()).IsError());

        EXPECT_EQ(back, data);
        EXPECT_EQ(disk.Primary.Commands, test.commands);
    }
}

TEST_F(IdeControllerTest, OpticalSectorsAreRead)
{
    ports.Secondary.Devices[0] = { Kind::Atapi, 100 };
    for (uint64_t sector = 16; sector < 20; ++sector)
        ports.Secondary.Devices[0].Sectors[sector] = Pattern(2048, uint8_t(sector));
    auto devices = controller.Discover();
    ASSERT_EQ(devices.Size(), 1u);

    std::vector<uint8_t> buffer(4 * 2048);
    ASSERT_FALSE(devices[0]->Read(16, 4, buffer.data()).IsError());

    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + i * 2048, buffer.begin() + (i + 1) * 2048), Pattern(2048, uint8_t(16 + i)));
    auto write = devices[0]->Write(16, 1, buffer.data());
    ASSERT_TRUE(write.IsError());
    EXPECT_EQ(write.GetError().Message(), "The optical drive is read-only.");
}

TEST_F(IdeControllerTest, TransfersPastTheEndFailWithoutTouchingTheDisk)
{
    ports.Primary.Devices[0] = { Kind::Ata, 64 };
    auto devices = controller.Discover();
    ASSERT_EQ(devices.Size(), 1u);
    ports.Primary.Commands.clear();
    std::vector<uint8_t> buffer(2 * 512);

    // 63 + 2 runs past the 64-sector disk, so the error names sector 64, the first one beyond the
    // end. A write starting at 64 fails too, and neither sends a command.
    auto read = devices[0]->Read(63, 2, buffer.data());
    auto write = devices[0]->Write(64, 1, buffer.data());

    ASSERT_TRUE(read.IsError());
    EXPECT_EQ(read.GetError().Message(), "Sector 64 lies beyond the end of the disk.");
    EXPECT_TRUE(write.IsError());
    EXPECT_TRUE(ports.Primary.Commands.empty());
}

TEST_F(IdeControllerTest, DiskThatStopsAnsweringGivesAnError)
{
    ports.Primary.Devices[0] = { Kind::Ata, 64 };
    auto devices = controller.Discover();
    ASSERT_EQ(devices.Size(), 1u);
    // Switched after discovery, so the read finds the status stuck at Busy and must return its
    // timeout error.
    ports.Primary.Devices[0].Type = Kind::StuckBusy;
    std::vector<uint8_t> buffer(512);

    auto read = devices[0]->Read(0, 1, buffer.data());

    ASSERT_TRUE(read.IsError());
    EXPECT_EQ(read.GetError().Message(), "Disk read failed at sector 0: the disk did not answer.");
}

}
