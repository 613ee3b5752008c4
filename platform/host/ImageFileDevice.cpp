/*
 * Serves disk image files as block devices through POSIX file I/O, and keeps a list of devices for
 * discovery. Open opens the file and measures it. Read and Write move whole sectors with
 * positioned I/O at sector times sector size. ImageDiskProvider owns each device it is given and
 * hands out plain pointers to them.
 */
#include "ImageFileDevice.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ImageFileDevice::ImageFileDevice(int descriptor, std::string path, uint32_t sectorSize, uint64_t sectorCount, bool optical)
    : m_descriptor(descriptor)
    , m_path(std::move(path))
    , m_sectorSize(sectorSize)
    , m_sectorCount(sectorCount)
    , m_optical(optical)
{
}

ImageFileDevice::~ImageFileDevice()
{
    ::close(m_descriptor);
}

ErrorOr<std::unique_ptr<ImageFileDevice>> ImageFileDevice::Open(const std::string& path, uint32_t sectorSize, bool optical)
{
    // Optical images are opened read-only, so a read-only disc image file can still be opened.
    int descriptor = ::open(path.c_str(), optical ? O_RDONLY : O_RDWR);
    if (descriptor < 0)
        return Error::WithMessage(("Cannot open disk image " + path + ": " + std::strerror(errno)).c_str());
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
        ::close(descriptor);
        return Error::WithMessage(("Cannot read the size of " + path).c_str());
    }
    // A trailing partial sector is ignored: a 1,000,000-byte file with 512-byte sectors gives 1953
    // sectors.
    uint64_t sectorCount = uint64_t(info.st_size) / sectorSize;
    return std::unique_ptr<ImageFileDevice>(new ImageFileDevice(descriptor, path, sectorSize, sectorCount, optical));
}

ErrorOr<void> ImageFileDevice::Read(uint64_t sector, uint32_t count, uint8_t* buffer)
{
    // The range is checked before any I/O, so a read past the end fails without touching the
    // buffer.
    TRY(CheckSectorRange(sector, count, m_sectorCount));
    size_t total = size_t(count) * m_sectorSize;
    size_t done = 0;
    // pread may return fewer bytes than asked, so the loop goes on from `done`. An interrupted
    // call is retried. An error or end of file (0) fails the whole read.
    while (done < total) {
        ssize_t got = ::pread(m_descriptor, buffer + done, total - done, off_t(sector * m_sectorSize + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return Error::WithMessage("Read error at sector " + String::NumberUnsigned(sector) + ".");
        done += size_t(got);
    }
    return {};
}

ErrorOr<void> ImageFileDevice::Write(uint64_t sector, uint32_t count, const uint8_t* buffer)
{
    // Optical devices are refused before the range check, whatever the sectors asked.
    if (m_optical)
        return Error::WithMessage("The disc is read-only.");
    TRY(CheckSectorRange(sector, count, m_sectorCount));
    size_t total = size_t(count) * m_sectorSize;
    size_t done = 0;
    while (done < total) {
        ssize_t put = ::pwrite(m_descriptor, buffer + done, total - done, off_t(sector * m_sectorSize + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return Error::WithMessage("Write error at sector " + String::NumberUnsigned(sector) + ".");
        done += size_t(put);
    }
    return {};
}

ErrorOr<void> ImageDiskProvider::AddImage(const std::string& path, uint32_t sectorSize, bool optical)
{
    auto device = ImageFileDevice::Open(path, sectorSize, optical);
    if (device.IsError())
        return device.ReleaseError();
    // The provider takes ownership; the device lives as long as the provider does.
    m_disks.push_back(device.ReleaseValue());
    return {};
}

Vector<BlockDevice*> ImageDiskProvider::Discover()
{
    Vector<BlockDevice*> disks;
    // Disks come in the order they were added. The pointers stay owned by m_disks and are valid
    // only while the provider lives.
    for (auto& disk : m_disks)
        disks.Append(disk.get());
    return disks;
}
