#pragma once
// The GUID partition table. A protective MBR (one entry of type 0xEE from
// sector 1) guards the disk; the primary header is at sector 1 and the
// backup header at the disk's last sector. Each header (92 bytes or more,
// all in one sector, signature "EFI PART") gives its own sector, the usable
// sectors, where its entry array lies, the number of entries and their size,
// and CRC32s of itself and of the array. Each entry is 128 * 2^n bytes: the
// partition's type GUID (all zero on an unused entry), its own GUID, its
// first and last sector (inclusive), attributes and a UTF-16 name.
//
// The primary header and its array are used when both check out, the backup
// and its own array otherwise. Used entries become partitions in table
// order (unused ones in between take no place); each is judged alone
// against the usable sectors as MBR entries are against the disk.
#include "PartitionTable.h"

namespace Gpt {

// The partitions of the disk whose sector 0 is a protective MBR, with a
// line in `layout.Problems` for each damaged header.
void Read(BlockDevice& disk, PartitionTable::Layout& layout);

}
