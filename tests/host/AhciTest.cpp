/*
 * Tests AhciController against FakeHba, a register window that answers like an AHCI controller.
 * When PxCI bit 0 is written on a started port, FakeHba runs the command at once: it reads the
 * command header, table and PRD regions out of FakeDmaMemory and writes back the data or an error.
 * Each command lands in Issued with its decoded FIS, regions and ATAPI packet, so tests check both
 * the data that arrives and the exact commands sent. NextFault spoils a single command to test
 * recovery; other flags model BIOS handoff, a disc being changed and DMA allocations failing.
 */
#include "CapturedLog.h"
#include <gtest/gtest.h>
#include <array>
#include <map>
#include <vector>

#include "FakeAtaDisk.h"
#include "FakeAtapiSense.h"
#include "FakeDmaMemory.h"
#include "lib/Endian.h"
#include "platform/storage/Ahci.h"

namespace {

// Linkless reports DET 1 in PxSSTS: something is present but the link never came up.
enum class PortDevice { None, Linkless, Ata, Atapi };
// Hang leaves the command outstanding; StuckBusy also keeps BSY set in PxTFD until a link reset;
// TaskFileError fails the command with error 0x40.
enum class PortFault { None, TaskFileError, Hang, StuckBusy };

// Sectors holds what was written; a sector not in it reads as a pattern of its number (see
// SectorData).
struct FakeSataDevice {
    PortDevice Type { PortDevice::None };
    uint64_t SectorCount { 4096 };
    uint32_t OpticalBlocks { 64 };
    FakeAtapiSense Medium;
    std::map<uint64_t, std::vector<uint8_t>> Sectors;
};

// Lba comes from the FIS's six LBA bytes and Count from its two count bytes; each entry in Regions
// is one PRD entry.
struct IssuedCommand {
    uint8_t Command;
    uint64_t Lba;
    uint32_t Count;
    uint8_t Device;
    uint16_t Flags;
    std::vector<std::pair<uint32_t, uint32_t>> Regions; // address, bytes
    std::vector<uint8_t> Packet;
};

// An AHCI controller in memory: the host control registers, 32 ports and
// the devices behind them. A command issued through PxCI is run at once by
// following the command list, the command table and its regions through
// the fake DMA memory, as the hardware would; faults can be injected.
class FakeHba final : public RegisterWindow {
public:
    // PxTFD status with neither BSY (0x80) nor DRQ (0x08) set, meaning idle.
    static constexpr uint32_t Ready = 0x50;

    explicit FakeHba(FakeDmaMemory& memory)
        : m_memory(memory)
    {
    }

    std::array<FakeSataDevice, 32> Devices;
    uint32_t Implemented { 0 };
    // Handoff makes CAP2 report BIOS/OS handoff. BiosOwned is the BOS bit, and BiosReleases
    // decides whether setting OOS clears it.
    bool Handoff { true };
    bool BiosOwned { true };
    bool BiosReleases { true };
    PortFault NextFault { PortFault::None };
    std::vector<IssuedCommand> Issued;
    uint32_t Global { 0 };
    uint32_t HandoffControl { 0 };
    // Per port: Starts counts PxCMD.ST going from 0 to 1, and LinkResets counts PxSCTL writes with
    // DET = 1.
    int Starts[32] {};
    int LinkResets[32] {};
    bool Stuck[32] {}; // busy until a link reset

    struct Port {
        uint32_t Registers[32] {};
    };
    std::array<Port, 32> Ports;

    // A stored port register, addressed by its byte offset within the port's 0x80-byte block.
    uint32_t& PortRegister(uint32_t port, uint32_t offset) { return Ports[port].Registers[offset / 4]; }

    uint32_t Read32(uint32_t offset) override
    {
        switch (offset) {
        // CAP: the low five bits hold the port count minus one, giving 32 ports.
        case 0x00: return 0x40000000u | 31;
        case 0x04: return Global;
        case 0x0C: return Implemented;
        case 0x24: return Handoff ? 1 : 0;
        // BOHC: BOS while the BIOS owns the controller, BB (bit 4) while it refuses to let go,
        // OR-ed with the OOS bit last written.
        case 0x28: return HandoffControl | (BiosOwned ? 1 : 0) | (BiosOwned && !BiosReleases ? 0x10 : 0);
        }
        if (offset < 0x100)
            return 0;
        // Port n's registers start at 0x100 + n * 0x80; for example, offset 0x228 is port 2's
        // PxSSTS.
        uint32_t port = (offset - 0x100) / 0x80, reg = (offset - 0x100) % 0x80;
        auto& device = Devices[port];
        if (reg == 0x28)
            return device.Type == PortDevice::None ? 0 : device.Type == PortDevice::Linkless ? 0x1 : 0x113;
        if (reg == 0x24)
            return device.Type == PortDevice::Atapi ? 0xEB140101 : device.Type == PortDevice::Ata ? 0x101 : 0xFFFFFFFF;
        if (reg == 0x20)
            return Stuck[port] ? 0x80 : PortRegister(port, 0x20) ? PortRegister(port, 0x20) : Ready;
        return PortRegister(port, reg);
    }

    void Write32(uint32_t offset, uint32_t value) override
    {
        if (offset == 0x04) {
            // Only AE (bit 31), IE (bit 1) and HR (bit 0) are kept.
            Global = value & 0x80000003u;
            return;
        }
        if (offset == 0x28) {
            // Setting OOS frees the controller at once, but only when the BIOS is willing.
            HandoffControl = value & 0x02;
            if ((value & 0x02) && BiosReleases)
                BiosOwned = false;
            return;
        }
        if (offset < 0x100)
            return;
        uint32_t port = (offset - 0x100) / 0x80, reg = (offset - 0x100) % 0x80;
        uint32_t& r = PortRegister(port, reg);
        switch (reg) {
        case 0x10: // PxIS, write 1 to clear
        case 0x30: // PxSERR
            r &= ~value;
            return;
        case 0x18: { // PxCMD: the running bits follow the enables
            bool starting = (value & 1) && !(r & 1);
            // Keeps ST, SUD, POD and FRE. CR (bit 15) and FR (bit 14) mirror ST and FRE
            // immediately, so they never lag behind the enables.
            r = (value & 0x17) | ((value & 1) ? 1u << 15 : 0) | ((value & 0x10) ? 1u << 14 : 0);
            // Stopping the port drops any outstanding command and the task-file state; this is how
            // a port restart recovers from Hang, StuckBusy or a failed command.
            if (!(value & 1)) {
                PortRegister(port, 0x38) = 0;
                PortRegister(port, 0x20) = 0;
            }
            if (starting)
                ++Starts[port];
            return;
        }
        case 0x2C: // PxSCTL: DET = 1 holds the link in reset
            r = value;
            // Only the DET = 1 write ends StuckBusy; a later write of DET 0 to finish the reset is
            // simply stored.
            if ((value & 0x0F) == 1) {
                Stuck[port] = false;
                ++LinkResets[port];
            }
            return;
        case 0x38:
            // Only slot 0 is ever run, and only while ST is set; a command issued on a stopped
            // port is stored but never run.
            r |= value;
            if ((PortRegister(port, 0x18) & 1) && (value & 1))
                Run(port);
            return;
        default:
            r = value;
        }
    }

private:
    // A written sector comes back as stored, whatever its size. Otherwise byte i of sector s is s
    // * 3 + i mod 256; for example, byte 3 of sector 7 is 24.
    std::vector<uint8_t> SectorData(FakeSataDevice& device, uint64_t sector, uint32_t size)
    {
        auto found = device.Sectors.find(sector);
        if (found != device.Sectors.end())
            return found->second;
        std::vector<uint8_t> data(size);
        for (size_t i = 0; i < size; ++i)
            data[i] = uint8_t(sector * 3 + i);
        return data;
    }

    // A task-file error: the error register in bits 15:8 (for a packet,
    // the sense key in its upper half).
    void Fail(uint32_t port, uint8_t error = 0x40)
    {
        // Sets TFES in PxIS, and ERR (bit 0) with DRDY in PxTFD. PxCI stays set, so the controller
        // sees a failure rather than a completion.
        PortRegister(port, 0x10) |= 1u << 30;
        PortRegister(port, 0x20) = uint32_t(error) << 8 | 0x41;
    }

    void Run(uint32_t port)
    {
        auto& device = Devices[port];
        // The header for slot 0 lies at PxCLB. An ASSERT in a void function only returns, so a bad
        // layout fails the test and the command is neither recorded nor run.
        uint8_t* header = m_memory.At(PortRegister(port, 0x00), 32);
        ASSERT_NE(header, nullptr) << "the command list is not in DMA memory";
        ASSERT_EQ(PortRegister(port, 0x00) % 1024, 0u);
        // The layout as the AHCI specification draws it, read by offset.
        uint16_t flags = Endian::Le16(header);
        uint16_t regionCount = Endian::Le16(header + 2);
        // Header fields: flags at 0 (CFL in bits 4:0, A 0x20, W 0x40), PRDTL at 2, PRDBC at 4
        // (written back at the end), and the command table address at 8, which must be 128-byte
        // aligned.
        uint32_t tableAddress = Endian::Le32(header + 8);
        ASSERT_EQ(tableAddress % 128, 0u);
        uint8_t* table = m_memory.At(tableAddress, 0x80 + regionCount * 16);
        ASSERT_NE(table, nullptr);
        // An H2D register FIS (type 0x27) with the C bit set, which marks a command rather than a
        // control update.
        ASSERT_EQ(table[0], 0x27);
        ASSERT_EQ(table[1] & 0x80, 0x80);

        IssuedCommand command;
        command.Command = table[2];
        // The LBA sits in bytes 4 to 6 and 8 to 10 of the FIS; byte 7, the device register, lies
        // in between.
        command.Lba = uint64_t(table[4]) | uint64_t(table[5]) << 8 | uint64_t(table[6]) << 16 | uint64_t(table[8]) << 24
            | uint64_t(table[9]) << 32 | uint64_t(table[10]) << 40;
        command.Count = Endian::Le16(table + 12);
        command.Device = table[7];
        command.Flags = flags;
        for (uint32_t i = 0; i < regionCount; ++i) {
            uint8_t* entry = table + 0x80 + i * 16;
            // A PRD byte count is stored minus one in the low 22 bits, so 0x13FF means 5120 bytes.
            command.Regions.emplace_back(Endian::Le32(entry), (Endian::Le32(entry + 12) & 0x3FFFFF) + 1);
        }
        // With the ATAPI bit set, the 12-byte SCSI packet is taken from the table's ACMD area at
        // 0x40.
        if (flags & 0x20)
            command.Packet.assign(table + 0x40, table + 0x4C);
        Issued.push_back(command);

        // A fault spoils only the next command, and that command is recorded before failing, so
        // tests still see what was sent.
        PortFault fault = NextFault;
        NextFault = PortFault::None;
        if (fault == PortFault::Hang)
            return;
        if (fault == PortFault::StuckBusy) {
            Stuck[port] = true;
            return;
        }
        if (fault == PortFault::TaskFileError)
            return Fail(port);

        std::vector<uint8_t> in; // to memory
        bool toDevice = false;
        switch (command.Command) {
        case 0xEC: {
            in = IdentifyBytes({ device.SectorCount, true, true });
            break;
        }
        case 0x25:
            // READ DMA EXT: a count of 0 means 65536 sectors.
            for (uint32_t i = 0; i < (command.Count ? command.Count : 65536); ++i) {
                auto data = SectorData(device, command.Lba + i, 512);
                in.insert(in.end(), data.begin(), data.end());
            }
            break;
        case 0x35:
            toDevice = true;
            break;
        case 0xEA:
            break;
        case 0xA0: {
            auto& packet = command.Packet;
            // REQUEST SENSE is answered even while a check condition is pending. Any other packet
            // first fails with the sense key in the upper half of the error register; for example,
            // key 2 becomes 0x20.
            if (packet[0] == 0x03) {
                in = device.Medium.RequestSense();
                break;
            }
            if (uint8_t key = device.Medium.Check())
                return Fail(port, uint8_t(key << 4));
            if (packet[0] == 0x25) {
                // READ CAPACITY: the last block's number and the 2048-byte block length, both
                // big-endian, so 64 blocks report 63.
                uint32_t last = device.OpticalBlocks - 1;
                in = { uint8_t(last >> 24), uint8_t(last >> 16), uint8_t(last >> 8), uint8_t(last), 0, 0, 8, 0 };
            } else if (packet[0] == 0x28) {
                // READ(10): a big-endian LBA in bytes 2 to 5 and a block count in bytes 7 and 8.
                uint32_t lba = uint32_t(packet[2]) << 24 | packet[3] << 16 | packet[4] << 8 | packet[5];
                uint32_t count = packet[7] << 8 | packet[8];
                for (uint32_t i = 0; i < count; ++i) {
                    auto data = SectorData(device, lba + i, 2048);
                    in.insert(in.end(), data.begin(), data.end());
                }
            }
            break;
        }
        default:
            return Fail(port);
        }

        std::vector<uint8_t> out;
        size_t moved = 0;
        // Data is spread over the regions in order. Each region still advances moved, so the PRDBC
        // written back is the bytes actually filled, not the regions' total.
        for (auto& [address, bytes] : command.Regions) {
            uint8_t* memory = m_memory.At(address, bytes);
            ASSERT_NE(memory, nullptr) << "a region outside DMA memory";
            if (toDevice) {
                out.insert(out.end(), memory, memory + bytes);
            } else if (moved < in.size()) {
                std::memcpy(memory, in.data() + moved, std::min<size_t>(bytes, in.size() - moved));
            }
            moved += bytes;
        }
        if (toDevice) {
            // Written data is cut into 512-byte sectors starting at the command's LBA.
            for (uint32_t i = 0; i * 512 < out.size(); ++i)
                device.Sectors[command.Lba + i] = std::vector<uint8_t>(out.begin() + i * 512, out.begin() + (i + 1) * 512);
        }
        uint32_t done = uint32_t(toDevice ? out.size() : std::min(moved, in.size()));
        Endian::PutLe32(header + 4, done);
        // Completion: PxCI bit 0 clears and PxTFD reads idle again.
        PortRegister(port, 0x38) &= ~1u;
        PortRegister(port, 0x20) = Ready;
    }

    FakeDmaMemory& m_memory;
};

class AhciTest : public ::testing::Test {
protected:
    AhciTest()
        : m_hba(m_memory)
    {
    }

    Vector<BlockDevice*> Discover(AhciController& controller) { return controller.Discover(); }

    // Byte i is i * 31 + seed mod 256, so different seeds give different contents.
    std::vector<uint8_t> Pattern(size_t bytes, uint8_t seed)
    {
        std::vector<uint8_t> data(bytes);
        for (size_t i = 0; i < bytes; ++i)
            data[i] = uint8_t(i * 31 + seed);
        return data;
    }

    FakeDmaMemory m_memory;
    FakeHba m_hba;
    SteppingDmaClock m_clock;
};

TEST_F(AhciTest, TakesTheControllerAndServesThePortsWithDevicesInOrder)
{
    m_hba.Implemented = 0x0F;
    m_hba.Devices[0].Type = PortDevice::Ata;
    m_hba.Devices[0].SectorCount = 123456;
    m_hba.Devices[1].Type = PortDevice::Linkless;
    m_hba.Devices[2].Type = PortDevice::Atapi;
    m_hba.Devices[3].Type = PortDevice::Ata;
    m_hba.Devices[5].Type = PortDevice::Ata; // not implemented: never looked at
    AhciController controller(m_hba, m_memory, m_clock);

    auto devices = controller.Discover();

    // Port 1 has no link and port 5 is outside PI, so the three devices are ports 0, 2 and 3 in
    // port order; devices[1] is the ATAPI drive on port 2, with 64 blocks of 2048 bytes.
    ASSERT_EQ(devices.Size(), 3u);
    EXPECT_EQ(devices[0]->SectorCount(), 123456u);
    EXPECT_EQ(devices[0]->SectorSize(), 512u);
    EXPECT_TRUE(devices[1]->IsOptical());
    EXPECT_EQ(devices[1]->SectorSize(), 2048u);
    EXPECT_EQ(devices[1]->SectorCount(), 64u);
    EXPECT_FALSE(devices[2]->IsOptical());
    EXPECT_EQ(m_hba.Global & 0x80000000u, 0x80000000u) << "AHCI mode";
    EXPECT_EQ(m_hba.Global & 0x2u, 0u) << "interrupts stay off";
    EXPECT_FALSE(m_hba.BiosOwned);
    for (uint32_t port : { 0u, 2u, 3u }) {
        // PxCLB must be 1024-byte aligned and PxFB 256-byte aligned, and each port gets its own
        // command list.
        EXPECT_EQ(m_hba.PortRegister(port, 0x00) % 1024, 0u);
        EXPECT_EQ(m_hba.PortRegister(port, 0x08) % 256, 0u);
        EXPECT_EQ(m_hba.PortRegister(port, 0x18) & 0x11, 0x11u) << "started, receiving FISes";
    }
    EXPECT_NE(m_hba.PortRegister(0, 0x00), m_hba.PortRegister(3, 0x00));
    // A port without a link is never started.
    EXPECT_EQ(m_hba.Starts[1], 0);
    EXPECT_EQ(m_hba.Starts[5], 0);
    // Later calls return the same devices without touching the hardware.
    auto issued = m_hba.Issued.size();
    EXPECT_EQ(controller.Discover().Size(), 3u);
    EXPECT_EQ(m_hba.Issued.size(), issued);
}

TEST_F(AhciTest, WritesAndReadsBackThroughTheCommandList)
{
    m_hba.Implemented = 0x1;
    m_hba.Devices[0].Type = PortDevice::Ata;
    AhciController controller(m_hba, m_memory, m_clock);
    auto devices = controller.Discover();
    ASSERT_EQ(devices.Size(), 1u);
    auto& disk = *devices[0];
    auto data = Pattern(20 * 512, 7);
    // Discovery's commands are cleared, so Issued ends up holding just the write, its flush and
    // the read.
    m_hba.Issued.clear();

    ASSERT_FALSE(disk.Write(100, 20, data.data()).IsError());
    // Into a buffer in DMA memory, which the controller reaches directly.
    uint8_t* buffer = m_memory.Place(0x00600000);
    ASSERT_FALSE(disk.Read(100, 20, buffer).IsError());

    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + data.size()), data);
    ASSERT_EQ(m_hba.Issued.size(), 3u);
    auto& write = m_hba.Issued[0];
    EXPECT_EQ(write.Command, 0x35);
    EXPECT_EQ(write.Lba, 100u);
    EXPECT_EQ(write.Count, 20u);
    // Device 0x40 selects LBA mode.
    EXPECT_EQ(write.Device, 0x40);
    EXPECT_EQ(write.Flags & 0x1F, 5) << "a five-dword command FIS";
    EXPECT_EQ(write.Flags & 0x40, 0x40) << "the write bit";
    // The write is followed by FLUSH CACHE EXT before the read is issued.
    EXPECT_EQ(m_hba.Issued[1].Command, 0xEA);
    auto& read = m_hba.Issued[2];
    EXPECT_EQ(read.Command, 0x25);
    EXPECT_EQ(read.Flags & 0x40, 0);
    // The DMA buffer goes straight to the controller as one region covering all 10240 bytes.
    std::vector<std::pair<uint32_t, uint32_t>> regions { { 0x00600000u, 20u * 512 } };
    EXPECT_EQ(read.Regions, regions);
}

TEST_F(AhciTest, SplitsLongRunsIntoCommandsOfAtMost8192Sectors)
{
    m_hba.Implemented = 0x1;
    m_hba.Devices[0].Type = PortDevice::Ata;
    m_hba.Devices[0].SectorCount = 1 << 20;
    AhciController controller(m_hba, m_memory, m_clock);
    auto devices = controller.Discover();
    ASSERT_EQ(devices.Size(), 1u);
    uint8_t* buffer = m_memory.Place(0x00200000);
    m_hba.Issued.clear();

    // 10000 sectors exceed the per-command limit: 8192 go first, and the remaining 1808 follow
    // from LBA 8242.
    ASSERT_FALSE(devices[0]->Read(50, 10000, buffer).IsError());

    ASSERT_EQ(m_hba.Issued.size(), 2u);
    EXPECT_EQ(m_hba.Issued[0].Count, 8192u);
    EXPECT_EQ(m_hba.Issued[1].Lba, 50u + 8192);
    EXPECT_EQ(m_hba.Issued[1].Count, 10000u - 8192);
    // Sector 10049, the last one read, must appear at the buffer's end with its pattern byte,
    // which shows both commands filled the right places.
    EXPECT_EQ(buffer[9999 * 512 + 5], uint8_t((50 + 9999) * 3 + 5));
}

struct AhciFaultCase {
    const char* Name;
    PortFault Fault;
    const char* Message;
};

class AhciFaultTest : public AhciTest, public ::testing::WithParamInterface<AhciFaultCase> { };

TEST_P(AhciFaultTest, AFailedCommandIsAFailureAndThePortWorksAfterwards)
{
    m_hba.Implemented = 0x1;
    m_hba.Devices[0].Type = PortDevice::Ata;
    AhciController controller(m_hba, m_memory, m_clock);
    auto devices = controller.Discover();
    ASSERT_EQ(devices.Size(), 1u);
    std::vector<uint8_t> buffer(4 * 512);
    int startsBefore = m_hba.Starts[0];
    m_hba.NextFault = GetParam().Fault;

    auto result = devices[0]->Read(100, 4, buffer.data());

    ASSERT_TRUE(result.IsError());
    EXPECT_EQ(result.GetError().Message(), GetParam().Message);
    // Recovery restarts the port once, which also clears a hung command, and resets the link only
    // when BSY stays set. The one-sector read that follows must then return sector 7's data.
    EXPECT_EQ(m_hba.Starts[0], startsBefore + 1) << "the port is restarted";
    EXPECT_EQ(m_hba.LinkResets[0], GetParam().Fault == PortFault::StuckBusy ? 1 : 0) << "a link reset only for a busy device";
    ASSERT_FALSE(devices[0]->Read(7, 1, buffer.data()).IsError());
    EXPECT_EQ(buffer[3], uint8_t(7 * 3 + 3));
}

// TaskFileError reports Fail's default 0x40 as error 64; a hung device and a busy one end in the
// same timeout message.
INSTANTIATE_TEST_SUITE_P(Faults, AhciFaultTest,
    ::testing::Values(
        AhciFaultCase { "TaskFileError", PortFault::TaskFileError, "Disk read failed at sector 100: error 64." },
        AhciFaultCase { "Hang", PortFault::Hang, "Disk read failed at sector 100: the device did not answer." },
        AhciFaultCase { "StuckBusy", PortFault::StuckBusy, "Disk read failed at sector 100: the device did not answer." }),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(AhciTest, AFirmwareThatKeepsTheControllerOnlyDelaysTheStart)
{
    m_hba.Implemented = 0x1;
    m_hba.Devices[0].Type = PortDevice::Ata;
    // The BIOS sets BB and never drops BOS; discovery must still go ahead after asking for
    // ownership.
    m_hba.BiosReleases = false;
    AhciController controller(m_hba, m_memory, m_clock);
    EXPECT_EQ(controller.Discover().Size(), 1u);
    EXPECT_EQ(m_hba.HandoffControl & 0x2, 0x2u);
}

TEST_F(AhciTest, OpticalDriveReadsBlocksAndRefusesWrites)
{
    m_hba.Implemented = 0x4;
    m_hba.Devices[2].Type = PortDevice::Atapi;
    m_hba.Devices[2].Medium.RaiseUnitAttention(FakeAtapiSense::MediumChanged); // the disc was just put in
    AhciController controller(m_hba, m_memory, m_clock);
    auto devices = controller.Discover();
    ASSERT_EQ(devices.Size(), 1u);
    auto& drive = *devices[0];
    std::vector<uint8_t> buffer(2 * 2048);

    // The unit attention pending since discovery must not make this read fail.
    ASSERT_FALSE(drive.Read(16, 2, buffer.data()).IsError());
    // Byte 9 of block 17, the second block read, must be 17 * 3 + 9.
    EXPECT_EQ(buffer[2048 + 9], uint8_t(17 * 3 + 9));
    auto& read = m_hba.Issued.back();
    EXPECT_EQ(read.Command, 0xA0);
    EXPECT_EQ(read.Flags & 0x20, 0x20) << "the ATAPI bit";
    // READ(10) with LBA 16 in bytes 2 to 5 and a count of 2 in bytes 7 and 8.
    std::vector<uint8_t> packet { 0x28, 0, 0, 0, 0, 16, 0, 0, 2, 0, 0, 0 };
    EXPECT_EQ(read.Packet, packet);

    auto write = drive.Write(0, 1, buffer.data());
    ASSERT_TRUE(write.IsError());
    EXPECT_EQ(write.GetError().Message(), "The optical drive is read-only.");
    // Blocks 63 and 64 of a 64-block disc: the second lies past the end.
    EXPECT_TRUE(drive.Read(63, 2, buffer.data()).IsError()) << "past the end of the medium";
}

// The drive's errors come as the task file's error register (32: not
// ready, 96: unit attention); REQUEST SENSE tells why and ends them.
TEST_F(AhciTest, AnEmptyDriveTakesADiscAndTheDiscIsChanged)
{
    m_hba.Implemented = 0x1;
    auto& drive = m_hba.Devices[0];
    drive.Type = PortDevice::Atapi;
    drive.Medium.HasMedium = false;
    AhciController controller(m_hba, m_memory, m_clock);
    auto devices = controller.Discover();
    ASSERT_EQ(devices.Size(), 1u);
    auto& cd = *devices[0];
    // With no disc the drive reports not ready, which CheckMedium turns into its own message.
    auto empty = cd.CheckMedium();
    ASSERT_TRUE(empty.IsError());
    EXPECT_EQ(std::string(empty.GetError().Message().Characters()), "There is no disc in the optical drive.");

    drive.OpticalBlocks = 40;
    drive.Sectors[16] = Pattern(2048, 1);
    drive.Medium.Insert();
    auto first = cd.CheckMedium();
    ASSERT_FALSE(first.IsError()) << first.GetError().Message().Characters();
    EXPECT_EQ(cd.SectorCount(), 40u);
    std::vector<uint8_t> buffer(2048);
    ASSERT_FALSE(cd.Read(16, 1, buffer.data()).IsError());
    EXPECT_EQ(buffer, Pattern(2048, 1));

    drive.Medium.Eject();
    drive.OpticalBlocks = 90;
    drive.Sectors[16] = Pattern(2048, 2);
    drive.Medium.Insert();
    m_hba.Issued.clear();
    auto second = cd.CheckMedium();
    ASSERT_FALSE(second.IsError()) << second.GetError().Message().Characters();
    // CheckMedium's value changes with the new disc, and the capacity is read again.
    EXPECT_NE(second.Value(), first.Value());
    EXPECT_EQ(cd.SectorCount(), 90u);
    ASSERT_FALSE(cd.Read(16, 1, buffer.data()).IsError());
    EXPECT_EQ(buffer, Pattern(2048, 2));
    std::vector<uint8_t> packets;
    // at(0) throws for a command without a packet, so every command after the clear must be an
    // ATAPI one.
    for (auto& command : m_hba.Issued)
        packets.push_back(command.Packet.at(0));
    // TEST UNIT READY, REQUEST SENSE, READ CAPACITY, REQUEST SENSE, READ CAPACITY, then the
    // READ(10) of sector 16.
    std::vector<uint8_t> expected { 0x00, 0x03, 0x25, 0x03, 0x25, 0x28 };
    EXPECT_EQ(packets, expected);
}

TEST_F(AhciTest, NoMemoryForThePortMeansNoDevice)
{
    m_hba.Implemented = 0x1;
    m_hba.Devices[0].Type = PortDevice::Ata;
    // Every DMA allocation fails, so the port never gets a command list: no command is issued, and
    // the port is logged and passed over.
    m_memory.FailAllocations = true;
    CapturedLog log;
    AhciController controller(m_hba, m_memory, m_clock);
    EXPECT_TRUE(controller.Discover().IsEmpty());
    EXPECT_TRUE(m_hba.Issued.empty());
    EXPECT_EQ(log.Lines, std::vector<std::string> { "SATA port 0: passed over: There is no memory for the SATA port 0." });
}

}
