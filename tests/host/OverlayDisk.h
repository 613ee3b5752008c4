#pragma once
// A disk in memory over an image that it never changes: reads see the
// image (and zeros past its end, up to the disk's size), writes go to an
// overlay of changed sectors, so that a run costs no copy of the image and
// what a run wrote can be looked at alone. The power-cut test cuts the
// writes after a number of sectors; the fuzzer bounds the overlay's size.
#include "platform/BlockDevice.h"
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>

class OverlayDisk final : public BlockDevice {
public:
    static constexpr uint32_t SectorBytes = 512;
    using Sector = std::array<uint8_t, SectorBytes>;
    using Overlay = std::map<uint64_t, Sector>;

    OverlayDisk(const uint8_t* image, size_t imageBytes, uint64_t sectorCount)
        : m_image(image)
        , m_imageBytes(imageBytes)
        , m_sectorCount(sectorCount)
    {
    }

    uint32_t SectorSize() const override { return SectorBytes; }
    uint64_t SectorCount() const override { return m_sectorCount; }

    ErrorOr<void> Read(uint64_t sector, uint32_t count, uint8_t* buffer) override
    {
        if (sector > m_sectorCount || count > m_sectorCount - sector)
            return Error::WithMessage("Disk read error.");
        for (uint32_t i = 0; i < count; ++i, buffer += SectorBytes) {
            auto written = Written.find(sector + i);
            if (written != Written.end()) {
                std::memcpy(buffer, written->second.data(), SectorBytes);
                continue;
            }
            uint64_t offset = (sector + i) * SectorBytes;
            size_t available = offset < m_imageBytes ? size_t(std::min<uint64_t>(SectorBytes, m_imageBytes - offset)) : 0;
            if (available)
                std::memcpy(buffer, m_image + offset, available);
            std::memset(buffer + available, 0, SectorBytes - available);
        }
        return {};
    }

    // Sector by sector, as a disk does: a transfer cut in its middle leaves
    // its first sectors written.
    ErrorOr<void> Write(uint64_t sector, uint32_t count, const uint8_t* buffer) override
    {
        if (sector > m_sectorCount || count > m_sectorCount - sector)
            return Error::WithMessage("Disk write error.");
        for (uint32_t i = 0; i < count; ++i, buffer += SectorBytes) {
            if (SectorsWritten >= WriteLimit || (Written.size() >= MaxOverlaid && !Written.count(sector + i)))
                return Error::WithMessage("Disk write error.");
            std::memcpy(Written[sector + i].data(), buffer, SectorBytes);
            ++SectorsWritten;
        }
        return {};
    }

    // The disk takes this many sectors and fails every write after them,
    // as a machine that lost power there.
    uint64_t WriteLimit { UINT64_MAX };
    // Writes that would overlay more sectors than this fail.
    size_t MaxOverlaid { SIZE_MAX };
    Overlay Written;
    uint64_t SectorsWritten { 0 };

private:
    const uint8_t* m_image;
    size_t m_imageBytes;
    uint64_t m_sectorCount;
};
