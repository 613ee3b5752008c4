#pragma once
// The host's disks: disk image files read and written with POSIX I/O, and a
// disk provider that lists them in the order they were added.
#include "../BlockDevice.h"
#include "../Services.h"
#include <memory>
#include <string>
#include <vector>

class ImageFileDevice final : public BlockDevice {
public:
    // Fails when the file cannot be opened for reading and writing.
    static ErrorOr<std::unique_ptr<ImageFileDevice>> Open(const std::string& path, uint32_t sectorSize = 512, bool optical = false);
    ~ImageFileDevice() override;

    uint32_t SectorSize() const override { return m_sectorSize; }
    uint64_t SectorCount() const override { return m_sectorCount; }
    bool IsOptical() const override { return m_optical; }
    ErrorOr<void> Read(uint64_t sector, uint32_t count, uint8_t* buffer) override;
    ErrorOr<void> Write(uint64_t sector, uint32_t count, const uint8_t* buffer) override;

    const std::string& Path() const { return m_path; }

private:
    ImageFileDevice(int descriptor, std::string path, uint32_t sectorSize, uint64_t sectorCount, bool optical);

    int m_descriptor;
    std::string m_path;
    uint32_t m_sectorSize;
    uint64_t m_sectorCount;
    bool m_optical;
};

class ImageDiskProvider final : public DiskProvider {
public:
    void Add(std::unique_ptr<BlockDevice> disk) { m_disks.push_back(std::move(disk)); }
    // Opens the image file and adds it; fails when it cannot be opened.
    ErrorOr<void> AddImage(const std::string& path, uint32_t sectorSize = 512, bool optical = false);
    Vector<BlockDevice*> Discover() override;

private:
    std::vector<std::unique_ptr<BlockDevice>> m_disks;
};
