#pragma once
// ISO 9660, the file system of a CD, read only. The first 16 blocks of 2048
// bytes are the system area; from block 16 on come the volume descriptors,
// ended by a terminator (type 255). The primary one (type 1, "CD001")
// holds the volume's size in blocks and the directory record of the root.
// A directory is an extent of records, none crossing a block boundary (a
// zero length byte means "the rest of this block is unused"); each record
// gives a file's or directory's first block, its size in bytes, its flags
// and its name ("NAME.EXT;1"). Rock Ridge "NM" entries in a record's system
// use area, when there are any, carry the real name.
//
// Names are shown as the volume holds them, without the ";1" version and a
// trailing "."; they match without regard to the case of A to Z. Every
// size and position read from the medium is checked against the volume
// before it is used, so a damaged or hostile image gives an error, not a
// read out of bounds or a hang.
#include "../Volume.h"
#include "../../BlockDevice.h"

class Iso9660Volume final : public Volume {
public:
    static constexpr uint32_t BlockSize = 2048;

    // Reads the volume descriptors; fails when there is no ISO 9660 volume.
    static ErrorOr<Iso9660Volume*> Mount(BlockDevice& device);

    VolumeNode Root() const override { return m_root; }
    ErrorOr<Vector<VolumeNode>> List(const VolumeNode& directory) override;
    ErrorOr<Optional<VolumeNode>> Find(const VolumeNode& directory, StringView name) override;
    ErrorOr<void> CheckName(StringView name) const override;
    ErrorOr<VolumeNode> Create(const VolumeNode& directory, StringView name, bool isDirectory) override;
    ErrorOr<void> Remove(const VolumeNode& node) override;
    ErrorOr<bool> IsEmptyDirectory(const VolumeNode& directory) override;
    ErrorOr<ByteBuffer> ReadFile(const VolumeNode& file) override;
    ErrorOr<void> WriteFile(VolumeNode& file, const uint8_t* data, size_t size, bool append) override;
    ErrorOr<uint64_t> FreeBytes() override { return uint64_t(0); }

    static Error ReadOnly();

private:
    explicit Iso9660Volume(BlockDevice& device)
        : m_device(device)
    {
    }

    ErrorOr<void> ReadBlocks(uint32_t block, uint32_t count, uint8_t* buffer);
    ErrorOr<ByteBuffer> ReadExtent(uint32_t block, uint64_t size);
    Error Damaged(StringView what) const;

    BlockDevice& m_device;
    uint32_t m_volumeBlocks { 0 };
    uint32_t m_systemUseSkip { 0 };
    VolumeNode m_root;
};
