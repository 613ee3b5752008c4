/*
 * Exercises the IDE controller's bus-master DMA path against a fake primary channel. The fake
 * decodes task-file, device-control and bus-master port writes, and records every ATA command,
 * engine command byte, PRD table and DMA transfer. It moves sector data only when the engine's
 * start bit goes from clear to set. Each test builds an IdeController on the fake, lets Discover
 * find the single master disk, then reads or writes and compares the recorded traffic and bytes
 * with sectors generated by SectorData. Injected faults are one-shot, and the parameterised suite
 * checks which faults fail the request and which make the disk fall back to programmed I/O.
 */
#include "CapturedLog.h"
#include <gtest/gtest.h>
#include <deque>
#include <map>
#include <vector>

#include "FakeAtaDisk.h"
#include "FakeDmaMemory.h"
#include "platform/storage/IdeController.h"

namespace {

// Base of the channel's bus-master registers as the fake decodes them: command at +0, status at
// +2, PRD table address at +4.
constexpr uint16_t BusMasterBase = 0xC040;

// Aborted fails the next DMA command itself; the other faults act when the engine is next started,
// and Hang leaves the transfer pending with no completion.
enum class Fault { None, BusMasterError, MediumError, Aborted, Hang };

// The primary IDE channel with one LBA48 disk (master) and the channel's
// bus-master engine. DMA commands move their data when the engine is
// started, by following the PRD table through the fake memory; PIO reads
// are served through the data port. The secondary channel is empty.
class FakeDmaChannel final : public PortIo {
public:
    static constexpr uint8_t Busy = 0x80, Ready = 0x40, DataRequest = 0x08, Failed = 0x01;

    // One PRD entry as the engine read it; a count of 0 in the table is recorded as 0x10000 bytes,
    // and Last is the entry's end-of-table bit.
    struct Region {
        uint32_t Address;
        uint32_t Bytes;
        bool Last;
    };

    explicit FakeDmaChannel(FakeDmaMemory& memory)
        : m_memory(memory)
    {
    }

    uint64_t SectorCount { 1 << 20 };
    bool DmaCapable { true };
    Fault NextFault { Fault::None };
    // Holds only sectors written by DMA; every other sector is generated on demand by SectorData.
    std::map<uint64_t, std::vector<uint8_t>> Sectors;
    std::vector<uint8_t> Commands;
    std::vector<uint8_t> EngineCommands;
    std::vector<std::vector<Region>> Tables; // one per started transfer
    std::vector<std::pair<uint64_t, uint32_t>> Transfers; // LBA and count of each DMA command
    int Resets { 0 };

    // A sector never written has byte i equal to (sector * 7 + i) mod 256, so sector 10 starts 70,
    // 71, 72 and neighbouring sectors differ.
    std::vector<uint8_t> SectorData(uint64_t sector)
    {
        auto found = Sectors.find(sector);
        if (found != Sectors.end())
            return found->second;
        std::vector<uint8_t> data(512);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(sector * 7 + i);
        return data;
    }

    // The secondary channel's task file and control port read 0xFF, and status reads 0 while the
    // slave is selected, so discovery finds only the primary master.
    uint8_t In8(uint16_t port) override
    {
        if (port >= 0x170 && port <= 0x177)
            return 0xFF;
        if (port == 0x376)
            return 0xFF;
        if (port == BusMasterBase + 2)
            return m_engineStatus;
        if (port == 0x1F7 || port == 0x3F6)
            return m_taskFile.Slave() ? 0 : m_status;
        if (port == 0x1F1)
            return m_error;
        return 0;
    }

    // Data-port reads pop the words queued by IDENTIFY or a PIO read; DataRequest drops when the
    // last word is taken, and an empty queue or any other port gives 0xFFFF.
    uint16_t In16(uint16_t port) override
    {
        if (port != 0x1F0 || m_out.empty())
            return 0xFFFF;
        uint16_t word = m_out.front();
        m_out.pop_front();
        if (m_out.empty())
            m_status = Ready;
        return word;
    }

    uint32_t In32(uint16_t) override { return 0xFFFFFFFF; }

    void Out8(uint16_t port, uint8_t value) override
    {
        // The engine runs only on a 0-to-1 change of bit 0, so writing the command register again
        // with the start bit still set moves nothing.
        if (port == BusMasterBase) {
            EngineCommands.push_back(value);
            bool starting = (value & 1) && !(m_engineCommand & 1);
            m_engineCommand = value;
            if (starting)
                RunEngine();
            return;
        }
        if (port == BusMasterBase + 2) {
            // Bits 1 and 2 of bus-master status are cleared by writing 1 to them; the active bit 0
            // is left as it is.
            m_engineStatus &= uint8_t(~(value & 0x06));
            return;
        }
        if (port == 0x3F6) {
            // Bit 2 of device control is a software reset: it cancels a pending DMA command,
            // clears engine status and is counted for HangResetsTheChannel.
            if (value & 0x04) {
                ++Resets;
                m_pending = false;
                m_status = Ready;
                m_engineStatus = 0;
            }
            return;
        }
        // Only 0x1F1 to 0x1F7 reach the task file; byte writes to the data port are ignored.
        if (port < 0x1F1 || port > 0x1F7)
            return;
        uint16_t offset = port - 0x1F0;
        if (offset == 7) {
            Command(value);
            return;
        }
        m_taskFile.Write(offset, value);
    }

    void Out16(uint16_t, uint16_t) override { }

    void Out32(uint16_t port, uint32_t value) override
    {
        if (port == BusMasterBase + 4)
            m_table = value;
    }

private:
    void Fail(uint8_t error)
    {
        m_error = error;
        m_status = Ready | Failed;
    }

    void Command(uint8_t command)
    {
        // Commands to the slave are dropped unrecorded, so its status keeps reading 0 and no slave
        // is found.
        if (m_taskFile.Slave()) // no slave: nothing answers
            return;
        Commands.push_back(command);
        switch (command) {
        // IDENTIFY queues the words of an LBA48 disk of SectorCount sectors whose DMA support
        // follows DmaCapable.
        case 0xEC: {
            auto words = IdentifyWords({ SectorCount, true, DmaCapable });
            m_out.assign(words.begin(), words.end());
            m_status = Ready | DataRequest;
            return;
        }
        // PIO reads queue every requested sector up front as little-endian words, using the 28-bit
        // or 48-bit LBA and count from the task file.
        case 0x20:
        case 0x24: {
            bool ext = command == 0x24;
            uint64_t lba = m_taskFile.Lba(ext);
            for (uint32_t i = 0; i < m_taskFile.Count(ext); ++i) {
                auto data = SectorData(lba + i);
                for (size_t b = 0; b < 512; b += 2)
                    m_out.push_back(uint16_t(data[b] | data[b + 1] << 8));
            }
            m_status = Ready | DataRequest;
            return;
        }
        // DMA reads (0xC8, 0x25) and writes (0xCA, 0x35) only arm the transfer and record its LBA
        // and count; data moves later in RunEngine. An Aborted fault fails the command with error
        // 0x04 before anything is recorded.
        case 0xC8:
        case 0x25:
        case 0xCA:
        case 0x35: {
            bool ext = command == 0x25 || command == 0x35;
            if (NextFault == Fault::Aborted) {
                NextFault = Fault::None;
                Fail(0x04);
                return;
            }
            m_pending = true;
            m_write = command == 0xCA || command == 0x35;
            m_lba = m_taskFile.Lba(ext);
            m_count = m_taskFile.Count(ext);
            Transfers.emplace_back(m_lba, m_count);
            m_status = Ready | DataRequest; // as QEMU shows a DMA command in progress
            return;
        }
        // Both flush-cache commands complete at once with no data.
        case 0xE7:
        case 0xEA:
            m_status = Ready;
            return;
        // Any other command fails with error 0x04.
        default:
            Fail(0x04);
        }
    }

    void RunEngine()
    {
        // The active bit stays set until a transfer completes or a reset clears it, even when no
        // command is pending.
        m_engineStatus |= 0x01;
        if (!m_pending)
            return;
        std::vector<Region> regions;
        uint32_t address = m_table;
        // Reads at most 64 entries of 8 bytes each: a 4-byte base, a 16-bit byte count and the end
        // bit in bit 7 of the last byte. The walk stops at the end bit or at an address the fake
        // memory does not map.
        for (int i = 0; i < 64; ++i) {
            uint8_t* entry = m_memory.At(address + i * 8, 8);
            if (!entry)
                break;
            uint32_t base, bytes;
            std::memcpy(&base, entry, 4);
            bytes = entry[4] | entry[5] << 8;
            regions.push_back({ base, bytes ? bytes : 0x10000, (entry[7] & 0x80) != 0 });
            if (entry[7] & 0x80)
                break;
        }
        Tables.push_back(regions);
        // The fault is taken once. Hang records the table but keeps the command pending and the
        // engine active, so only a channel reset ends it.
        Fault fault = NextFault;
        NextFault = Fault::None;
        if (fault == Fault::Hang)
            return; // active and asking for data, for ever
        m_pending = false;
        // BusMasterError sets the engine's error and interrupt bits with a good drive status;
        // MediumError sets interrupt and fails the drive with error 0x40, which the controller
        // reports as error 64.
        if (fault == Fault::BusMasterError) {
            m_engineStatus = 0x02 | 0x04;
            m_status = Ready;
            return;
        }
        if (fault == Fault::MediumError) {
            m_engineStatus = 0x04;
            Fail(0x40);
            return;
        }
        // Move the data, region by region.
        std::vector<uint8_t> bytes;
        // A read generates all sectors first and copies them region by region, the last region
        // taking only what remains; a write appends each region's bytes and then cuts them into
        // 512-byte sectors.
        if (m_write)
            bytes.resize(0);
        else
            for (uint32_t i = 0; i < m_count; ++i) {
                auto data = SectorData(m_lba + i);
                bytes.insert(bytes.end(), data.begin(), data.end());
            }
        size_t done = 0;
        for (auto& region : regions) {
            uint8_t* memory = m_memory.At(region.Address, region.Bytes);
            // ASSERT_NE returns from this void function on failure, leaving the transfer
            // incomplete.
            ASSERT_NE(memory, nullptr);
            if (m_write)
                bytes.insert(bytes.end(), memory, memory + region.Bytes);
            else
                std::memcpy(memory, bytes.data() + done, std::min<size_t>(region.Bytes, bytes.size() - done));
            done += region.Bytes;
        }
        if (m_write) {
            for (uint32_t i = 0; i < m_count; ++i)
                Sectors[m_lba + i] = std::vector<uint8_t>(bytes.begin() + i * 512, bytes.begin() + (i + 1) * 512);
        }
        m_engineStatus = 0x04; // inactive, interrupt
        m_status = Ready;
    }

    FakeDmaMemory& m_memory;
    FakeTaskFile m_taskFile;
    uint8_t m_status { Ready };
    uint8_t m_error { 0 };
    std::deque<uint16_t> m_out;
    uint8_t m_engineCommand { 0 };
    uint8_t m_engineStatus { 0 };
    uint32_t m_table { 0 };
    // Set by a DMA command, and cleared when the engine runs it or a reset cancels it.
    bool m_pending { false };
    bool m_write { false };
    uint64_t m_lba { 0 };
    uint32_t m_count { 0 };
};

class BusMasterDmaTest : public ::testing::Test {
protected:
    BusMasterDmaTest()
        : m_channel(m_memory)
    {
    }

    // Discovery on this fake yields exactly one device, the primary master.
    BlockDevice& Disk(IdeController& controller)
    {
        auto devices = controller.Discover();
        EXPECT_EQ(devices.Size(), 1u);
        return *devices[0];
    }

    std::vector<uint8_t> Expected(uint64_t sector, uint32_t count)
    {
        std::vector<uint8_t> bytes;
        for (uint32_t i = 0; i < count; ++i) {
            auto data = m_channel.SectorData(sector + i);
            bytes.insert(bytes.end(), data.begin(), data.end());
        }
        return bytes;
    }

    // Each region must stay inside one 64 KiB page, only the final entry may carry the end bit,
    // and the sizes must add up to the transfer. For example, 1536 bytes at 0x3FFA00 end at
    // 0x3FFFFF, both in page 0x3F.
    static void ExpectWellFormed(const std::vector<FakeDmaChannel::Region>& table, size_t bytes)
    {
        size_t total = 0;
        for (size_t i = 0; i < table.size(); ++i) {
            EXPECT_EQ(table[i].Address >> 16, (table[i].Address + table[i].Bytes - 1) >> 16) << "region " << i << " crosses 64 KiB";
            EXPECT_EQ(table[i].Last, i + 1 == table.size());
            total += table[i].Bytes;
        }
        EXPECT_EQ(total, bytes);
    }

    FakeDmaMemory m_memory;
    FakeDmaChannel m_channel;
    SteppingDmaClock m_clock;
};

TEST_F(BusMasterDmaTest, ReadsARunThroughTheBounceBufferInEngineSizedCommands)
{
    IdeController controller(m_channel, m_clock, m_memory, BusMasterBase);
    auto& disk = Disk(controller);
    std::vector<uint8_t> buffer(300 * 512);

    ASSERT_FALSE(disk.Read(10, 300, buffer.data()).IsError());

    EXPECT_EQ(buffer, Expected(10, 300));
    // A buffer outside DMA memory goes through the 128 KiB bounce buffer:
    // 256 sectors, then the remaining 44, both READ DMA EXT.
    std::vector<std::pair<uint64_t, uint32_t>> transfers { { 10, 256 }, { 266, 44 } };
    EXPECT_EQ(m_channel.Transfers, transfers);
    EXPECT_EQ(std::count(m_channel.Commands.begin(), m_channel.Commands.end(), 0x25), 2);
    ASSERT_EQ(m_channel.Tables.size(), 2u);
    ExpectWellFormed(m_channel.Tables[0], 256 * 512);
    ExpectWellFormed(m_channel.Tables[1], 44 * 512);
    // Direction "to memory" is loaded before the start bit and kept with it;
    // the engine is stopped after each command.
    std::vector<uint8_t> engine { 0x08, 0x09, 0x08, 0x08, 0x09, 0x08 };
    EXPECT_EQ(m_channel.EngineCommands, engine);
}

// 600 sectors are 307200 bytes: 1536 up to the boundary, then four full 0x10000 regions, then
// 43520, so six regions in one command.
TEST_F(BusMasterDmaTest, DescribesADirectBufferAcross64KiBBoundariesInOneCommand)
{
    IdeController controller(m_channel, m_clock, m_memory, BusMasterBase);
    auto& disk = Disk(controller);
    // 600 sectors starting 1.5 KiB below a 64 KiB boundary of DMA memory.
    uint8_t* buffer = m_memory.Place(0x00400000 - 1536);

    ASSERT_FALSE(disk.Read(1000, 600, buffer).IsError());

    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 600 * 512), Expected(1000, 600));
    ASSERT_EQ(m_channel.Transfers.size(), 1u);
    ASSERT_EQ(m_channel.Tables.size(), 1u);
    auto& table = m_channel.Tables[0];
    ExpectWellFormed(table, 600 * 512);
    ASSERT_GE(table.size(), 3u);
    EXPECT_EQ(table[0].Address, 0x00400000u - 1536);
    EXPECT_EQ(table[0].Bytes, 1536u);
    EXPECT_EQ(table[1].Address, 0x00400000u);
    EXPECT_EQ(table[1].Bytes, 0x10000u);
}

TEST_F(BusMasterDmaTest, WritesByDmaThenFlushesOnce)
{
    IdeController controller(m_channel, m_clock, m_memory, BusMasterBase);
    auto& disk = Disk(controller);
    std::vector<uint8_t> data(5 * 512);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 13);

    // The data lies outside DMA memory, so a write goes through the bounce buffer before a single
    // WRITE DMA EXT.
    ASSERT_FALSE(disk.Write(77, 5, data.data()).IsError());

    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(m_channel.Sectors[77 + i], std::vector<uint8_t>(data.begin() + i * 512, data.begin() + (i + 1) * 512));
    std::vector<uint8_t> commands { 0xEC, 0x35, 0xEA };
    EXPECT_EQ(m_channel.Commands, commands);
    // The direction bit stays clear for a transfer from memory to the disk; only the start bit is
    // set and then cleared.
    std::vector<uint8_t> engine { 0x00, 0x01, 0x00 };
    EXPECT_EQ(m_channel.EngineCommands, engine);
}

struct FaultCase {
    const char* Name;
    Fault Injected;
    bool Fails;
    const char* Message; // for a failure
    // Aborted and Hang expect the read to succeed by PIO, so their Message is unused.
    bool ThenPio;        // the disk has left DMA for PIO
};

class BusMasterDmaFaultTest : public BusMasterDmaTest, public ::testing::WithParamInterface<FaultCase> { };

TEST_P(BusMasterDmaFaultTest, ErrorsFailAndADmaThatDoesNotWorkFallsBackToPio)
{
    auto& testCase = GetParam();
    CapturedLog log;
    IdeController controller(m_channel, m_clock, m_memory, BusMasterBase);
    auto& disk = Disk(controller);
    m_channel.NextFault = testCase.Injected;
    std::vector<uint8_t> buffer(8 * 512);

    auto result = disk.Read(500, 8, buffer.data());

    EXPECT_EQ(result.IsError(), testCase.Fails);
    if (testCase.Fails)
        EXPECT_EQ(result.GetError().Message(), testCase.Message);
    else
        EXPECT_EQ(buffer, Expected(500, 8));
    // Whatever the outcome, the last engine command must clear the start bit.
    EXPECT_EQ(m_channel.EngineCommands.back() & 1, 0) << "the engine is left running";

    // The next read works, by DMA again or by PIO from now on.
    m_channel.Commands.clear();
    ASSERT_FALSE(disk.Read(20, 2, buffer.data()).IsError());
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 1024), Expected(20, 2));
    // The first command of the second read shows the path taken: READ SECTORS (0x20) after falling
    // back, READ DMA EXT (0x25) otherwise.
    EXPECT_EQ(m_channel.Commands.front(), testCase.ThenPio ? 0x20 : 0x25);
    // Leaving DMA is said once, on the log.
    std::vector<std::string> lines;
    if (testCase.ThenPio)
        lines.push_back("IDE primary master: DMA does not work; programmed I/O from now on");
    EXPECT_EQ(log.Lines, lines);
}

INSTANTIATE_TEST_SUITE_P(Faults, BusMasterDmaFaultTest,
    ::testing::Values(
        FaultCase { "BusMasterError", Fault::BusMasterError, true, "Disk read failed at sector 500: the DMA transfer failed.", false },
        FaultCase { "MediumError", Fault::MediumError, true, "Disk read failed at sector 500 (error 64).", false },
        FaultCase { "Aborted", Fault::Aborted, false, "", true },
        FaultCase { "Hang", Fault::Hang, false, "", true }),
    [](const auto& info) { return std::string(info.param.Name); });

// A hung DMA read still succeeds, and exactly one reset is issued to recover the channel.
TEST_F(BusMasterDmaTest, HangResetsTheChannel)
{
    IdeController controller(m_channel, m_clock, m_memory, BusMasterBase);
    auto& disk = Disk(controller);
    m_channel.NextFault = Fault::Hang;
    std::vector<uint8_t> buffer(512);
    ASSERT_FALSE(disk.Read(3, 1, buffer.data()).IsError());
    EXPECT_EQ(m_channel.Resets, 1);
}

TEST_F(BusMasterDmaTest, PioWithoutEngineMemoryOrWithoutDiskSupport)
{
    // Setup 0 fails every DMA-memory allocation, so both channels log the lack of memory; setup 1
    // has a disk without DMA support, which falls back to PIO with nothing logged.
    for (int setup = 0; setup < 2; ++setup) {
        CapturedLog log;
        FakeDmaMemory memory;
        FakeDmaChannel channel(memory);
        memory.FailAllocations = setup == 0;
        channel.DmaCapable = setup == 1 ? false : true;
        IdeController controller(channel, m_clock, memory, BusMasterBase);
        auto devices = controller.Discover();
        ASSERT_EQ(devices.Size(), 1u);
        std::vector<uint8_t> buffer(3 * 512);
        ASSERT_FALSE(devices[0]->Read(40, 3, buffer.data()).IsError());
        // Only IDENTIFY and one READ SECTORS, with no DMA transfer recorded.
        std::vector<uint8_t> commands { 0xEC, 0x20 };
        EXPECT_EQ(channel.Commands, commands) << "setup " << setup;
        EXPECT_TRUE(channel.Transfers.empty());
        std::vector<std::string> lines;
        if (setup == 0) {
            for (const char* channelName : { "primary", "secondary" })
                lines.push_back(std::string("IDE ") + channelName + " channel: no memory for bus-master DMA; programmed I/O only");
        }
        EXPECT_EQ(log.Lines, lines) << "setup " << setup;
    }
}

}
