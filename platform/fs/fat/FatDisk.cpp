/*
 * Turns reads and writes of volume sectors into device calls. ReadSectors and WriteSectors both go
 * through InDeviceCalls, which scales the sector number and count by the layout's
 * DeviceSectorsPerSector. It issues at most MaxDeviceSectorsPerTransfer device sectors per call
 * and moves the buffer offset on by the bytes each call covered. ZeroClusters writes one
 * cluster-sized buffer over each listed cluster through WriteSectors.
 */
#include "FatDisk.h"
#include "../../../lib/ByteBuffer.h"

namespace {

constexpr uint32_t MaxDeviceSectorsPerTransfer = 0x8000;

}

Error FatDamaged(StringView what)
{
    return Error::WithMessage("The FAT volume is damaged: " + String(what) + ".");
}

// A volume's sectors as calls of at most MaxDeviceSectorsPerTransfer device
// sectors each; `call` gets the device sector, the count and the byte offset.
template<typename Call>
ErrorOr<void> FatDisk::InDeviceCalls(uint64_t sector, uint32_t count, Call call)
{
    // Example: 4096-byte volume sectors on a 512-byte device give DeviceSectorsPerSector 8, so
    // volume sector 10 starts at device sector 80.
    uint64_t deviceSector = sector * m_layout.DeviceSectorsPerSector;
    uint64_t remaining = uint64_t(count) * m_layout.DeviceSectorsPerSector;
    size_t deviceSectorSize = m_layout.BytesPerSector / m_layout.DeviceSectorsPerSector;
    size_t offset = 0;
    while (remaining) {
        uint32_t chunk = uint32_t(Min<uint64_t>(remaining, MaxDeviceSectorsPerTransfer));
        // A failing chunk returns at once; chunks already transferred are not undone.
        TRY(call(deviceSector, chunk, offset));
        deviceSector += chunk;
        remaining -= chunk;
        offset += chunk * deviceSectorSize;
    }
    return {};
}

ErrorOr<void> FatDisk::ReadSectors(uint64_t sector, uint32_t count, uint8_t* buffer)
{
    return InDeviceCalls(sector, count, [&](uint64_t at, uint32_t chunk, size_t offset) { return m_device.Read(at, chunk, buffer + offset); });
}

ErrorOr<void> FatDisk::WriteSectors(uint64_t sector, uint32_t count, const uint8_t* buffer)
{
    return InDeviceCalls(sector, count, [&](uint64_t at, uint32_t chunk, size_t offset) { return m_device.Write(at, chunk, buffer + offset); });
}

ErrorOr<void> FatDisk::ZeroClusters(const Vector<uint32_t>& clusters)
{
    auto zeros = TRY(ByteBuffer::Create(m_layout.ClusterSize));
    for (uint32_t cluster : clusters)
        TRY(WriteSectors(m_layout.ClusterSector(cluster), m_layout.SectorsPerCluster, zeros.Data()));
    return {};
}
