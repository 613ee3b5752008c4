/*
 * Reads a GUID partition table into a partition layout. Gpt::Read tries the header at sector 1
 * and, when it or its entry array fails a check, the header at the disk's last sector. ReadTable
 * pairs ReadHeader with ReadEntries. ReadHeader checks the header's signature, size, CRC32, own
 * sector, and the placement and size of its entry array. ReadEntries streams the array in chunks,
 * checks its CRC32 and turns the used entries into partitions. Each failed check is an Error whose
 * message is quoted in a line of layout.Problems.
 */
#include "Gpt.h"
#include "../../lib/ByteBuffer.h"
#include "../../lib/Crc32.h"
#include "../../lib/Endian.h"

namespace {

constexpr uint32_t MinHeaderBytes = 92;
constexpr uint32_t MinEntryBytes = 128;
constexpr uint32_t MaxEntryBytes = 4096;
// 64 times the usual 128 entries of 128 bytes: room for any real table,
// and a bound on what a hostile header can make us read.
constexpr uint64_t MaxArrayBytes = 1024 * 1024;
// This is the entry-array read size: with 512-byte sectors it is 64 sectors per disk read.
constexpr uint32_t ChunkBytes = 32 * 1024;

struct Header {
    uint64_t FirstUsable { 0 };
    uint64_t LastUsable { 0 };
    uint64_t ArraySector { 0 };
    uint32_t EntryCount { 0 };
    uint32_t EntryBytes { 0 };
    uint32_t ArrayCrc { 0 };
};

// Every failed check carries its reason as the message, and Gpt::Read quotes that message in a
// problem line.
Error Damaged(StringView why)
{
    return Error::WithMessage(why);
}

// The header at `sector`, every field that places or sizes something
// checked against the disk before it is believed.
ErrorOr<Header> ReadHeader(BlockDevice& disk, uint64_t sector)
{
    uint32_t sectorSize = disk.SectorSize();
    uint64_t diskSectors = disk.SectorCount();
    auto buffer = TRY(ByteBuffer::Create(sectorSize));
    TRY(disk.Read(sector, 1, buffer.Data()));
    uint8_t* h = buffer.Data();
    const char signature[] = "EFI PART";
    for (int i = 0; i < 8; ++i) {
        if (h[i] != uint8_t(signature[i]))
            return Damaged("no signature");
    }
    uint32_t headerBytes = Endian::Le32(h + 12);
    if (headerBytes < MinHeaderBytes || headerBytes > sectorSize)
        return Damaged("header size " + String::NumberUnsigned(headerBytes));
    uint32_t storedCrc = Endian::Le32(h + 16);
    // The header's CRC32 is computed with its own CRC field zeroed, so the field is cleared in the
    // buffer before headerBytes bytes are hashed.
    for (int i = 16; i < 20; ++i)
        h[i] = 0;
    if (Crc32::Of(h, headerBytes) != storedCrc)
        return Damaged("header CRC32 mismatch");
    // The backup is looked for only at the last sector, so a header that names any other sector as
    // its own is refused.
    if (Endian::Le64(h + 24) != sector)
        return Damaged("the header names sector " + String::NumberUnsigned(Endian::Le64(h + 24)) + " as its own");

    Header header;
    header.FirstUsable = Endian::Le64(h + 40);
    header.LastUsable = Endian::Le64(h + 48);
    header.ArraySector = Endian::Le64(h + 72);
    header.EntryCount = Endian::Le32(h + 80);
    header.EntryBytes = Endian::Le32(h + 84);
    header.ArrayCrc = Endian::Le32(h + 88);
    // 128 * 2^n bytes, so that an entry never straddles a sector.
    uint32_t entryBytes = header.EntryBytes;
    if (entryBytes < MinEntryBytes || entryBytes > MaxEntryBytes || !IsPowerOfTwo(entryBytes))
        return Damaged("entry size " + String::NumberUnsigned(entryBytes));
    // The product is taken in 64 bits so that a large count cannot wrap. For example, 128 entries
    // of 128 bytes make 16384 bytes, which is 32 sectors of 512 bytes.
    uint64_t arrayBytes = uint64_t(header.EntryCount) * entryBytes;
    if (arrayBytes > MaxArrayBytes)
        return Damaged(String::NumberUnsigned(header.EntryCount) + " entries");
    uint64_t arraySectors = (arrayBytes + sectorSize - 1) / sectorSize;
    // ArraySector is checked to be below diskSectors first, so the subtraction cannot wrap. Sector
    // 0 holds the MBR, so an array placed there is refused.
    if (header.ArraySector == 0 || header.ArraySector >= diskSectors || arraySectors > diskSectors - header.ArraySector)
        return Damaged("the entry array at sector " + String::NumberUnsigned(header.ArraySector) + " lies outside the disk");
    return header;
}

// The used entries of the header's array, once its CRC32 checks out.
ErrorOr<Vector<PartitionEntry>> ReadEntries(BlockDevice& disk, const Header& header)
{
    uint32_t sectorSize = disk.SectorSize();
    uint64_t diskSectors = disk.SectorCount();
    // ReadHeader has already required a nonzero ArraySector below the sector count, so diskSectors
    // is at least 2 and the subtraction cannot wrap.
    uint64_t usableEnd = Min(header.LastUsable, diskSectors - 1); // inclusive
    // The Max keeps at least one sector per read even when a sector is larger than 32 KiB.
    uint32_t chunkSectors = Max<uint32_t>(ChunkBytes / sectorSize, 1);
    auto buffer = TRY(ByteBuffer::Create(size_t(chunkSectors) * sectorSize));
    uint64_t remaining = uint64_t(header.EntryCount) * header.EntryBytes;
    uint64_t sector = header.ArraySector;
    uint32_t crc = 0;
    Vector<PartitionEntry> partitions;
    while (remaining) {
        // With 16384 array bytes and 512-byte sectors, count = min(64, 32) = 32 and bytes = 16384,
        // so one pass covers the whole array.
        uint32_t count = uint32_t(Min<uint64_t>(chunkSectors, (remaining + sectorSize - 1) / sectorSize));
        TRY(disk.Read(sector, count, buffer.Data()));
        // Only array bytes enter the CRC: any tail of the last sector past the array is left out.
        size_t bytes = size_t(Min<uint64_t>(remaining, uint64_t(count) * sectorSize));
        crc = Crc32::Update(crc, buffer.Data(), bytes);
        // Entry and chunk sizes are powers of two: no entry straddles chunks.
        for (size_t offset = 0; offset < bytes; offset += header.EntryBytes) {
            const uint8_t* e = buffer.Data() + offset;
            bool used = false;
            // An entry is used when its 16-byte type GUID is not all zero.
            for (int i = 0; i < 16; ++i)
                used = used || e[i] != 0;
            if (!used)
                continue;
            PartitionEntry partition;
            partition.FirstSector = Endian::Le64(e + 32);
            uint64_t last = Endian::Le64(e + 40);
            // A last sector before the first gives SectorCount 0 and therefore UsableSectors 0,
            // yet the entry still keeps its place in the list.
            partition.SectorCount = last >= partition.FirstSector ? last - partition.FirstSector + 1 : 0;
            // An entry is usable only when it starts inside the usable range. For example, with
            // FirstUsable 34 and LastUsable 1000 on a 2000-sector disk, an entry from 900 to 1100
            // has SectorCount 201 and UsableSectors min(201, 101) = 101.
            if (partition.SectorCount != 0 && partition.FirstSector >= header.FirstUsable && partition.FirstSector <= usableEnd)
                partition.UsableSectors = Min(partition.SectorCount, usableEnd - partition.FirstSector + 1);
            partitions.Append(partition);
        }
        sector += count;
        remaining -= bytes;
    }
    // On a CRC32 mismatch, the partitions gathered so far are dropped, so a table is used whole or
    // not at all.
    if (crc != header.ArrayCrc)
        return Damaged("entry array CRC32 mismatch");
    return partitions;
}

ErrorOr<Vector<PartitionEntry>> ReadTable(BlockDevice& disk, uint64_t headerSector)
{
    auto header = TRY(ReadHeader(disk, headerSector));
    return ReadEntries(disk, header);
}

}

namespace Gpt {

void Read(BlockDevice& disk, PartitionTable::Layout& layout)
{
    uint64_t diskSectors = disk.SectorCount();
    auto primary = ReadTable(disk, 1);
    if (!primary.IsError()) {
        layout.Partitions = primary.ReleaseValue();
        return;
    }
    String primaryProblem = primary.GetError().Message();
    // With fewer than 3 sectors, the last sector is sector 0 or 1, so there is no separate sector
    // left for a backup header.
    if (diskSectors < 3) {
        layout.Problems.Append("the GPT header is damaged (" + primaryProblem + ") and there is no room for a backup");
        return;
    }
    // The backup header must name the last sector as its own, and it locates its own entry array.
    auto backup = ReadTable(disk, diskSectors - 1);
    if (backup.IsError()) {
        layout.Problems.Append("both GPT headers are damaged (primary: " + primaryProblem + "; backup: " + backup.GetError().Message() + ")");
        return;
    }
    // A damaged primary with a good backup still records a problem line, even though the backup's
    // partitions are used.
    layout.Problems.Append("the primary GPT header is damaged (" + primaryProblem + "); the backup is used");
    layout.Partitions = backup.ReleaseValue();
}

}
