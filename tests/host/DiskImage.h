#pragma once
// Disk image files for host tests: made with sfdisk and mkfs.fat, checked
// with fsck.fat and mtools, and served to the kernel as a block device.
#include "platform/BlockDevice.h"
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

class ImageDisk : public BlockDevice {
public:
    explicit ImageDisk(const std::string& path)
    {
        m_fd = ::open(path.c_str(), O_RDWR);
        if (m_fd >= 0)
            m_sectors = uint64_t(::lseek(m_fd, 0, SEEK_END)) / 512;
    }
    ~ImageDisk() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool IsOpen() const { return m_fd >= 0; }
    uint32_t SectorSize() const override { return 512; }
    uint64_t SectorCount() const override { return m_sectors; }
    ErrorOr<void> Read(uint64_t sector, uint32_t count, uint8_t* buffer) override
    {
        size_t size = size_t(count) * 512;
        if (::pread(m_fd, buffer, size, off_t(sector * 512)) != ssize_t(size))
            return Error::WithMessage("Disk read error.");
        return {};
    }
    ErrorOr<void> Write(uint64_t sector, uint32_t count, const uint8_t* buffer) override
    {
        size_t size = size_t(count) * 512;
        if (::pwrite(m_fd, buffer, size, off_t(sector * 512)) != ssize_t(size))
            return Error::WithMessage("Disk write error.");
        return {};
    }

private:
    int m_fd { -1 };
    uint64_t m_sectors { 0 };
};

struct CommandResult {
    int Status;
    std::string Output;
};

inline CommandResult RunCommand(const std::string& command)
{
    CommandResult result { -1, {} };
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t got;
    while ((got = ::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.Output.append(buffer, got);
    int status = ::pclose(pipe);
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A temporary image with an MBR and one FAT partition from sector 2048.
class PartitionedImage {
public:
    PartitionedImage(int sizeMiB, int fatBits)
    {
        char pattern[] = "/tmp/tarrowin-disk-XXXXXX";
        int fd = ::mkstemp(pattern);
        ::close(fd);
        Path = pattern;
        const char* type = fatBits == 32 ? "0c" : fatBits == 16 ? "06" : "01";
        std::string make = "truncate -s " + std::to_string(sizeMiB) + "M " + Path
            + " && echo 'start=2048, type=" + type + "' | sfdisk -q " + Path
            + " && mkfs.fat -F " + std::to_string(fatBits) + " --offset 2048 " + Path + " >/dev/null";
        Made = RunCommand(make).Status == 0;
    }
    ~PartitionedImage() { ::unlink(Path.c_str()); }

    // mtools addresses the partition by its byte offset.
    std::string Mtools(const std::string& tool, const std::string& arguments) const
    {
        return RunCommand("MTOOLS_SKIP_CHECK=1 " + tool + " -i " + Path + "@@1M " + arguments).Output;
    }
    // fsck.fat takes no offset: check a copy of the partition.
    CommandResult Fsck() const
    {
        std::string part = Path + ".part";
        auto result = RunCommand("dd if=" + Path + " of=" + part + " bs=1M skip=1 status=none && fsck.fat -n " + part);
        ::unlink(part.c_str());
        return result;
    }

    std::string Path;
    bool Made { false };
};
