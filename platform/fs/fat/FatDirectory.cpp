#include "FatDirectory.h"

using namespace FatFormat;

static_assert(LongNameEntry::UnitCount == FatNames::UnitsPerLongEntry);

namespace {

constexpr uint32_t MaxDirectorySlots = 65536;
constexpr size_t SlotSize = DirectoryEntry::Size;

void FillShortEntry(uint8_t* entry, const FatNames::ShortName& name, uint8_t attributes, uint32_t cluster, Stamp stamp)
{
    Lib::FillBytes(entry, 0, SlotSize);
    Lib::CopyBytes(entry + DirectoryEntry::Name, name.Bytes, DirectoryEntry::NameLength);
    entry[DirectoryEntry::Attributes] = attributes;
    Endian::PutLe16(entry + DirectoryEntry::CreationTime, stamp.Time);
    Endian::PutLe16(entry + DirectoryEntry::CreationDate, stamp.Date);
    Endian::PutLe16(entry + DirectoryEntry::AccessDate, stamp.Date);
    Endian::PutLe16(entry + DirectoryEntry::WriteTime, stamp.Time);
    Endian::PutLe16(entry + DirectoryEntry::WriteDate, stamp.Date);
    FatDirectory::SetEntryCluster(entry, cluster);
}

FatNames::ShortName ShortNameOf(const uint8_t* entry)
{
    FatNames::ShortName name;
    Lib::CopyBytes(name.Bytes, entry + DirectoryEntry::Name, DirectoryEntry::NameLength);
    return name;
}

bool ShortTextMatches(const uint8_t* entry, StringView name)
{
    return FatNames::ShortNameTextEqualsIgnoringAsciiCase(ShortNameOf(entry), name);
}

// A long name that has the form of a plain short name (ASCII, eight and
// three), as that short name.
bool LongNameAsPlainShortName(const uint16_t* units, size_t unitCount, FatNames::ShortName& result)
{
    if (unitCount > FatNames::MaxPlainShortNameText)
        return false;
    char text[FatNames::MaxPlainShortNameText];
    for (size_t i = 0; i < unitCount; ++i) {
        if (units[i] >= 0x80)
            return false;
        text[i] = char(units[i]);
    }
    return FatNames::IsPlainShortName(StringView(text, unitCount), result);
}

}

uint32_t FatDirectory::EntryCluster(const uint8_t* entry, FatType type)
{
    uint32_t cluster = Endian::Le16(entry + DirectoryEntry::ClusterLow);
    if (type == FatType::Fat32)
        cluster |= uint32_t(Endian::Le16(entry + DirectoryEntry::ClusterHigh)) << 16;
    return cluster;
}

void FatDirectory::SetEntryCluster(uint8_t* entry, uint32_t cluster)
{
    Endian::PutLe16(entry + DirectoryEntry::ClusterLow, uint16_t(cluster));
    Endian::PutLe16(entry + DirectoryEntry::ClusterHigh, uint16_t(cluster >> 16));
}

ErrorOr<FatDirectory> FatDirectory::Load(FatDisk& disk, FatTable& table, uint32_t start)
{
    const FatLayout& layout = disk.Layout();
    FatDirectory directory(disk, table, start);
    if (start == 0) {
        if (layout.Type == FatType::Fat32)
            return FatDamaged("a directory entry has no cluster");
        uint32_t sectors = layout.FirstDataSector - layout.FirstRootSector;
        directory.m_bytes = TRY(ByteBuffer::CreateUninitialized(size_t(sectors) * layout.BytesPerSector));
        TRY(disk.ReadSectors(layout.FirstRootSector, sectors, directory.m_bytes.Data()));
        return directory;
    }
    uint32_t limit = Max<uint32_t>(MaxDirectorySlots * SlotSize / layout.ClusterSize, 1);
    uint32_t length = 0;
    directory.m_clusters = TRY(table.Chain(start, limit, &length));
    if (length > limit)
        return FatDamaged("a directory is too large");
    auto& clusters = directory.m_clusters;
    directory.m_bytes = TRY(ByteBuffer::CreateUninitialized(clusters.Size() * layout.ClusterSize));
    size_t i = 0;
    while (i < clusters.Size()) {
        size_t run = 1;
        while (i + run < clusters.Size() && clusters[i + run] == clusters[i] + run)
            ++run;
        TRY(disk.ReadSectors(layout.ClusterSector(clusters[i]), uint32_t(run * layout.SectorsPerCluster), directory.m_bytes.Data() + i * layout.ClusterSize));
        i += run;
    }
    return directory;
}

ErrorOr<void> FatDirectory::WriteSlots(uint32_t firstSlot, uint32_t count) const
{
    const FatLayout& layout = m_disk->Layout();
    uint32_t firstByte = firstSlot * SlotSize;
    uint32_t endByte = (firstSlot + count) * SlotSize;
    uint32_t sector = firstByte / layout.BytesPerSector;
    uint32_t endSector = (endByte + layout.BytesPerSector - 1) / layout.BytesPerSector;
    while (sector < endSector) {
        uint64_t diskSector;
        uint32_t run;
        if (m_start == 0) {
            diskSector = layout.FirstRootSector + sector;
            run = endSector - sector;
        } else {
            uint32_t index = sector / layout.SectorsPerCluster;
            uint32_t within = sector % layout.SectorsPerCluster;
            diskSector = layout.ClusterSector(m_clusters[index]) + within;
            run = Min(layout.SectorsPerCluster - within, endSector - sector);
        }
        TRY(m_disk->WriteSectors(diskSector, run, m_bytes.Data() + size_t(sector) * layout.BytesPerSector));
        sector += run;
    }
    return {};
}

VolumeNode FatDirectory::NodeOf(const EntryView& entry) const
{
    const uint8_t* e = entry.Bytes;
    VolumeNode node;
    node.IsDirectory = e[DirectoryEntry::Attributes] & DirectoryEntry::AttributeDirectory;
    node.Start = EntryCluster(e, m_disk->Layout().Type);
    node.Size = node.IsDirectory ? 0 : EntrySize(e);
    node.Parent = m_start;
    node.EntrySlot = entry.Slot;
    node.FirstSlot = entry.FirstSlot;
    if (entry.LongLength)
        node.Name = FatNames::FromUtf16(entry.LongName, entry.LongLength);
    else
        node.Name = FatNames::ShortNameText(ShortNameOf(e), e[DirectoryEntry::CaseFlags]);
    return node;
}

Optional<VolumeNode> FatDirectory::Lookup(StringView name, TakenNames* taken) const
{
    // The lower-case flags do not change a match without regard to case, so
    // an entry without a long name matches by its shown name exactly when it
    // matches by its short name.
    Optional<VolumeNode> byName;
    Optional<VolumeNode> byShortName;
    ForEachEntry([&](const EntryView& entry) {
        if (taken) {
            auto stored = ShortNameOf(entry.Bytes);
            if (taken->Basis.MayTry(stored))
                taken->Names.Add(stored);
            // Without a long name, the shown name can only be the stored
            // short name again.
            FatNames::ShortName asShort;
            if (entry.LongLength && LongNameAsPlainShortName(entry.LongName, entry.LongLength, asShort) && taken->Basis.MayTry(asShort))
                taken->Names.Add(asShort);
        }
        bool matches = entry.LongLength
            ? FatNames::Utf16EqualsIgnoringAsciiCase(entry.LongName, entry.LongLength, name)
            : ShortTextMatches(entry.Bytes, name);
        if (matches) {
            byName = NodeOf(entry);
            return false;
        }
        if (!byShortName && entry.LongLength && ShortTextMatches(entry.Bytes, name))
            byShortName = NodeOf(entry);
        return true;
    });
    return byName ? Move(byName) : Move(byShortName);
}

// The first run of free slots long enough. A run that fits in one sector
// is kept in one, so that a power cut leaves the entry whole or not at all.
FatDirectory::FreeRun FatDirectory::FindFreeRun(uint32_t needed) const
{
    uint32_t slotsPerSector = m_disk->Layout().BytesPerSector / SlotSize;
    bool withinSector = needed <= slotsPerSector;
    FreeRun run;
    run.EndMark = SlotCount();
    for (uint32_t slot = 0; slot < SlotCount() && run.Length < needed; ++slot) {
        uint8_t first = Slot(slot)[DirectoryEntry::Name];
        if (first == DirectoryEntry::EndMark && run.EndMark == SlotCount())
            run.EndMark = slot;
        if (slot < run.EndMark && first != DirectoryEntry::DeletedMark) {
            run.Length = 0;
            continue;
        }
        if (run.Length == 0 || (withinSector && slot % slotsPerSector == 0)) {
            run.Start = slot;
            run.Length = 0;
        }
        ++run.Length;
    }
    return run;
}

// Adds clusters to the directory for the slots that the run lacks; the
// run then ends in them.
ErrorOr<void> FatDirectory::Grow(FreeRun& run, uint32_t needed)
{
    const FatLayout& layout = m_disk->Layout();
    if (m_start == 0)
        return Error::WithMessage("The root directory is full.");
    bool withinSector = needed <= layout.BytesPerSector / SlotSize;
    if (withinSector || run.Length == 0) {
        run.Start = SlotCount();
        run.Length = 0;
    }
    uint32_t missingBytes = (needed - run.Length) * SlotSize;
    uint32_t newClusters = (missingBytes + layout.ClusterSize - 1) / layout.ClusterSize;
    if (uint64_t(m_clusters.Size() + newClusters) * layout.ClusterSize / SlotSize > MaxDirectorySlots)
        return Error::WithMessage("The directory is full.");
    // Zeroed before they join the directory, so that stale bytes never
    // show as entries.
    auto added = TRY(m_table->Allocate(newClusters, 0, m_clusters.Last()));
    auto zeroed = m_disk->ZeroClusters(added);
    if (zeroed.IsError())
        return m_table->GiveBack(zeroed.ReleaseError(), added, 0);
    auto linked = m_table->Link(m_clusters.Last(), added[0]);
    if (linked.IsError())
        return m_table->GiveBack(linked.ReleaseError(), added, m_clusters.Last());
    auto grown = TRY(ByteBuffer::Create(m_bytes.Size() + size_t(newClusters) * layout.ClusterSize));
    Lib::CopyBytes(grown.Data(), m_bytes.Data(), m_bytes.Size());
    m_bytes = Move(grown);
    for (uint32_t cluster : added)
        m_clusters.Append(cluster);
    return {};
}

// When the run lies past the end mark: the slots from the mark to the one
// behind the run are cleared first (they may hold stale bytes), then those
// in front of the run become deleted ones, so that the end mark only ever
// moves over cleared slots.
ErrorOr<void> FatDirectory::ClearPastEndMark(const FreeRun& run, uint32_t needed)
{
    uint32_t entryEnd = run.Start + needed;
    if (run.EndMark >= entryEnd)
        return {};
    uint32_t clearEnd = Min(entryEnd + 1, SlotCount());
    uint32_t changedFirst = clearEnd;
    uint32_t changedEnd = 0;
    for (uint32_t slot = run.EndMark; slot < clearEnd; ++slot) {
        uint8_t* e = Slot(slot);
        bool clear = true;
        for (size_t i = 0; i < SlotSize && clear; ++i)
            clear = e[i] == 0;
        if (clear)
            continue;
        Lib::FillBytes(e, 0, SlotSize);
        changedFirst = Min(changedFirst, slot);
        changedEnd = slot + 1;
    }
    if (changedFirst < changedEnd)
        TRY(WriteSlots(changedFirst, changedEnd - changedFirst));
    if (run.EndMark < run.Start) {
        for (uint32_t slot = run.EndMark; slot < run.Start; ++slot)
            Slot(slot)[DirectoryEntry::Name] = DirectoryEntry::DeletedMark;
        TRY(WriteSlots(run.EndMark, run.Start - run.EndMark));
    }
    return {};
}

// A new directory's cluster, holding "." and ".." (0 for the root).
ErrorOr<uint32_t> FatDirectory::MakeDirectoryCluster(uint32_t parent, Stamp stamp)
{
    const FatLayout& layout = m_disk->Layout();
    auto clusters = TRY(m_table->Allocate(1, 0));
    uint32_t cluster = clusters[0];
    auto block = TRY(ByteBuffer::Create(layout.ClusterSize));
    FatNames::ShortName dot;
    Lib::FillBytes(dot.Bytes, ' ', DirectoryEntry::NameLength);
    dot.Bytes[0] = '.';
    FillShortEntry(block.Data(), dot, DirectoryEntry::AttributeDirectory, cluster, stamp);
    dot.Bytes[1] = '.';
    FillShortEntry(block.Data() + SlotSize, dot, DirectoryEntry::AttributeDirectory, parent, stamp);
    TRY(m_disk->WriteSectors(layout.ClusterSector(cluster), layout.SectorsPerCluster, block.Data()));
    return cluster;
}

// The long name's parts, last part first; the name ends with a 0 unit and
// the rest of its last part is filled with 0xFFFF.
void FatDirectory::FillLongNameSlots(uint32_t firstSlot, uint32_t count, const Vector<uint16_t>& units, uint8_t checksum)
{
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* e = Slot(firstSlot + i);
        uint32_t order = count - i;
        Lib::FillBytes(e, 0, SlotSize);
        e[LongNameEntry::Order] = uint8_t(order | (i == 0 ? LongNameEntry::LastPart : 0));
        e[LongNameEntry::Attributes] = DirectoryEntry::AttributeLongName;
        e[LongNameEntry::Checksum] = checksum;
        for (size_t k = 0; k < LongNameEntry::UnitCount; ++k) {
            size_t index = (order - 1) * LongNameEntry::UnitCount + k;
            uint16_t unit = index < units.Size() ? units[index] : index == units.Size() ? 0 : 0xFFFF;
            Endian::PutLe16(e + LongNameEntry::UnitOffsets[k], unit);
        }
    }
}

// A long name that runs over a sector's end goes out in two writes, the
// sector with the short entry last: a cut between them leaves an orphaned
// part of a long name, never an entry with half of one.
ErrorOr<void> FatDirectory::WriteNewEntry(uint32_t firstSlot, uint32_t entrySlot)
{
    uint32_t slotsPerSector = m_disk->Layout().BytesPerSector / SlotSize;
    uint32_t entrySectorSlot = entrySlot - entrySlot % slotsPerSector;
    if (entrySectorSlot > firstSlot) {
        TRY(WriteSlots(firstSlot, entrySectorSlot - firstSlot));
        TRY(WriteSlots(entrySectorSlot, entrySlot + 1 - entrySectorSlot));
    } else {
        TRY(WriteSlots(firstSlot, entrySlot + 1 - firstSlot));
    }
    return {};
}

ErrorOr<VolumeNode> FatDirectory::CreateEntry(const VolumeNode& directory, StringView name, bool isDirectory, const TakenNames& taken, Stamp stamp)
{
    FatNames::ShortName shortName;
    uint32_t longSlots = 0;
    Vector<uint16_t> units;
    if (!FatNames::IsPlainShortName(name, shortName)) {
        shortName = TRY(FatNames::MakeShortName(name, taken.Basis, taken.Names));
        FatNames::ToUtf16(name, units);
        longSlots = uint32_t((units.Size() + FatNames::UnitsPerLongEntry - 1) / FatNames::UnitsPerLongEntry);
    }
    uint32_t needed = longSlots + 1;

    FreeRun run = FindFreeRun(needed);
    if (run.Length < needed)
        TRY(Grow(run, needed));
    TRY(ClearPastEndMark(run, needed));

    uint32_t firstCluster = 0;
    if (isDirectory)
        firstCluster = TRY(MakeDirectoryCluster(directory.IsRoot ? 0 : directory.Start, stamp));

    FillLongNameSlots(run.Start, longSlots, units, FatNames::Checksum(shortName));
    uint32_t entrySlot = run.Start + longSlots;
    FillShortEntry(Slot(entrySlot), shortName,
        isDirectory ? DirectoryEntry::AttributeDirectory : DirectoryEntry::AttributeArchive, firstCluster, stamp);
    TRY(WriteNewEntry(run.Start, entrySlot));
    // The entry is there: a failure to update the hint for other systems
    // does not undo that.
    (void)m_table->WriteFsInfo();

    VolumeNode node;
    node.Name = name;
    node.IsDirectory = isDirectory;
    node.Start = firstCluster;
    node.Parent = m_start;
    node.FirstSlot = run.Start;
    node.EntrySlot = entrySlot;
    return node;
}

ErrorOr<void> FatDirectory::RemoveEntry(const VolumeNode& node)
{
    for (uint32_t slot = node.FirstSlot; slot <= node.EntrySlot; ++slot)
        Slot(slot)[DirectoryEntry::Name] = DirectoryEntry::DeletedMark;
    // The sector with the short entry first, so that a cut leaves at worst
    // an orphaned part of a long name in the sectors before it.
    uint32_t slotsPerSector = m_disk->Layout().BytesPerSector / SlotSize;
    uint32_t entrySectorSlot = node.EntrySlot - node.EntrySlot % slotsPerSector;
    uint32_t firstWritten = entrySectorSlot > node.FirstSlot ? entrySectorSlot : node.FirstSlot;
    TRY(WriteSlots(firstWritten, node.EntrySlot + 1 - firstWritten));
    // The short entry is gone, so the removal has happened: long-name parts
    // that a disk error keeps are orphans, which a disk check gives back,
    // and belong to no file.
    if (firstWritten > node.FirstSlot)
        (void)WriteSlots(node.FirstSlot, firstWritten - node.FirstSlot);
    return {};
}
