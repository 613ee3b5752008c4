#pragma once
// The FAT on-disk structures, as byte offsets into their sectors and
// entries. Every multi-byte field is little-endian and read with
// lib/Endian.h; fields lie at odd offsets, so no struct is laid over the
// bytes.
#include "../../../lib/Types.h"
#include "../../DateTime.h"

namespace FatFormat {

// The boot sector of every FAT volume: a jump, the BIOS parameter block,
// then the extended block of FAT12/16 or of FAT32 from byte 36.
namespace BootSector {
constexpr size_t Jump = 0;               // 0xEB or 0xE9
constexpr size_t BytesPerSector = 11;    // 16 bits
constexpr size_t SectorsPerCluster = 13; // 8 bits
constexpr size_t ReservedSectors = 14;   // 16 bits
constexpr size_t FatCount = 16;          // 8 bits
constexpr size_t RootEntryCount = 17;    // 16 bits, 0 on FAT32
constexpr size_t TotalSectors16 = 19;    // 16 bits, 0: see TotalSectors32
constexpr size_t FatSectors16 = 22;      // 16 bits, 0 on FAT32
constexpr size_t TotalSectors32 = 32;    // 32 bits
// The FAT32 extended block.
constexpr size_t FatSectors32 = 36;  // 32 bits
constexpr size_t ExtendedFlags = 40; // 16 bits
constexpr size_t RootCluster = 44;   // 32 bits
constexpr size_t FsInfoSector = 48;  // 16 bits
constexpr size_t Signature = 510;    // 0x55 0xAA
constexpr size_t Size = 512;
static_assert(Signature + 2 == Size);

constexpr uint8_t ShortJump = 0xEB;
constexpr uint8_t NearJump = 0xE9;
// ExtendedFlags: only the FAT numbered in the low bits is in use when the
// mirroring-off bit is set.
constexpr uint16_t MirroringOff = 0x80;
constexpr uint16_t ActiveFatMask = 0x0F;
constexpr uint16_t NoFsInfo = 0xFFFF;
}

// The low 28 bits of a FAT32 table entry; the top four are reserved and
// kept as they are.
constexpr uint32_t Fat32EntryBits = 0x0FFFFFFF;

// FAT32's FSInfo sector in the reserved area: a hint of the free count and
// of where to look for a free cluster.
namespace FsInfo {
constexpr size_t LeadSignature = 0;     // 32 bits
constexpr size_t StructSignature = 484; // 32 bits
constexpr size_t FreeCount = 488;       // 32 bits
constexpr size_t NextFree = 492;        // 32 bits
constexpr size_t TrailSignature = 508;  // 32 bits
constexpr size_t Size = 512;
static_assert(TrailSignature + 4 == Size);

constexpr uint32_t LeadValue = 0x41615252;
constexpr uint32_t StructValue = 0x61417272;
constexpr uint32_t TrailValue = 0xAA550000;
}

// The 32-byte entry of a directory. The first name byte marks the end of
// the directory (0) or a deleted entry (0xE5).
namespace DirectoryEntry {
constexpr size_t Name = 0;          // 11 bytes, 8 + 3
constexpr size_t NameLength = 11;
constexpr size_t Attributes = 11;   // 8 bits
constexpr size_t CaseFlags = 12;    // 8 bits, Windows NT
constexpr size_t CreationTime = 14; // 16 bits
constexpr size_t CreationDate = 16; // 16 bits
constexpr size_t AccessDate = 18;   // 16 bits
constexpr size_t ClusterHigh = 20;  // 16 bits, FAT32 only
constexpr size_t WriteTime = 22;    // 16 bits
constexpr size_t WriteDate = 24;    // 16 bits
constexpr size_t ClusterLow = 26;   // 16 bits
constexpr size_t FileSize = 28;     // 32 bits
constexpr size_t Size = 32;
static_assert(FileSize + 4 == Size);

constexpr uint8_t EndMark = 0x00;
constexpr uint8_t DeletedMark = 0xE5;

constexpr uint8_t AttributeReadOnly = 0x01;
constexpr uint8_t AttributeVolumeLabel = 0x08;
constexpr uint8_t AttributeDirectory = 0x10;
constexpr uint8_t AttributeArchive = 0x20;
// The attribute bits that a long-name entry has all set and that tell it
// from a short entry.
constexpr uint8_t AttributeLongName = 0x0F;
constexpr uint8_t AttributeMask = 0x3F;
}

// A long-name entry: 13 UTF-16 units of the name at scattered offsets, in
// front of its short entry, last part first.
namespace LongNameEntry {
constexpr size_t Order = 0;       // 8 bits: the part's number from 1
constexpr size_t Attributes = 11; // AttributeLongName
constexpr size_t Checksum = 13;   // of the short name
constexpr size_t UnitCount = 13;
constexpr uint8_t UnitOffsets[UnitCount] = { 1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30 };
static_assert(UnitOffsets[UnitCount - 1] + 2 == DirectoryEntry::Size);

constexpr uint8_t LastPart = 0x40;
constexpr uint8_t OrderMask = 0x1F;
constexpr uint32_t MaxParts = 20;
}

// A date and a time in the packed form of directory entries.
struct Stamp {
    uint16_t Date;
    uint16_t Time;
};

// The stamp for `time`; a date outside 1980 to 2107 or an impossible one
// becomes 1 January 1980, midnight.
inline Stamp StampOf(const DateTime& time)
{
    if (time.Year < 1980 || time.Year > 2107 || time.Month < 1 || time.Month > 12 || time.Day < 1 || time.Day > 31)
        return { uint16_t(1 << 5 | 1), 0 };
    return {
        uint16_t((time.Year - 1980) << 9 | time.Month << 5 | time.Day),
        uint16_t(time.Hour << 11 | time.Minute << 5 | time.Second / 2),
    };
}

}
