/*
 * Reads an ISO 9660 image through a block device in 2048-byte blocks, scaled onto the device's
 * sectors. Mount walks the volume descriptors to find the primary one, records the root's extent
 * and narrows the volume size, then looks in the root's "." record for Rock Ridge. List decodes a
 * directory extent into nodes, preferring a Rock Ridge name and falling back to the stored name.
 * Find, IsEmptyDirectory and ReadFile all work from List or ReadExtent. Every change request fails
 * with ReadOnly.
 */
#include "Iso9660Volume.h"
#include "../../../lib/Endian.h"

namespace {

constexpr uint32_t FirstDescriptor = 16;
constexpr uint32_t MaxDescriptors = 64;
constexpr uint8_t DescriptorPrimary = 1;
constexpr uint8_t DescriptorTerminator = 255;

constexpr size_t RecordMinimum = 34;
constexpr uint8_t FlagDirectory = 0x02;
constexpr uint8_t FlagMultiExtent = 0x80;

// Larger directories than this are taken as damage rather than read whole.
constexpr uint64_t MaxDirectoryBytes = 4 * 1024 * 1024;
constexpr size_t MaxNameLength = 255;

bool HasStandardIdentifier(const uint8_t* block)
{
    return block[1] == 'C' && block[2] == 'D' && block[3] == '0' && block[4] == '0' && block[5] == '1';
}

// The Rock Ridge name in a record's system use area: the data of every NM
// entry, joined; empty when there is none.
String RockRidgeName(const uint8_t* area, size_t size)
{
    String name;
    size_t offset = 0;
    while (offset + 4 <= size) {
        const uint8_t* entry = area + offset;
        // Each system use entry holds its total length in its third byte; a length under 4 or one
        // running past the area ends the walk, so a damaged area cannot loop or overrun.
        size_t length = entry[2];
        if (length < 4 || offset + length > size)
            break;
        if (entry[0] == 'S' && entry[1] == 'T')
            break;
        // The name data starts after the flags byte at offset 4. Several NM entries are joined in
        // order, and a name that would pass MaxNameLength gives up on Rock Ridge and yields an
        // empty result.
        if (entry[0] == 'N' && entry[1] == 'M' && length >= 5) {
            uint8_t flags = entry[4];
            if (flags & 0x06) // "." or "..": not a name
                return String();
            if (name.Length() + (length - 5) > MaxNameLength)
                return String();
            name += StringView(reinterpret_cast<const char*>(entry + 5), length - 5);
        }
        offset += length;
    }
    return name;
}

// The stored name without its version (";1") and without the dot that
// ends a name with no extension.
String IsoName(const uint8_t* name, size_t length)
{
    // For example "README.TXT;1" gives "README.TXT" and "README.;1" gives "README". A lone "." is
    // kept because of the length check.
    StringView view(reinterpret_cast<const char*>(name), length);
    long version = view.Find(';');
    if (version >= 0)
        view = view.Substring(0, size_t(version));
    if (view.Length() > 1 && view[view.Length() - 1] == '.')
        view = view.Substring(0, view.Length() - 1);
    return String(view);
}

// Characters the paths cannot carry become '_'.
String Printable(const String& name)
{
    String result;
    // Works byte by byte, so each byte of a multi-byte character is checked on its own.
    for (size_t i = 0; i < name.Length(); ++i) {
        char c = name[i];
        bool bad = uint8_t(c) < 0x20 || c == '/' || c == '\\' || c == ':' || c == '"' || c == '<' || c == '>' || c == '|';
        result += StringView(bad ? "_" : &name.Characters()[i], 1);
    }
    return result;
}

}

Error Iso9660Volume::ReadOnly()
{
    return Error::WithMessage("The volume is read-only.");
}

Error Iso9660Volume::Damaged(StringView what) const
{
    return Error::WithMessage("The CD's file system is damaged: " + String(what) + ".");
}

ErrorOr<void> Iso9660Volume::ReadBlocks(uint32_t block, uint32_t count, uint8_t* buffer)
{
    // With 512-byte sectors the factor is 4, so block 20 starts at sector 80. Mount only accepts
    // sector sizes that divide BlockSize evenly.
    uint32_t factor = BlockSize / m_device.SectorSize();
    return m_device.Read(uint64_t(block) * factor, count * factor, buffer);
}

ErrorOr<ByteBuffer> Iso9660Volume::ReadExtent(uint32_t block, uint64_t size)
{
    if (size == 0)
        return ByteBuffer();
    uint64_t blocks = (size + BlockSize - 1) / BlockSize;
    // Comparing against m_volumeBlocks minus block, rather than adding, keeps block plus blocks
    // from overflowing.
    if (block >= m_volumeBlocks || blocks > m_volumeBlocks - block)
        return Damaged("an extent lies beyond the end of the volume");
    auto bytes = TRY(ByteBuffer::Create(size_t(size)));
    uint32_t whole = uint32_t(size / BlockSize);
    if (whole)
        TRY(ReadBlocks(block, whole, bytes.Data()));
    // The tail is read into a separate whole block and only its used bytes are copied, so the
    // result holds exactly size bytes. For size 5000, two whole blocks are read and then 904 bytes
    // come from the third.
    if (size % BlockSize) {
        auto last = TRY(ByteBuffer::Create(BlockSize));
        TRY(ReadBlocks(block + whole, 1, last.Data()));
        Lib::CopyBytes(bytes.Data() + size_t(whole) * BlockSize, last.Data(), size_t(size % BlockSize));
    }
    return bytes;
}

ErrorOr<Iso9660Volume*> Iso9660Volume::Mount(BlockDevice& device)
{
    uint32_t sectorSize = device.SectorSize();
    if (sectorSize < 512 || sectorSize > BlockSize || BlockSize % sectorSize)
        return Error::WithMessage("The device's sectors do not fit ISO 9660 blocks.");
    uint64_t deviceBlocks = device.SectorCount() / (BlockSize / sectorSize);
    if (deviceBlocks <= FirstDescriptor)
        return Error::WithMessage("The device is too small for an ISO 9660 volume.");

    // m_volumeBlocks starts at the device's size so descriptor reads can be bounded before the
    // primary descriptor gives the real size.
    Iso9660Volume probe(device);
    probe.m_volumeBlocks = uint32_t(Min<uint64_t>(deviceBlocks, 0xFFFFFFFFu));

    auto block = TRY(ByteBuffer::Create(BlockSize));
    bool found = false;
    // The walk stops at the primary descriptor, at the terminator, at a block without the standard
    // identifier, at the end of the device, or after MaxDescriptors blocks. Other descriptor types
    // are skipped.
    for (uint32_t index = 0; index < MaxDescriptors && !found; ++index) {
        uint32_t number = FirstDescriptor + index;
        if (number >= probe.m_volumeBlocks)
            break;
        auto read = probe.ReadBlocks(number, 1, block.Data());
        if (read.IsError())
            return read.ReleaseError();
        if (!HasStandardIdentifier(block.Data()))
            break;
        uint8_t type = block[0];
        if (type == DescriptorTerminator)
            break;
        if (type != DescriptorPrimary)
            continue;
        if (Endian::Le16(block.Data() + 128) != BlockSize)
            return Error::WithMessage("The ISO 9660 volume does not use 2048-byte blocks.");
        uint32_t volumeBlocks = Endian::Le32(block.Data() + 80);
        if (volumeBlocks <= FirstDescriptor)
            return probe.Damaged("the volume size is impossible");
        // The smaller of the device's size and the recorded size bounds every later extent read.
        probe.m_volumeBlocks = Min(probe.m_volumeBlocks, volumeBlocks);
        // The root directory record sits at offset 156 of the primary descriptor. Byte 0 is the
        // record's length and byte 25 holds its flags.
        const uint8_t* root = block.Data() + 156;
        if (root[0] < RecordMinimum || !(root[25] & FlagDirectory))
            return probe.Damaged("the root directory record is invalid");
        probe.m_root.IsRoot = true;
        probe.m_root.IsDirectory = true;
        probe.m_root.Start = Endian::Le32(root + 2);
        probe.m_root.Size = Endian::Le32(root + 10);
        found = true;
    }
    if (!found)
        return Error::WithMessage("The device holds no ISO 9660 volume.");

    // Rock Ridge announces itself with an SP entry in the system use area
    // of the root's "." record, which also says how many bytes to skip.
    auto rootData = probe.ReadExtent(probe.m_root.Start, Min<uint64_t>(probe.m_root.Size, BlockSize));
    if (rootData.IsError())
        return rootData.ReleaseError();
    const auto& first = rootData.Value();
    // Byte 32 equal to 1 picks the "." record, whose one-byte name is odd in length, so no padding
    // byte comes before its system use area at offset 34.
    if (first.Size() >= RecordMinimum && first[0] >= RecordMinimum && first[0] <= first.Size() && first[32] == 1) {
        size_t systemUse = 34;
        if (size_t(first[0]) >= systemUse + 7 && first[systemUse] == 'S' && first[systemUse + 1] == 'P'
            && first[systemUse + 4] == 0xBE && first[systemUse + 5] == 0xEF)
            probe.m_systemUseSkip = first[systemUse + 6] + 1; // + 1: marks that there is Rock Ridge
    }
    return new Iso9660Volume(probe);
}

ErrorOr<Vector<VolumeNode>> Iso9660Volume::List(const VolumeNode& directory)
{
    if (!directory.IsDirectory)
        return Error::WithMessage("The path is not a directory.");
    if (directory.Size > MaxDirectoryBytes)
        return Damaged("a directory is too large");
    auto data = TRY(ReadExtent(directory.Start, directory.Size));
    Vector<VolumeNode> nodes;
    size_t offset = 0;
    size_t size = data.Size();
    while (offset < size) {
        size_t length = data[offset];
        if (length == 0) {
            // A zero length byte skips to the next block boundary. For example, offset 2100 moves
            // to 4096.
            offset = (offset / BlockSize + 1) * BlockSize;
            continue;
        }
        // A record must fit in the bytes read and must not cross a block boundary.
        if (length < RecordMinimum || offset % BlockSize + length > BlockSize || offset + length > size)
            return Damaged("a directory record is cut short");
        const uint8_t* record = data.Data() + offset;
        offset += length;
        size_t nameLength = record[32];
        if (33 + nameLength > length)
            return Damaged("a directory record is cut short");
        // Names of one byte 0 or 1 are the "." and ".." records, so listings never include them.
        if (nameLength == 1 && (record[33] == 0 || record[33] == 1))
            continue;
        if (nameLength == 0 || (record[25] & FlagMultiExtent) || record[26] || record[27])
            continue; // multi-extent and interleaved files are not served

        String name;
        if (m_systemUseSkip) {
            // The system use area follows the name, plus a padding byte when the name's length is
            // even, plus the skip from the SP entry. For example, an 8-byte name with a skip of 0
            // places it at 33 + 8 + 1 = 42.
            size_t systemUse = 33 + nameLength + ((nameLength & 1) ? 0 : 1) + (m_systemUseSkip - 1);
            if (systemUse < length)
                name = RockRidgeName(record + systemUse, length - systemUse);
        }
        if (name.IsEmpty())
            name = IsoName(record + 33, nameLength);
        if (name.IsEmpty())
            continue;

        VolumeNode node;
        node.Name = Printable(name);
        node.IsDirectory = record[25] & FlagDirectory;
        node.Start = Endian::Le32(record + 2);
        node.Size = Endian::Le32(record + 10);
        // Parent is the directory's first block. EntrySlot is the node's position in this listing,
        // not its byte offset.
        node.Parent = directory.Start;
        node.EntrySlot = uint32_t(nodes.Size());
        nodes.Append(Move(node));
    }
    return nodes;
}

ErrorOr<Optional<VolumeNode>> Iso9660Volume::Find(const VolumeNode& directory, StringView name)
{
    // Each call rereads the whole directory. When two names differ only in case, the first record
    // wins.
    auto nodes = TRY(List(directory));
    for (auto& node : nodes) {
        if (node.Name.View().EqualsIgnoringAsciiCase(name))
            return Optional<VolumeNode>(Move(node));
    }
    return Optional<VolumeNode>();
}

ErrorOr<void> Iso9660Volume::CheckName(StringView name) const
{
    // Only the length is checked, since no name is ever written here.
    if (name.IsEmpty() || name.Length() > MaxNameLength)
        return Error::WithMessage("The name is not valid on this volume.");
    return {};
}

ErrorOr<VolumeNode> Iso9660Volume::Create(const VolumeNode&, StringView, bool)
{
    return ReadOnly();
}

ErrorOr<void> Iso9660Volume::Remove(const VolumeNode&)
{
    return ReadOnly();
}

ErrorOr<void> Iso9660Volume::WriteFile(VolumeNode&, const uint8_t*, size_t, bool)
{
    return ReadOnly();
}

ErrorOr<bool> Iso9660Volume::IsEmptyDirectory(const VolumeNode& directory)
{
    // Empty means List returned nothing: "." and ".." are never listed, and neither are skipped
    // multi-extent or interleaved records.
    auto nodes = TRY(List(directory));
    return nodes.IsEmpty();
}

ErrorOr<ByteBuffer> Iso9660Volume::ReadFile(const VolumeNode& file)
{
    if (file.IsDirectory)
        return Error::WithMessage("The path is not a file.");
    // The whole file is read into one buffer. ReadExtent bounds it against the volume.
    return ReadExtent(file.Start, file.Size);
}
