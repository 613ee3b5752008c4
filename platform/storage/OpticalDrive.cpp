#include "OpticalDrive.h"
#include "../../lib/Endian.h"

namespace {

constexpr uint8_t PacketTestUnitReady = 0x00;
constexpr uint8_t PacketRequestSense = 0x03;
constexpr uint8_t PacketReadCapacity = 0x25;
constexpr uint8_t PacketRead10 = 0x28;

// Fixed-format sense data: the sense key in byte 2, the additional sense
// code in byte 12.
constexpr uint8_t SenseBytes = 18;
constexpr uint8_t SenseCurrent = 0x70;
constexpr uint8_t SenseDeferred = 0x71;
constexpr uint8_t SenseNotReady = 2;
constexpr uint8_t SenseUnitAttention = 6;
constexpr uint8_t CodeBecomingReady = 0x04;
constexpr uint8_t CodeMediumNotPresent = 0x3A;

// A drive that reports one change after another is given up on.
constexpr uint32_t MaxUnitAttentions = 4;
// A drive spins a disc up in a few seconds; it is asked again every
// ReadyPollMs until BecomingReadyMs have passed.
constexpr uint32_t BecomingReadyMs = 10000;
constexpr uint32_t ReadyPollMs = 100;
constexpr uint32_t MaxReadyPolls = BecomingReadyMs / ReadyPollMs;
// Bounds a pause when the clock does not move (interrupts off).
constexpr uint64_t PollsPerMillisecond = 2000;

Error NoDisc()
{
    return Error::WithMessage("There is no disc in the optical drive.");
}

Error DiscChanged()
{
    return Error::WithMessage("The disc in the optical drive was changed.");
}

}

// The packet; when the drive fails it, REQUEST SENSE fetches why into
// `sense` (which also ends a unit attention). `sense` stays empty after a
// failure of any other kind.
ErrorOr<void> OpticalDrive::Send(const uint8_t* packet, uint8_t* buffer, size_t length, Sense& sense)
{
    sense = {};
    bool checkCondition = false;
    auto result = Packet(packet, buffer, length, checkCondition);
    if (!result.IsError() || !checkCondition)
        return result;
    uint8_t request[12] = { PacketRequestSense, 0, 0, 0, SenseBytes };
    uint8_t data[SenseBytes] {};
    bool senseFailed = false;
    if (Packet(request, data, sizeof(data), senseFailed).IsError())
        return result;
    uint8_t format = data[0] & 0x7F;
    if (format == SenseCurrent || format == SenseDeferred) {
        sense.Key = data[2] & 0x0F;
        sense.Code = data[12];
    }
    return result;
}

// The poll bound counts only polls during which the clock stands still, so
// that a fast processor still waits the whole time while the clock runs.
void OpticalDrive::Pause(uint32_t milliseconds)
{
    uint64_t start = m_clock.Milliseconds();
    uint64_t last = start;
    uint64_t stalledLimit = uint64_t(milliseconds) * PollsPerMillisecond;
    for (uint64_t stalled = 0; stalled < stalledLimit;) {
        uint64_t now = m_clock.Milliseconds();
        if (now - start >= milliseconds)
            return;
        if (now != last) {
            last = now;
            stalled = 0;
        } else {
            ++stalled;
        }
    }
}

void OpticalDrive::MediumChanged()
{
    ++m_medium;
    m_ready = false;
}

// While the drive is known to hold a disc, TEST UNIT READY asks whether it
// still does; otherwise READ CAPACITY asks for the size of the disc in it.
ErrorOr<uint32_t> OpticalDrive::CheckMedium()
{
    uint64_t start = m_clock.Milliseconds();
    uint32_t unitAttentions = 0;
    uint32_t readyPolls = 0;
    bool emptyBefore = false;
    for (;;) {
        uint8_t packet[12] = { m_ready ? PacketTestUnitReady : PacketReadCapacity };
        uint8_t answer[8] {};
        Sense sense;
        auto result = Send(packet, answer, m_ready ? 0 : sizeof(answer), sense);
        if (!result.IsError()) {
            if (m_ready)
                return m_medium;
            uint32_t blockSize = Endian::Be32(answer + 4);
            if (blockSize != SectorBytes)
                return Error::WithMessage("The optical medium has " + String::NumberUnsigned(blockSize) + "-byte sectors.");
            m_sectorCount = uint64_t(Endian::Be32(answer)) + 1;
            m_ready = true;
            return m_medium;
        }
        if (sense.Key == SenseUnitAttention && ++unitAttentions <= MaxUnitAttentions) {
            MediumChanged();
            continue;
        }
        if (sense.Key == SenseNotReady && sense.Code == CodeMediumNotPresent) {
            if (m_ready)
                MediumChanged();
            // A drive whose tray was opened and closed may report it empty
            // once before it reports the disc now in it as a change.
            if (emptyBefore)
                return NoDisc();
            emptyBefore = true;
            continue;
        }
        if (sense.Key == SenseNotReady && sense.Code == CodeBecomingReady) {
            if (++readyPolls > MaxReadyPolls || m_clock.Milliseconds() - start >= BecomingReadyMs)
                return Error::WithMessage("The optical drive did not become ready.");
            Pause(ReadyPollMs);
            continue;
        }
        return result.ReleaseError();
    }
}

ErrorOr<void> OpticalDrive::Read(uint64_t sector, uint32_t count, uint8_t* buffer)
{
    // Until CheckMedium has read the disc's size again, the caller may be
    // asking for sectors of the disc that was taken out.
    if (!m_ready)
        return DiscChanged();
    TRY(CheckSectorRange(sector, count, m_sectorCount));
    while (count) {
        uint32_t chunk = SectorsPerRead(buffer, count);
        // The logical block address in bytes 2-5, the count in 7-8.
        uint8_t packet[12] = { PacketRead10 };
        Endian::PutBe32(packet + 2, uint32_t(sector));
        Endian::PutBe16(packet + 7, uint16_t(chunk));
        Sense sense;
        auto result = Send(packet, buffer, size_t(chunk) * SectorBytes, sense);
        if (result.IsError()) {
            if (sense.Key == SenseUnitAttention) {
                MediumChanged();
                return DiscChanged();
            }
            if (sense.Key == SenseNotReady && sense.Code == CodeMediumNotPresent) {
                MediumChanged();
                return NoDisc();
            }
            return Error::WithMessage("Optical read failed at sector " + String::NumberUnsigned(sector) + ": " + result.GetError().Message());
        }
        sector += chunk;
        count -= chunk;
        buffer += size_t(chunk) * SectorBytes;
    }
    return {};
}

ErrorOr<void> OpticalDrive::Write(uint64_t, uint32_t, const uint8_t*)
{
    return Error::WithMessage("The optical drive is read-only.");
}
