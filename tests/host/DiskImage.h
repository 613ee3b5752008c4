#pragma once
// A partitioned disk image for the shell tests: an MBR with one FAT
// partition from sector 2048 (1 MiB), made with sfdisk and mkfs.fat,
// checked with fsck.fat and read with mtools through FatTestSupport.
#include "FatTestSupport.h"

using FatTest::CommandResult;

inline CommandResult RunCommand(const std::string& command)
{
    return FatTest::Run(command);
}

class PartitionedImage {
public:
    static constexpr uint64_t PartitionOffset = 1024 * 1024;

    PartitionedImage(int sizeMiB, int fatBits)
        : m_sizeMiB(sizeMiB)
    {
        Path = m_folder.File("disk.img");
        const char* type = fatBits == 32 ? "0c" : fatBits == 16 ? "06" : "01";
        std::string partition = "truncate -s " + std::to_string(sizeMiB) + "M " + FatTest::Quote(Path)
            + " && echo 'start=2048, type=" + type + "' | PATH=\"$PATH:/usr/sbin:/sbin\" sfdisk -q " + FatTest::Quote(Path);
        Made = RunCommand(partition).Status == 0 && FatTest::MakeFatVolumeAt(Path, PartitionOffset / 512, { "", fatBits, 0, 0 }).empty();
        auto device = ImageFileDevice::Open(Path);
        if (!device.IsError())
            Device = device.ReleaseValue();
    }

    std::string Mtools(const std::string& tool, const std::string& arguments) const
    {
        return FatTest::Mtools(Path, tool, arguments, PartitionOffset).Output;
    }
    CommandResult Fsck() const
    {
        return FatTest::Fsck(Path, PartitionOffset, uint64_t(m_sizeMiB) * 1024 * 1024 - PartitionOffset);
    }

    std::string Path;
    bool Made { false };
    std::unique_ptr<ImageFileDevice> Device;

private:
    FatTest::TempFolder m_folder;
    int m_sizeMiB;
};
