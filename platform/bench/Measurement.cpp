/*
 * Wraps the disk and keyboard services for the measurement build, and times raw disk transfers.
 * Install swaps the services' disk provider and key source for wrappers. Each TimedDevice that
 * TimedDisks hands out adds its call and its PIT milliseconds to the shared s_diskCalls. TimedKeys
 * clears those counts when Enter is read and writes them to the serial port when the shell next
 * asks for a key. RunDiskRounds works on a provider directly and writes one report line per round.
 */
#ifdef TARROWIN_BENCH
#include "Measurement.h"
#include "../x86/Pit.h"
#include "../x86/Serial.h"
#include "../../lib/ByteBuffer.h"

namespace {

// The measurement build counts the disk calls the shell makes, and the PIT
// milliseconds spent in them, in calls of 2048 sectors and more and in the
// others; the counts are written out when a command has ended, so that
// writing them costs the command nothing.
struct DiskCallCounts {
    // Every Read and Write on a wrapped device counts here, whatever its size and whether or not
    // it failed.
    uint32_t Calls { 0 };
    uint64_t LargeMs { 0 };
    uint64_t SmallMs { 0 };
};
DiskCallCounts s_diskCalls;

class TimedDevice final : public BlockDevice {
public:
    explicit TimedDevice(BlockDevice& device)
        : m_device(device)
    {
    }
    uint32_t SectorSize() const override { return m_device.SectorSize(); }
    uint64_t SectorCount() const override { return m_device.SectorCount(); }
    bool IsOptical() const override { return m_device.IsOptical(); }
    ErrorOr<uint32_t> CheckMedium() override { return m_device.CheckMedium(); }
    // The call is timed even when it fails, and its result is passed back unchanged.
    ErrorOr<void> Read(uint64_t sector, uint32_t count, uint8_t* buffer) override
    {
        uint64_t start = Pit::Milliseconds();
        auto result = m_device.Read(sector, count, buffer);
        Count(count, start);
        return result;
    }
    ErrorOr<void> Write(uint64_t sector, uint32_t count, const uint8_t* buffer) override
    {
        uint64_t start = Pit::Milliseconds();
        auto result = m_device.Write(sector, count, buffer);
        Count(count, start);
        return result;
    }

private:
    // A call of 2048 sectors or more adds its time to LargeMs, and any smaller call adds to
    // SmallMs. For example, a 4096-sector read that takes 30 ms adds 30 to LargeMs, while a
    // 1-sector read of 0 ms raises only Calls.
    static void Count(uint32_t count, uint64_t start)
    {
        uint64_t spent = Pit::Milliseconds() - start;
        ++s_diskCalls.Calls;
        (count >= 2048 ? s_diskCalls.LargeMs : s_diskCalls.SmallMs) += spent;
    }

    BlockDevice& m_device;
};

class TimedDisks final : public DiskProvider {
public:
    explicit TimedDisks(DiskProvider& disks)
        : m_disks(disks)
    {
    }
    // Each device the wrapped provider returns is put inside a new TimedDevice, in the same order.
    Vector<BlockDevice*> Discover() override
    {
        Vector<BlockDevice*> devices;
        for (auto* device : m_disks.Discover())
            devices.Append(new TimedDevice(*device));
        return devices;
    }

private:
    DiskProvider& m_disks;
};

// Marks on the serial port when Enter reaches the shell and when the shell
// next waits for a key: the time between is the command's.
class TimedKeys final : public KeySource {
public:
    explicit TimedKeys(KeySource& keys)
        : m_keys(keys)
    {
    }
    Key ReadKey() override
    {
        // The first key read after an Enter writes the report. If Enter came at ms=1000 and the
        // shell asks again at ms=1250, the command took 250 ms, and the disk counts gathered in
        // between belong to it.
        if (m_afterEnter) {
            uint64_t now = Pit::Milliseconds();
            Serial::Write(("bench: waiting ms=" + String::NumberUnsigned(now) + " calls=" + String::NumberUnsigned(s_diskCalls.Calls)
                + " large-ms=" + String::NumberUnsigned(s_diskCalls.LargeMs) + " small-ms=" + String::NumberUnsigned(s_diskCalls.SmallMs) + "\n")
                    .Characters());
            m_afterEnter = false;
        }
        Key key = m_keys.ReadKey();
        if (key.Code == KeyCode::Enter) {
            Serial::Write(("bench: enter ms=" + String::NumberUnsigned(Pit::Milliseconds()) + "\n").Characters());
            // The counts restart here, so the next waiting line covers only this command.
            s_diskCalls = {};
            m_afterEnter = true;
        }
        return key;
    }

private:
    KeySource& m_keys;
    bool m_afterEnter { false };
};

}

namespace Measurement {

void RunDiskRounds(DiskProvider& disks)
{
    // 65536 sectors of 512 bytes make 32 MiB, starting at sector 2048. A disk therefore needs at
    // least 67584 sectors, which is the 33 MiB the failure line names.
    constexpr uint32_t Sectors = 65536;
    constexpr uint64_t FirstSector = 2048;
    BlockDevice* disk = nullptr;
    for (auto* device : disks.Discover()) {
        // The first device in discovery order that is not optical, has 512-byte sectors and is
        // large enough is used.
        if (!device->IsOptical() && device->SectorSize() == 512 && device->SectorCount() >= FirstSector + Sectors) {
            disk = device;
            break;
        }
    }
    if (!disk) {
        Serial::Write("bench: failed: no disk of 33 MiB\n");
        return;
    }
    for (int round = 0; round < 3; ++round) {
        uint64_t start = Pit::Milliseconds();
        // The buffer is made anew each round, and the time its creation takes is reported as
        // zero-fill-ms.
        auto buffer = ByteBuffer::Create(size_t(Sectors) * 512);
        uint64_t zeroMs = Pit::Milliseconds() - start;
        if (buffer.IsError()) {
            Serial::Write("bench: failed: no memory\n");
            return;
        }
        // Marks the start for an observer that times the lines as they come.
        Serial::Write("bench: round\n");
        start = Pit::Milliseconds();
        auto read = disk->Read(FirstSector, Sectors, buffer.Value().Data());
        uint64_t readMs = Pit::Milliseconds() - start;
        start = Pit::Milliseconds();
        // The write is skipped when the read failed. The read's error is then carried into
        // `written`, so the report still shows it.
        auto written = read.IsError() ? ErrorOr<void>(read.ReleaseError()) : disk->Write(FirstSector, Sectors, buffer.Value().Data());
        uint64_t writeMs = Pit::Milliseconds() - start;
        String report = "bench: raw-read-ms=" + String::NumberUnsigned(readMs) + " raw-write-ms=" + String::NumberUnsigned(writeMs)
            + " zero-fill-ms=" + String::NumberUnsigned(zeroMs) + " bytes=" + String::NumberUnsigned(uint64_t(Sectors) * 512);
        if (written.IsError())
            report += " failed: " + written.GetError().Message();
        Serial::Write((report + "\n").Characters());
    }
}

void Install(PlatformServices& services)
{
    // The wrappers are function-level statics, built on the first call only. They stay bound to
    // the disk provider and key source the services held at that time, and any later call reuses
    // them.
    static TimedDisks disks(*services.Disks);
    services.Disks = &disks;
    static TimedKeys keys(*services.Keys);
    services.Keys = &keys;
}

}
#endif
