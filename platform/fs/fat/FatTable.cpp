#include "FatTable.h"
#include "../../../lib/ByteBuffer.h"
#include "../../../lib/Endian.h"
#include "../../../lib/Memory.h"
#include "FatFormat.h"

using namespace FatFormat;

FatTable::FatTable(FatDisk& disk)
    : m_disk(disk)
    , m_layout(disk.Layout())
{
}

ErrorOr<FatTable*> FatTable::Create(FatDisk& disk)
{
    auto* table = new FatTable(disk);
    auto fail = [&](Error error) -> ErrorOr<FatTable*> {
        delete table;
        return error;
    };
    const FatLayout& layout = disk.Layout();
    // The cache's sectors, then as many again to put a run of them together.
    table->m_cacheMemory = static_cast<uint8_t*>(Lib::TryAllocate(2 * CacheSize * layout.BytesPerSector));
    if (!table->m_cacheMemory)
        return fail(Error::WithMessage("Not enough memory to mount the volume."));
    for (size_t i = 0; i < CacheSize; ++i)
        table->m_cache[i].Data = table->m_cacheMemory + i * layout.BytesPerSector;

    if (layout.FsInfoSector) {
        auto info = ByteBuffer::Create(layout.BytesPerSector);
        if (info.IsError())
            return fail(info.ReleaseError());
        auto read = disk.ReadSectors(layout.FsInfoSector, 1, info.Value().Data());
        if (read.IsError())
            return fail(read.ReleaseError());
        const uint8_t* s = info.Value().Data();
        if (Endian::Le32(s + FsInfo::LeadSignature) == FsInfo::LeadValue && Endian::Le32(s + FsInfo::StructSignature) == FsInfo::StructValue
            && Endian::Le32(s + FsInfo::TrailSignature) == FsInfo::TrailValue) {
            // The free count is only a hint that another system may have
            // left stale: the table is counted instead, at first need. The
            // next-free hint only says where a search starts.
            table->m_fsInfoSector = layout.FsInfoSector;
            table->m_fsInfoKnown = true;
            table->m_fsInfoFree = Endian::Le32(s + FsInfo::FreeCount);
            table->m_fsInfoNext = Endian::Le32(s + FsInfo::NextFree);
            uint32_t nextFree = Endian::Le32(s + FsInfo::NextFree);
            if (layout.IsDataCluster(nextFree))
                table->m_nextFree = nextFree;
        }
    }
    return table;
}

FatTable::~FatTable()
{
    (void)Flush();
    Lib::Free(m_cacheMemory);
}

ErrorOr<void> FatTable::Link(uint32_t from, uint32_t to)
{
    TRY(WriteEntry(from, to));
    return Flush();
}

// The table cache: a few sectors of the active copy, least recently used
// one replaced; a changed sector goes to every copy when it is written.
ErrorOr<uint8_t*> FatTable::TableSector(uint32_t index, bool forWrite)
{
    CachedSector* victim = &m_cache[0];
    for (auto& entry : m_cache) {
        if (entry.Valid && entry.Index == index) {
            entry.LastUse = ++m_useCounter;
            entry.Dirty |= forWrite;
            return entry.Data;
        }
        if (!entry.Valid || (victim->Valid && entry.LastUse < victim->LastUse))
            victim = &entry;
    }
    if (victim->Valid && victim->Dirty) {
        for (uint32_t copy = 0; copy < m_layout.FatCount; ++copy)
            TRY(m_disk.WriteSectors(m_layout.TableSector(copy, victim->Index), 1, victim->Data));
    }
    victim->Valid = false;
    TRY(m_disk.ReadSectors(m_layout.TableSector(m_layout.ActiveFat, index), 1, victim->Data));
    victim->Valid = true;
    victim->Dirty = forWrite;
    victim->Index = index;
    victim->LastUse = ++m_useCounter;
    return victim->Data;
}

ErrorOr<void> FatTable::Flush()
{
    // Changed sectors that follow each other in the table go out as one
    // run, to each copy in turn, lowest run first.
    for (;;) {
        CachedSector* run[CacheSize];
        size_t length = 0;
        for (auto& entry : m_cache) {
            if (entry.Valid && entry.Dirty && (!length || entry.Index < run[0]->Index))
                run[0] = &entry, length = 1;
        }
        if (!length)
            return {};
        for (bool grown = true; grown && length < CacheSize;) {
            grown = false;
            for (auto& entry : m_cache) {
                if (entry.Valid && entry.Dirty && entry.Index == run[length - 1]->Index + 1) {
                    run[length++] = &entry;
                    grown = true;
                    break;
                }
            }
        }
        uint8_t* staging = m_cacheMemory + CacheSize * m_layout.BytesPerSector;
        for (size_t i = 0; i < length; ++i)
            Lib::CopyBytes(staging + i * m_layout.BytesPerSector, run[i]->Data, m_layout.BytesPerSector);
        for (uint32_t copy = 0; copy < m_layout.FatCount; ++copy)
            TRY(m_disk.WriteSectors(m_layout.TableSector(copy, run[0]->Index), uint32_t(length), staging));
        for (size_t i = 0; i < length; ++i)
            run[i]->Dirty = false;
    }
}

ErrorOr<uint32_t> FatTable::ReadEntry(uint32_t cluster)
{
    switch (m_layout.Type) {
    case FatType::Fat12: {
        uint32_t offset = cluster + cluster / 2;
        uint8_t* first = TRY(TableSector(offset / m_layout.BytesPerSector, false));
        uint32_t low = first[offset % m_layout.BytesPerSector];
        uint8_t* second = TRY(TableSector((offset + 1) / m_layout.BytesPerSector, false));
        uint32_t value = low | uint32_t(second[(offset + 1) % m_layout.BytesPerSector]) << 8;
        return (cluster & 1) ? value >> 4 : value & 0xFFF;
    }
    case FatType::Fat16: {
        uint32_t offset = cluster * 2;
        uint8_t* sector = TRY(TableSector(offset / m_layout.BytesPerSector, false));
        return uint32_t(Endian::Le16(sector + offset % m_layout.BytesPerSector));
    }
    case FatType::Fat32: {
        uint32_t offset = cluster * 4;
        uint8_t* sector = TRY(TableSector(offset / m_layout.BytesPerSector, false));
        return Endian::Le32(sector + offset % m_layout.BytesPerSector) & Fat32EntryBits;
    }
    }
    return 0u;
}

ErrorOr<void> FatTable::WriteEntry(uint32_t cluster, uint32_t value)
{
    if (m_freeCount.HasValue()) {
        uint32_t old = TRY(ReadEntry(cluster));
        if (old == 0 && value != 0)
            m_freeCount = m_freeCount.Value() - 1;
        else if (old != 0 && value == 0)
            m_freeCount = m_freeCount.Value() + 1;
    }
    switch (m_layout.Type) {
    case FatType::Fat12: {
        uint32_t offset = cluster + cluster / 2;
        uint8_t* first = TRY(TableSector(offset / m_layout.BytesPerSector, true));
        uint8_t& low = first[offset % m_layout.BytesPerSector];
        if (cluster & 1)
            low = uint8_t((low & 0x0F) | (value << 4 & 0xF0));
        else
            low = uint8_t(value);
        uint8_t* second = TRY(TableSector((offset + 1) / m_layout.BytesPerSector, true));
        uint8_t& high = second[(offset + 1) % m_layout.BytesPerSector];
        if (cluster & 1)
            high = uint8_t(value >> 4);
        else
            high = uint8_t((high & 0xF0) | (value >> 8 & 0x0F));
        return {};
    }
    case FatType::Fat16: {
        uint32_t offset = cluster * 2;
        uint8_t* sector = TRY(TableSector(offset / m_layout.BytesPerSector, true));
        Endian::PutLe16(sector + offset % m_layout.BytesPerSector, uint16_t(value));
        return {};
    }
    case FatType::Fat32: {
        uint32_t offset = cluster * 4;
        uint8_t* sector = TRY(TableSector(offset / m_layout.BytesPerSector, true));
        uint8_t* p = sector + offset % m_layout.BytesPerSector;
        Endian::PutLe32(p, (Endian::Le32(p) & ~Fat32EntryBits) | (value & Fat32EntryBits));
        return {};
    }
    }
    return {};
}

ErrorOr<void> FatTable::WriteFsInfo()
{
    if (!m_fsInfoSector)
        return {};
    // Other systems may believe the count, so it is always a counted one.
    uint32_t freeCount = TRY(FreeClusterCount());
    if (m_fsInfoKnown && m_fsInfoFree == freeCount && m_fsInfoNext == m_nextFree)
        return {};
    auto info = TRY(ByteBuffer::CreateUninitialized(m_layout.BytesPerSector));
    TRY(m_disk.ReadSectors(m_fsInfoSector, 1, info.Data()));
    Endian::PutLe32(info.Data() + FsInfo::FreeCount, freeCount);
    Endian::PutLe32(info.Data() + FsInfo::NextFree, m_nextFree);
    m_fsInfoKnown = false;
    TRY(m_disk.WriteSectors(m_fsInfoSector, 1, info.Data()));
    m_fsInfoKnown = true;
    m_fsInfoFree = freeCount;
    m_fsInfoNext = m_nextFree;
    return {};
}

ErrorOr<uint32_t> FatTable::CountFreeClusters()
{
    uint32_t freeCount = 0;
    if (m_layout.Type == FatType::Fat12) {
        for (uint32_t cluster = 2; cluster <= m_layout.ClusterCount + 1; ++cluster) {
            if (TRY(ReadEntry(cluster)) == 0)
                ++freeCount;
        }
        return freeCount;
    }
    // Straight from the disk in large runs, after the cache has been written.
    TRY(Flush());
    uint32_t entrySize = m_layout.Type == FatType::Fat16 ? 2 : 4;
    uint32_t sectorsPerRun = 64;
    auto buffer = TRY(ByteBuffer::Create(size_t(sectorsPerRun) * m_layout.BytesPerSector));
    uint64_t lastByte = (uint64_t(m_layout.ClusterCount) + 2) * entrySize;
    uint32_t tableSectors = uint32_t((lastByte + m_layout.BytesPerSector - 1) / m_layout.BytesPerSector);
    uint32_t cluster = 0;
    for (uint32_t sector = 0; sector < tableSectors; sector += sectorsPerRun) {
        uint32_t count = Min(sectorsPerRun, tableSectors - sector);
        TRY(m_disk.ReadSectors(m_layout.TableSector(m_layout.ActiveFat, sector), count, buffer.Data()));
        uint32_t entriesHere = count * m_layout.BytesPerSector / entrySize;
        for (uint32_t i = 0; i < entriesHere && cluster <= m_layout.ClusterCount + 1; ++i, ++cluster) {
            if (cluster < 2)
                continue;
            uint32_t value = entrySize == 2 ? Endian::Le16(buffer.Data() + i * 2) : (Endian::Le32(buffer.Data() + i * 4) & Fat32EntryBits);
            if (value == 0)
                ++freeCount;
        }
    }
    return freeCount;
}

ErrorOr<uint32_t> FatTable::FreeClusterCount()
{
    if (!m_freeCount.HasValue())
        m_freeCount = TRY(CountFreeClusters());
    return m_freeCount.Value();
}

ErrorOr<Vector<uint32_t>> FatTable::Chain(uint32_t first, uint32_t keep, uint32_t* length)
{
    // The whole chain is always walked, so that a loop or a bad link is
    // found even past the clusters kept; no chain is longer than the
    // volume has clusters.
    Vector<uint32_t> clusters;
    if (!m_layout.IsDataCluster(first))
        return FatDamaged("an entry points outside the data area");
    uint32_t cluster = first;
    uint32_t count = 0;
    for (;;) {
        ++count;
        if ((!keep || count <= keep) && !clusters.TryAppend(cluster))
            return Error::WithMessage("Not enough memory for a cluster chain.");
        uint32_t next = TRY(ReadEntry(cluster));
        if (next >= m_layout.EndOfChain)
            break;
        if (next == 0)
            return FatDamaged("a cluster chain runs into a free cluster");
        if (next == m_layout.BadCluster)
            return FatDamaged("a cluster chain runs into a bad cluster");
        if (!m_layout.IsDataCluster(next))
            return FatDamaged("a cluster chain links outside the data area");
        if (count >= m_layout.ClusterCount)
            return FatDamaged("a cluster chain loops");
        cluster = next;
    }
    if (length)
        *length = count;
    return clusters;
}

// On FAT12 an entry may be split between two table sectors, which are
// written lower one first. Linking such an entry that held an end mark to
// cluster L, a cut between the two writes leaves the new low bits with the
// old high ones: 0xFF0 | (L & 0xF) for an odd cluster, 0xF00 | (L & 0xFF)
// for an even one. A free cluster for which that is still an end mark is
// taken first when there is one, so that the cut leaves lost clusters only.
ErrorOr<uint32_t> FatTable::FirstClusterToLink(uint32_t linkFrom, uint32_t start)
{
    if (!IsSplitEntry(linkFrom))
        return start;
    auto tornEndsChain = [&](uint32_t cluster) {
        uint32_t torn = linkFrom & 1 ? 0xFF0 | (cluster & 0xF) : 0xF00 | (cluster & 0xFF);
        return torn >= m_layout.EndOfChain;
    };
    uint32_t cluster = start;
    for (uint32_t looked = 0; looked < m_layout.ClusterCount; ++looked) {
        if (tornEndsChain(cluster) && TRY(ReadEntry(cluster)) == 0)
            return cluster;
        cluster = m_layout.NextCluster(cluster);
    }
    return start;
}

bool FatTable::IsSplitEntry(uint32_t cluster) const
{
    return m_layout.Type == FatType::Fat12 && (cluster + cluster / 2 + 1) % m_layout.BytesPerSector == 0;
}

// A FAT12 entry split between two table sectors cannot change in one write:
// a cut between the two would leave half of the old link and half of the
// end mark, a link to anywhere. It changes one sector at a time, through a
// value that is safe to be left with: an end mark, a cluster of the old
// tail (its chain still ends properly; the clusters it skips are lost), or
// a free cluster marked as an end first (lost at worst). For an even
// cluster the first sector holds the low eight bits, for an odd one the low
// four.
ErrorOr<uint32_t> FatTable::EndChainAt(uint32_t last, const uint32_t* tail, size_t tailCount)
{
    uint32_t end = m_layout.EndOfChainMark();
    if (IsSplitEntry(last)) {
        uint32_t current = TRY(ReadEntry(last));
        uint32_t firstPart = last & 1 ? 0x00F : 0x0FF;
        uint32_t secondPart = 0xFFF & ~firstPart;
        struct Step {
            uint32_t Between;
            uint32_t Final;
        };
        // The second sector first, or the first with any end mark's bits.
        Step steps[9];
        size_t stepCount = 0;
        steps[stepCount++] = { (current & firstPart) | (end & secondPart), end };
        for (uint32_t mark = m_layout.EndOfChain; mark <= 0xFFF; ++mark)
            steps[stepCount++] = { (current & secondPart) | (mark & firstPart), mark };
        auto inTail = [&](uint32_t cluster) {
            for (size_t i = 0; i < tailCount; ++i) {
                if (tail[i] == cluster)
                    return true;
            }
            return false;
        };
        for (size_t i = 0; i < stepCount; ++i) {
            uint32_t between = steps[i].Between;
            bool taken = false;
            if (between < m_layout.EndOfChain && !inTail(between)) {
                if (!m_layout.IsDataCluster(between) || between == last || IsSplitEntry(between) || TRY(ReadEntry(between)) != 0)
                    continue;
                TRY(WriteEntry(between, end));
                TRY(Flush());
                taken = true;
            }
            TRY(WriteEntry(last, between));
            TRY(Flush());
            TRY(WriteEntry(last, steps[i].Final));
            TRY(Flush());
            return taken ? between : 0;
        }
        // Every way is blocked by clusters in use: written at once.
    }
    TRY(WriteEntry(last, end));
    TRY(Flush());
    return 0u;
}

ErrorOr<Vector<uint32_t>> FatTable::Allocate(uint32_t count, uint32_t after, uint32_t linkedLater)
{
    Vector<uint32_t> clusters;
    if (count == 0)
        return clusters;
    uint32_t available = TRY(FreeClusterCount());
    auto noSpace = [] { return Error::WithMessage("There is not enough free space on the volume."); };
    if (available < count)
        return noSpace();
    if (!clusters.TryReserve(count))
        return Error::WithMessage("Not enough memory for a cluster chain.");

    uint32_t start = m_layout.IsDataCluster(m_nextFree) ? m_nextFree : 2;
    uint32_t linkFrom = after ? after : linkedLater;
    if (linkFrom)
        start = TRY(FirstClusterToLink(linkFrom, start));
    uint32_t cluster = start;
    for (uint32_t looked = 0; looked < m_layout.ClusterCount && clusters.Size() < count; ++looked) {
        if (TRY(ReadEntry(cluster)) == 0)
            clusters.Append(cluster);
        cluster = m_layout.NextCluster(cluster);
    }
    if (clusters.Size() < count) {
        m_freeCount = uint32_t(clusters.Size());
        return noSpace();
    }
    // The new chain reaches the disk, in both copies, before the link that
    // makes it part of a file: cut in between, it is only lost clusters.
    // A failed write gives the clusters back.
    for (size_t i = 0; i < clusters.Size(); ++i) {
        auto linked = WriteEntry(clusters[i], i + 1 < clusters.Size() ? clusters[i + 1] : m_layout.EndOfChainMark());
        if (linked.IsError())
            return GiveBack(linked.ReleaseError(), clusters, 0);
    }
    m_nextFree = m_layout.NextCluster(clusters.Last());
    auto flushed = Flush();
    if (flushed.IsError())
        return GiveBack(flushed.ReleaseError(), clusters, 0);
    if (after) {
        auto linked = Link(after, clusters[0]);
        if (linked.IsError())
            return GiveBack(linked.ReleaseError(), clusters, after);
    }
    return clusters;
}

// Best effort after a failed write: the chain's end is put back at
// `linkedFrom` (when the clusters were linked after it) before they are
// freed, so that a further failure leaves only lost clusters.
Error FatTable::GiveBack(Error error, const Vector<uint32_t>& clusters, uint32_t linkedFrom)
{
    uint32_t taken = 0;
    if (linkedFrom) {
        auto ended = EndChainAt(linkedFrom, clusters.Data(), clusters.Size());
        if (ended.IsError())
            return error;
        taken = ended.Value();
    }
    if (FreeClusters(clusters.Data(), clusters.Size()).IsError())
        return error;
    if (taken)
        (void)FreeClusters(&taken, 1);
    return error;
}

// A FAT12 entry split between two table sectors goes to 0 in two steps that
// change one sector each, through a value that is fine for a lost cluster
// to hold: 0, a link into the data area or an end mark. A cut between the
// two sector writes of a single step would leave half of an end mark, a
// value out of range.
ErrorOr<void> FatTable::FreeClusters(const uint32_t* clusters, size_t count)
{
    bool stepped = false;
    for (size_t i = 0; i < count; ++i) {
        uint32_t cluster = clusters[i];
        uint32_t between = 0;
        if (IsSplitEntry(cluster)) {
            uint32_t current = TRY(ReadEntry(cluster));
            uint32_t firstPart = cluster & 1 ? 0x00F : 0x0FF;
            auto safe = [&](uint32_t value) { return value == 0 || m_layout.IsDataCluster(value) || value >= m_layout.EndOfChain; };
            if (safe(current & firstPart))
                between = current & firstPart;
            else if (safe(current & ~firstPart))
                between = current & ~firstPart;
        }
        TRY(WriteEntry(cluster, between));
        stepped |= between != 0;
    }
    TRY(Flush());
    if (!stepped)
        return {};
    for (size_t i = 0; i < count; ++i) {
        if (IsSplitEntry(clusters[i]))
            TRY(WriteEntry(clusters[i], 0));
    }
    return Flush();
}
