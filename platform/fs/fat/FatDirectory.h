#pragma once
// A FAT directory, loaded whole: the fixed root of FAT12/16 or a chain of
// clusters, as 32-byte slots. Each file or directory is a short entry,
// with the parts of its long name, if any, in the slots in front of it.
// The directory finds entries, makes and removes them, and writes back
// the slots it changed.
//
// An entry that fits in one sector is kept in one, so that one sector
// write adds or removes it whole. The one limit: an entry of more slots
// than a sector holds (a long name of more than 195 characters in 512-byte
// sectors) needs two sector writes, which no order makes atomic. The sector
// with the short entry is written last when adding and first when removing,
// so that a cut in between leaves at worst an orphaned part of a long name,
// never a short entry with half of one.
#include "../../../lib/Endian.h"
#include "../../../lib/Memory.h"
#include "../Volume.h"
#include "FatFormat.h"
#include "FatNames.h"
#include "FatTable.h"

class FatDirectory {
public:
    // A short entry as it lies in the directory's bytes, with the long name
    // in front of it when one belongs to it.
    struct EntryView {
        const uint8_t* Bytes { nullptr };
        uint32_t Slot { 0 };
        uint32_t FirstSlot { 0 };
        const uint16_t* LongName { nullptr };
        size_t LongLength { 0 }; // 0: none
    };
    // The short names in a directory that the one made for a new long name
    // could clash with.
    struct TakenNames {
        FatNames::ShortNameBasis Basis;
        FatNames::ShortNameSet Names;
    };

    // `start` is the first cluster, or 0 for the fixed root of FAT12/16.
    static ErrorOr<FatDirectory> Load(FatDisk& disk, FatTable& table, uint32_t start);

    uint32_t Start() const { return m_start; }
    uint32_t SlotCount() const { return uint32_t(m_bytes.Size() / FatFormat::DirectoryEntry::Size); }
    uint8_t* Slot(uint32_t slot) { return m_bytes.Data() + size_t(slot) * FatFormat::DirectoryEntry::Size; }
    const uint8_t* Slot(uint32_t slot) const { return m_bytes.Data() + size_t(slot) * FatFormat::DirectoryEntry::Size; }
    // Writes the sectors that hold the slots.
    ErrorOr<void> WriteSlots(uint32_t firstSlot, uint32_t count) const;

    // Hands every entry but "." and ".." to `visit`, in order, until it
    // returns false.
    template<typename Visit>
    void ForEachEntry(Visit visit) const;
    VolumeNode NodeOf(const EntryView& entry) const;
    // The entry whose shown name matches, or else the first whose short name
    // does. When nothing matches, `taken` (unless null) is filled.
    Optional<VolumeNode> Lookup(StringView name, TakenNames* taken = nullptr) const;

    // Adds the entry for `name` in this directory, `directory`, with a
    // cluster of its own holding "." and ".." for a directory.
    ErrorOr<VolumeNode> CreateEntry(const VolumeNode& directory, StringView name, bool isDirectory, const TakenNames& taken, FatFormat::Stamp stamp);
    // Marks the node's slots deleted on the disk; its clusters are the
    // caller's to free.
    ErrorOr<void> RemoveEntry(const VolumeNode& node);

    // The start cluster of a short entry (its high half on FAT32 only).
    static uint32_t EntryCluster(const uint8_t* entry, FatType type);
    static void SetEntryCluster(uint8_t* entry, uint32_t cluster);
    static uint32_t EntrySize(const uint8_t* entry) { return Endian::Le32(entry + FatFormat::DirectoryEntry::FileSize); }

private:
    // Free slots for a new entry; everything after the end mark counts as
    // free.
    struct FreeRun {
        uint32_t Start { 0 };
        uint32_t Length { 0 };
        uint32_t EndMark { 0 }; // the first slot after the entries in use
    };

    FatDirectory(FatDisk& disk, FatTable& table, uint32_t start)
        : m_disk(&disk)
        , m_table(&table)
        , m_start(start)
    {
    }

    FreeRun FindFreeRun(uint32_t needed) const;
    ErrorOr<void> Grow(FreeRun& run, uint32_t needed);
    ErrorOr<void> ClearPastEndMark(const FreeRun& run, uint32_t needed);
    ErrorOr<uint32_t> MakeDirectoryCluster(uint32_t parent, FatFormat::Stamp stamp);
    void FillLongNameSlots(uint32_t firstSlot, uint32_t count, const Vector<uint16_t>& units, uint8_t checksum);
    ErrorOr<void> WriteNewEntry(uint32_t firstSlot, uint32_t entrySlot);

    FatDisk* m_disk;
    FatTable* m_table;
    uint32_t m_start;
    Vector<uint32_t> m_clusters;
    ByteBuffer m_bytes;
};

template<typename Visit>
void FatDirectory::ForEachEntry(Visit visit) const
{
    namespace Entry = FatFormat::DirectoryEntry;
    namespace LongPart = FatFormat::LongNameEntry;
    uint16_t units[LongPart::MaxParts * FatNames::UnitsPerLongEntry];
    bool longValid = false;
    uint32_t longCount = 0;
    uint32_t longExpected = 0;
    uint8_t longChecksum = 0;
    uint32_t longStart = 0;

    for (uint32_t slot = 0; slot < SlotCount(); ++slot) {
        const uint8_t* e = Slot(slot);
        if (e[Entry::Name] == Entry::EndMark)
            break;
        if (e[Entry::Name] == Entry::DeletedMark) {
            longValid = false;
            continue;
        }
        uint8_t attributes = e[Entry::Attributes];
        if ((attributes & Entry::AttributeMask) == Entry::AttributeLongName) {
            uint32_t order = e[LongPart::Order] & LongPart::OrderMask;
            if (e[LongPart::Order] & LongPart::LastPart) {
                longValid = order >= 1 && order <= LongPart::MaxParts;
                longCount = order;
                longExpected = order;
                longChecksum = e[LongPart::Checksum];
                longStart = slot;
            } else if (!longValid || order != longExpected || e[LongPart::Checksum] != longChecksum) {
                longValid = false;
                continue;
            }
            if (!longValid || order == 0)
                continue;
            uint16_t* piece = units + (order - 1) * FatNames::UnitsPerLongEntry;
            for (size_t i = 0; i < LongPart::UnitCount; ++i)
                piece[i] = Endian::Le16(e + LongPart::UnitOffsets[i]);
            --longExpected;
            continue;
        }
        bool hadLong = longValid && longExpected == 0;
        longValid = false;
        if (attributes & Entry::AttributeVolumeLabel)
            continue;
        if (e[Entry::Name] == '.')
            continue;

        EntryView entry;
        entry.Bytes = e;
        entry.Slot = slot;
        entry.FirstSlot = slot;
        if (hadLong) {
            FatNames::ShortName shortName;
            Lib::CopyBytes(shortName.Bytes, e + Entry::Name, Entry::NameLength);
            if (FatNames::Checksum(shortName) == longChecksum) {
                size_t length = 0;
                while (length < longCount * FatNames::UnitsPerLongEntry && units[length] != 0 && units[length] != 0xFFFF)
                    ++length;
                if (length > 0) {
                    entry.LongName = units;
                    entry.LongLength = length;
                    entry.FirstSlot = longStart;
                }
            }
        }
        if (!visit(entry))
            return;
    }
}
