#pragma once
// A FAT12, FAT16 or FAT32 volume as the virtual file system sees it: the
// Volume operations and file data, on top of the layout (FatLayout), the
// allocation table (FatTable) and directories (FatDirectory).
//
// Writes keep an order that a power cut can only turn into lost clusters:
// clusters are allocated and linked (both table copies) before data goes
// into them, and the directory entry is written last; removal clears the
// entry before it frees the clusters. A file's content is replaced in new
// clusters when the volume has room for both copies: the entry, whose start
// cluster and size share one sector, then switches to them in one write,
// and the old chain is freed after it, so that a cut leaves the old content
// or the new one. Without that room, and when appending, the file's own
// clusters are written over. The table and the directory say how each
// keeps its own writes in order.
#include "../Volume.h"
#include "FatDirectory.h"

class RealTimeClock;

class FatVolume final : public Volume {
public:
    // Checks the boot sector and reads the volume's layout. Fails with a
    // message when the device holds no FAT or one with impossible values.
    // New and changed entries are stamped with the time `clock` reads (1
    // January 1980 without one).
    static ErrorOr<FatVolume*> Mount(BlockDevice& device, RealTimeClock* clock);

    ~FatVolume() override;
    FatVolume(const FatVolume&) = delete;
    FatVolume& operator=(const FatVolume&) = delete;

    VolumeNode Root() const override;
    ErrorOr<Vector<VolumeNode>> List(const VolumeNode& directory) override;
    ErrorOr<Optional<VolumeNode>> Find(const VolumeNode& directory, StringView name) override;
    ErrorOr<void> CheckName(StringView name) const override;
    ErrorOr<VolumeNode> Create(const VolumeNode& directory, StringView name, bool isDirectory) override;
    ErrorOr<VolumeNode> FindOrCreate(const VolumeNode& directory, StringView name, bool isDirectory, bool& created) override;
    ErrorOr<void> Remove(const VolumeNode& node) override;
    ErrorOr<bool> IsEmptyDirectory(const VolumeNode& directory) override;
    ErrorOr<ByteBuffer> ReadFile(const VolumeNode& file) override;
    ErrorOr<void> WriteFile(VolumeNode& file, const uint8_t* data, size_t size, bool append) override;
    ErrorOr<uint64_t> FreeBytes() override;

private:
    FatVolume(BlockDevice& device, const FatLayout& layout, RealTimeClock* clock);

    FatFormat::Stamp Now() const;
    ErrorOr<uint32_t> DirectoryStart(const VolumeNode& directory) const;
    ErrorOr<FatDirectory> LoadDirectory(uint32_t start) { return FatDirectory::Load(m_disk, *m_table, start); }
    // True when the file's entry on the disk holds this start and size.
    ErrorOr<bool> EntryOnDiskIs(const VolumeNode& file, uint32_t start, uint32_t size);
    ErrorOr<void> TransferData(const Vector<uint32_t>& clusters, uint64_t offset, const uint8_t* data, size_t size);

    FatDisk m_disk;
    FatTable* m_table { nullptr };
    RealTimeClock* m_clock;
};
