/*
 * Mounts a FAT volume on a block device and serves directory and file operations on it. Mount
 * builds the volume's FatDisk from the boot sector, then the FatTable (owned, deleted with the
 * volume) over that disk. Directory work loads a directory through LoadDirectory and hands
 * lookups, entry creation and removal to FatDirectory. File contents go through cluster chains
 * from the table. A write puts data into clusters first, then writes the one directory entry that
 * switches the file to them, and only then releases clusters no longer used and updates FSInfo, so
 * a failure late in that order costs lost clusters, not data.
 */
#include "FatVolume.h"
#include "../../Services.h"

using namespace FatFormat;

FatVolume::FatVolume(BlockDevice& device, const FatLayout& layout, RealTimeClock* clock)
    : m_disk(device, layout)
    , m_clock(clock)
{
}

FatVolume::~FatVolume()
{
    delete m_table;
}

ErrorOr<FatVolume*> FatVolume::Mount(BlockDevice& device, RealTimeClock* clock)
{
    TRY(FatLayout::CheckDevice(device.SectorSize(), device.SectorCount()));
    auto boot = TRY(ByteBuffer::Create(device.SectorSize()));
    TRY(device.Read(0, 1, boot.Data()));
    auto layout = TRY(FatLayout::Read(boot.Data(), device.SectorSize(), device.SectorCount()));
    // The volume is made before the table because FatTable keeps a reference to the FatDisk it is
    // given, which must be the volume's own m_disk.
    auto* volume = new FatVolume(device, layout, clock);
    auto table = FatTable::Create(volume->m_disk);
    if (table.IsError()) {
        delete volume;
        return table.ReleaseError();
    }
    volume->m_table = table.Value();
    return volume;
}

// Without a clock, or when reading it fails, the stamp is made from a default-constructed
// DateTime.
Stamp FatVolume::Now() const
{
    DateTime now;
    if (m_clock) {
        auto read = m_clock->Read();
        if (!read.IsError())
            now = read.ReleaseValue();
    }
    return StampOf(now);
}

ErrorOr<uint64_t> FatVolume::FreeBytes()
{
    // Widened to 64 bits before the multiply: 4,000,000 free clusters of 32768 bytes are
    // 131,072,000,000 bytes, beyond 32 bits.
    return uint64_t(TRY(m_table->FreeClusterCount())) * m_disk.Layout().ClusterSize;
}

VolumeNode FatVolume::Root() const
{
    VolumeNode root;
    root.IsDirectory = true;
    root.IsRoot = true;
    // Only FAT32 keeps its root in a cluster chain; otherwise Start is 0, which DirectoryStart
    // lets through because IsRoot is set.
    root.Start = m_disk.Layout().Type == FatType::Fat32 ? m_disk.Layout().RootCluster : 0;
    return root;
}

ErrorOr<uint32_t> FatVolume::DirectoryStart(const VolumeNode& directory) const
{
    if (!directory.IsDirectory)
        return Error::WithMessage("'" + directory.Name + "' is not a directory.");
    if (!directory.IsRoot && !m_disk.Layout().IsDataCluster(directory.Start))
        return FatDamaged("a directory entry points outside the data area");
    return directory.Start;
}

ErrorOr<Vector<VolumeNode>> FatVolume::List(const VolumeNode& directory)
{
    auto data = TRY(LoadDirectory(TRY(DirectoryStart(directory))));
    Vector<VolumeNode> nodes;
    bool enoughMemory = true;
    data.ForEachEntry([&](const FatDirectory::EntryView& entry) {
        // A failed append returns false, which stops the walk, and the whole listing then fails.
        enoughMemory = nodes.TryAppend(data.NodeOf(entry));
        return enoughMemory;
    });
    if (!enoughMemory)
        return Error::WithMessage("Not enough memory for a directory listing.");
    return nodes;
}

ErrorOr<Optional<VolumeNode>> FatVolume::Find(const VolumeNode& directory, StringView name)
{
    auto data = TRY(LoadDirectory(TRY(DirectoryStart(directory))));
    return data.Lookup(name);
}

ErrorOr<void> FatVolume::CheckName(StringView name) const
{
    return FatNames::CheckName(name);
}

ErrorOr<bool> FatVolume::IsEmptyDirectory(const VolumeNode& directory)
{
    auto data = TRY(LoadDirectory(TRY(DirectoryStart(directory))));
    bool empty = true;
    data.ForEachEntry([&](const FatDirectory::EntryView&) {
        // Any entry the walk reports means not empty, so the first one ends it.
        empty = false;
        return false;
    });
    return empty;
}

ErrorOr<VolumeNode> FatVolume::Create(const VolumeNode& directory, StringView name, bool isDirectory)
{
    TRY(FatNames::CheckName(name));
    auto data = TRY(LoadDirectory(TRY(DirectoryStart(directory))));
    FatNames::ShortName plain;
    FatDirectory::TakenNames taken;
    // Taken short names are gathered during the lookup only when a short name will have to be
    // made; a name that is not UTF-8 makes MakeBasis fail and gathers nothing.
    bool needsTaken = !FatNames::IsPlainShortName(name, plain) && FatNames::MakeBasis(name, taken.Basis);
    if (data.Lookup(name, needsTaken ? &taken : nullptr))
        return Error::WithMessage("'" + String(name) + "' already exists.");
    return data.CreateEntry(directory, name, isDirectory, taken, Now());
}

ErrorOr<VolumeNode> FatVolume::FindOrCreate(const VolumeNode& directory, StringView name, bool isDirectory, bool& created)
{
    auto data = TRY(LoadDirectory(TRY(DirectoryStart(directory))));
    FatNames::ShortName plain;
    FatDirectory::TakenNames taken;
    bool needsTaken = !FatNames::IsPlainShortName(name, plain) && FatNames::MakeBasis(name, taken.Basis);
    auto existing = data.Lookup(name, needsTaken ? &taken : nullptr);
    created = !existing;
    if (existing)
        return Move(existing.Value());
    // The name is checked only when it is about to be created, after the lookup, so an existing
    // entry is returned whatever CheckName would say of its name.
    TRY(FatNames::CheckName(name));
    return data.CreateEntry(directory, name, isDirectory, taken, Now());
}

ErrorOr<void> FatVolume::Remove(const VolumeNode& node)
{
    if (node.IsRoot)
        return Error::WithMessage("A volume's root cannot be removed.");
    auto data = TRY(LoadDirectory(node.Parent));
    // The node may be stale: its slot must still exist and hold a live short entry with the same
    // start cluster, or nothing is changed.
    if (node.EntrySlot >= data.SlotCount() || node.FirstSlot > node.EntrySlot)
        return Error::WithMessage("The entry has changed on the volume.");
    const uint8_t* e = data.Slot(node.EntrySlot);
    if (e[DirectoryEntry::Name] == DirectoryEntry::EndMark || e[DirectoryEntry::Name] == DirectoryEntry::DeletedMark || FatDirectory::EntryCluster(e, m_disk.Layout().Type) != node.Start)
        return Error::WithMessage("The entry has changed on the volume.");
    if (node.IsDirectory && !TRY(IsEmptyDirectory(node)))
        return Error::WithMessage("The directory is not empty.");
    Vector<uint32_t> clusters;
    if (node.Start != 0)
        clusters = TRY(m_table->Chain(node.Start));

    TRY(data.RemoveEntry(node));
    // The short entry is gone, so the removal has happened: clusters that a
    // disk error keeps are lost space, which a disk check gives back, and
    // belong to no file.
    (void)m_table->FreeClusters(clusters.Data(), clusters.Size());
    (void)m_table->WriteFsInfo();
    return {};
}

ErrorOr<ByteBuffer> FatVolume::ReadFile(const VolumeNode& file)
{
    const FatLayout& layout = m_disk.Layout();
    // An empty file may have Start 0, so its chain is not read.
    if (file.Size == 0)
        return ByteBuffer();
    // Rounded up: a size of 5000 with 2048-byte clusters needs 3; the rest of the chain is still
    // walked and checked.
    uint32_t needed = uint32_t((file.Size + layout.ClusterSize - 1) / layout.ClusterSize);
    auto clusters = TRY(m_table->Chain(file.Start, needed));
    if (clusters.Size() < needed)
        return FatDamaged("a file is longer than its cluster chain");
    auto buffer = TRY(ByteBuffer::CreateUninitialized(size_t(file.Size)));
    size_t offset = 0;
    size_t i = 0;
    while (i < clusters.Size()) {
        size_t run = 1;
        // Consecutive cluster numbers are read in one call: clusters 10, 11, 12, 20 give a run of
        // 3, then a run of 1.
        while (i + run < clusters.Size() && clusters[i + run] == clusters[i] + run)
            ++run;
        size_t runBytes = run * layout.ClusterSize;
        size_t left = buffer.Size() - offset;
        if (runBytes <= left) {
            TRY(m_disk.ReadSectors(layout.ClusterSector(clusters[i]), uint32_t(run * layout.SectorsPerCluster), buffer.Data() + offset));
        } else {
            // The last cluster is partly used: whole sectors go straight
            // into the buffer, the last partial one through a sector buffer.
            size_t wholeSectors = left / layout.BytesPerSector;
            if (wholeSectors)
                TRY(m_disk.ReadSectors(layout.ClusterSector(clusters[i]), uint32_t(wholeSectors), buffer.Data() + offset));
            size_t rest = left - wholeSectors * layout.BytesPerSector;
            if (rest) {
                auto sector = TRY(ByteBuffer::Create(layout.BytesPerSector));
                TRY(m_disk.ReadSectors(layout.ClusterSector(clusters[i]) + wholeSectors, 1, sector.Data()));
                Lib::CopyBytes(buffer.Data() + offset + wholeSectors * layout.BytesPerSector, sector.Data(), rest);
            }
            // Only the bytes that remained were filled, so offset ends exactly at the buffer's
            // size.
            runBytes = left;
        }
        offset += runBytes;
        i += run;
    }
    return buffer;
}

// Writes `size` bytes at byte `offset` of the chain: a partly used first
// cluster is read and merged, whole clusters go in runs straight from the
// data, and the rest of a partly filled last cluster is zeroed.
ErrorOr<void> FatVolume::TransferData(const Vector<uint32_t>& clusters, uint64_t offset, const uint8_t* data, size_t size)
{
    const FatLayout& layout = m_disk.Layout();
    // Offset 5000 with 2048-byte clusters gives index 2 and within 904.
    size_t index = size_t(offset / layout.ClusterSize);
    size_t within = size_t(offset % layout.ClusterSize);
    // One cluster-sized buffer, made on first need and shared by the partial first and last
    // clusters.
    Optional<ByteBuffer> scratch;
    auto clusterBuffer = [&]() -> ErrorOr<uint8_t*> {
        if (!scratch)
            scratch = TRY(ByteBuffer::Create(layout.ClusterSize));
        return scratch->Data();
    };
    if (within && size) {
        uint8_t* block = TRY(clusterBuffer());
        TRY(m_disk.ReadSectors(layout.ClusterSector(clusters[index]), layout.SectorsPerCluster, block));
        size_t count = Min(size, layout.ClusterSize - within);
        Lib::CopyBytes(block + within, data, count);
        // Everything after the new bytes in this cluster is zeroed: writes only land at the file's
        // end, so nothing past them is kept.
        Lib::FillBytes(block + within + count, 0, layout.ClusterSize - within - count);
        TRY(m_disk.WriteSectors(layout.ClusterSector(clusters[index]), layout.SectorsPerCluster, block));
        data += count;
        size -= count;
        ++index;
    }
    while (size >= layout.ClusterSize) {
        size_t run = 1;
        // A run grows while a whole further cluster of data is left and the next cluster number
        // follows on.
        while ((run + 1) * layout.ClusterSize <= size && clusters[index + run] == clusters[index] + run)
            ++run;
        TRY(m_disk.WriteSectors(layout.ClusterSector(clusters[index]), uint32_t(run * layout.SectorsPerCluster), data));
        data += run * layout.ClusterSize;
        size -= run * layout.ClusterSize;
        index += run;
    }
    if (size) {
        uint8_t* block = TRY(clusterBuffer());
        Lib::CopyBytes(block, data, size);
        // A partly filled last cluster is padded with zeros before it is written.
        Lib::FillBytes(block + size, 0, layout.ClusterSize - size);
        TRY(m_disk.WriteSectors(layout.ClusterSector(clusters[index]), layout.SectorsPerCluster, block));
    }
    return {};
}

ErrorOr<void> FatVolume::WriteFile(VolumeNode& file, const uint8_t* data, size_t size, bool append)
{
    const FatLayout& layout = m_disk.Layout();
    if (file.IsDirectory || file.IsRoot)
        return Error::WithMessage("'" + file.Name + "' is a directory.");
    auto directory = TRY(LoadDirectory(file.Parent));
    if (file.EntrySlot >= directory.SlotCount())
        return Error::WithMessage("The entry has changed on the volume.");
    uint8_t* e = directory.Slot(file.EntrySlot);
    uint8_t& attributes = e[DirectoryEntry::Attributes];
    if (e[DirectoryEntry::Name] == DirectoryEntry::EndMark || e[DirectoryEntry::Name] == DirectoryEntry::DeletedMark
        || (attributes & (DirectoryEntry::AttributeDirectory | DirectoryEntry::AttributeVolumeLabel)) || attributes == DirectoryEntry::AttributeLongName)
        return Error::WithMessage("The entry has changed on the volume.");
    if (attributes & DirectoryEntry::AttributeReadOnly)
        return Error::WithMessage("'" + file.Name + "' is read-only.");

    uint32_t first = FatDirectory::EntryCluster(e, layout.Type);
    uint64_t oldSize = FatDirectory::EntrySize(e);
    uint64_t newSize = append ? oldSize + size : size;
    // The entry's size field is 32 bits.
    if (newSize > 0xFFFFFFFFull)
        return Error::WithMessage("A file on a FAT volume cannot be larger than 4 GiB - 1 bytes.");
    uint32_t needed = uint32_t((newSize + layout.ClusterSize - 1) / layout.ClusterSize);

    Vector<uint32_t> old;
    if (first != 0)
        old = TRY(m_table->Chain(first));
    // Appending writes at the old size, which the chain must cover.
    if (append && uint64_t(old.Size()) * layout.ClusterSize < oldSize)
        return FatDamaged("a file is longer than its cluster chain");

    // A replacement goes into clusters of its own when the volume has room
    // for both copies, so that the entry's switch to them is the one write
    // that decides between the old content and the new. Otherwise, and when
    // appending, the file's own chain is written over, grown or cut.
    bool separate = !append && needed && (old.IsEmpty() || TRY(m_table->FreeClusterCount()) >= needed);
    Vector<uint32_t> added;
    uint32_t linkedFrom = 0;
    if (separate) {
        // Not linked to anything: until the entry points at them they are only lost clusters.
        added = TRY(m_table->Allocate(needed, 0));
    } else if (needed > old.Size()) {
        linkedFrom = old.IsEmpty() ? 0 : old.Last();
        // Allocate links the new clusters after the old last cluster; linkedFrom lets GiveBack end
        // the chain there again on failure.
        added = TRY(m_table->Allocate(uint32_t(needed - old.Size()), linkedFrom));
        for (uint32_t cluster : added)
            old.Append(cluster);
    }
    const Vector<uint32_t>& clusters = separate ? added : old;
    if (size) {
        auto written = TransferData(clusters, append ? oldSize : 0, data, size);
        // The entry still points at the old chain, so the clusters taken are given back.
        if (written.IsError())
            return m_table->GiveBack(written.ReleaseError(), added, linkedFrom);
    }

    Stamp stamp = Now();
    uint32_t newFirst = needed ? clusters[0] : 0;
    // The entry is changed in the loaded directory and reaches the disk as a single slot write,
    // the step that commits the new content.
    FatDirectory::SetEntryCluster(e, newFirst);
    Endian::PutLe32(e + DirectoryEntry::FileSize, uint32_t(newSize));
    attributes |= DirectoryEntry::AttributeArchive;
    Endian::PutLe16(e + DirectoryEntry::WriteTime, stamp.Time);
    Endian::PutLe16(e + DirectoryEntry::WriteDate, stamp.Date);
    Endian::PutLe16(e + DirectoryEntry::AccessDate, stamp.Date);
    auto switched = directory.WriteSlots(file.EntrySlot, 1);
    if (switched.IsError()) {
        // The clusters taken may only be given back when the entry on the
        // disk does not point at them.
        if (!added.IsEmpty()) {
            // The entry is read back from the disk; if it cannot be read or no longer matches the
            // old start and size, the clusters are kept, lost at worst.
            auto unchanged = EntryOnDiskIs(file, first, uint32_t(oldSize));
            if (!unchanged.IsError() && unchanged.Value())
                return m_table->GiveBack(switched.ReleaseError(), added, linkedFrom);
        }
        return switched.ReleaseError();
    }
    // The caller's node follows the entry only once it is on the disk.
    file.Start = newFirst;
    file.Size = newSize;

    // The new content is in place. What follows lets go of the clusters no
    // longer used; a failure there leaves lost clusters only, and the write
    // has still been done.
    auto release = [&]() -> ErrorOr<void> {
        // A replacement in separate clusters leaves the whole old chain unused.
        if (separate)
            return m_table->FreeClusters(old.Data(), old.Size());
        if (old.Size() > needed) {
            // The new end is on the disk before the clusters after it are free.
            uint32_t taken = 0;
            // With needed 0 the entry already holds start 0, so no end is written and the whole
            // old chain is freed.
            if (needed)
                taken = TRY(m_table->EndChainAt(old[needed - 1], old.Data() + needed, old.Size() - needed));
            if (taken)
                old.Append(taken);
            TRY(m_table->FreeClusters(old.Data() + needed, old.Size() - needed));
        }
        return {};
    };
    if (!release().IsError())
        (void)m_table->WriteFsInfo();
    return {};
}

ErrorOr<bool> FatVolume::EntryOnDiskIs(const VolumeNode& file, uint32_t start, uint32_t size)
{
    const FatLayout& layout = m_disk.Layout();
    auto directory = TRY(LoadDirectory(file.Parent));
    // A slot beyond the directory reads as changed, so the caller keeps the clusters.
    if (file.EntrySlot >= directory.SlotCount())
        return false;
    const uint8_t* e = directory.Slot(file.EntrySlot);
    return FatDirectory::EntryCluster(e, layout.Type) == start && FatDirectory::EntrySize(e) == size;
}
