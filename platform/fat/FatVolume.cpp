#include "FatVolume.h"
#include "../Services.h"

namespace {

constexpr uint32_t MaxDirectorySlots = 65536;
constexpr uint32_t MaxDeviceSectorsPerTransfer = 0x8000;
constexpr uint8_t AttributeReadOnly = 0x01;
constexpr uint8_t AttributeVolumeLabel = 0x08;
constexpr uint8_t AttributeDirectory = 0x10;
constexpr uint8_t AttributeArchive = 0x20;
constexpr uint8_t AttributeLongName = 0x0F;
constexpr uint8_t LastLongEntry = 0x40;
constexpr uint8_t DeletedMark = 0xE5;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void PutLe16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
bool IsPowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

struct Stamp {
    uint16_t Date;
    uint16_t Time;
};

Stamp Now()
{
    DateTime now;
    auto* clock = Platform::Services().Clock;
    if (clock) {
        auto read = clock->Read();
        if (!read.IsError())
            now = read.ReleaseValue();
    }
    if (now.Year < 1980 || now.Year > 2107 || now.Month < 1 || now.Month > 12 || now.Day < 1 || now.Day > 31)
        return { uint16_t(1 << 5 | 1), 0 };
    return {
        uint16_t((now.Year - 1980) << 9 | now.Month << 5 | now.Day),
        uint16_t(now.Hour << 11 | now.Minute << 5 | now.Second / 2),
    };
}

uint32_t EntryCluster(const uint8_t* entry, FatType type)
{
    uint32_t cluster = Le16(entry + 26);
    if (type == FatType::Fat32)
        cluster |= uint32_t(Le16(entry + 20)) << 16;
    return cluster;
}

void SetEntryCluster(uint8_t* entry, uint32_t cluster)
{
    PutLe16(entry + 26, uint16_t(cluster));
    PutLe16(entry + 20, uint16_t(cluster >> 16));
}

void FillShortEntry(uint8_t* entry, const FatNames::ShortName& name, uint8_t attributes, uint32_t cluster, Stamp stamp)
{
    Lib::FillBytes(entry, 0, 32);
    Lib::CopyBytes(entry, name.Bytes, 11);
    entry[11] = attributes;
    PutLe16(entry + 14, stamp.Time);
    PutLe16(entry + 16, stamp.Date);
    PutLe16(entry + 18, stamp.Date);
    PutLe16(entry + 22, stamp.Time);
    PutLe16(entry + 24, stamp.Date);
    SetEntryCluster(entry, cluster);
}

}

Error FatVolume::Damaged(StringView what) const
{
    return Error::WithMessage("The FAT volume is damaged: " + String(what) + ".");
}

FatVolume::FatVolume(BlockDevice& device)
    : m_device(device)
{
}

FatVolume::~FatVolume()
{
    (void)FlushTable();
    Lib::Free(m_cacheMemory);
}

bool FatVolume::LooksLikeBootSector(const uint8_t* sector, size_t size)
{
    if (size < 512)
        return false;
    return sector[0] == 0xEB || sector[0] == 0xE9 || (sector[510] == 0x55 && sector[511] == 0xAA);
}

ErrorOr<FatVolume*> FatVolume::Mount(BlockDevice& device)
{
    uint32_t deviceSectorSize = device.SectorSize();
    if (deviceSectorSize < 512 || deviceSectorSize > 4096 || !IsPowerOfTwo(deviceSectorSize) || device.SectorCount() == 0)
        return Error::WithMessage("The disk's sector size does not suit a FAT volume.");
    auto boot = TRY(ByteBuffer::Create(deviceSectorSize));
    TRY(device.Read(0, 1, boot.Data()));
    const uint8_t* b = boot.Data();
    auto invalid = [](StringView why) { return Error::WithMessage("The FAT boot sector is invalid: " + String(why) + "."); };

    if (b[0] != 0xEB && b[0] != 0xE9)
        return Error::WithMessage("The volume holds no FAT file system.");
    uint32_t bytesPerSector = Le16(b + 11);
    if (bytesPerSector < 512 || bytesPerSector > 4096 || !IsPowerOfTwo(bytesPerSector))
        return invalid("bytes per sector");
    if (bytesPerSector < deviceSectorSize)
        return invalid("sectors smaller than the disk's");
    uint32_t sectorsPerCluster = b[13];
    if (!IsPowerOfTwo(sectorsPerCluster))
        return invalid("sectors per cluster");
    uint32_t reserved = Le16(b + 14);
    if (reserved == 0)
        return invalid("no reserved sectors");
    uint32_t fatCount = b[16];
    if (fatCount == 0)
        return invalid("no FAT");
    uint32_t rootEntries = Le16(b + 17);
    uint32_t totalSectors = Le16(b + 19);
    if (totalSectors == 0)
        totalSectors = Le32(b + 32);
    if (totalSectors == 0)
        return invalid("no sectors");
    uint32_t fatSectors = Le16(b + 22);
    bool fat32Layout = fatSectors == 0;
    if (fat32Layout)
        fatSectors = Le32(b + 36);
    if (fatSectors == 0)
        return invalid("FAT size 0");

    uint64_t rootSectors = (uint64_t(rootEntries) * 32 + bytesPerSector - 1) / bytesPerSector;
    uint64_t metaSectors = uint64_t(reserved) + uint64_t(fatCount) * fatSectors + rootSectors;
    if (metaSectors >= totalSectors)
        return invalid("no room for data");
    uint32_t clusterCount = uint32_t((totalSectors - metaSectors) / sectorsPerCluster);
    if (clusterCount == 0)
        return invalid("no clusters");
    if (clusterCount > 0x0FFFFFF5)
        return invalid("too many clusters");
    uint64_t deviceSectorsPerSector = bytesPerSector / deviceSectorSize;
    if (uint64_t(totalSectors) * deviceSectorsPerSector > device.SectorCount())
        return invalid("larger than its disk or partition");

    auto* volume = new FatVolume(device);
    volume->m_type = clusterCount < 4085 ? FatType::Fat12 : clusterCount < 65525 ? FatType::Fat16 : FatType::Fat32;
    volume->m_bytesPerSector = bytesPerSector;
    volume->m_deviceSectorsPerSector = uint32_t(deviceSectorsPerSector);
    volume->m_sectorsPerCluster = sectorsPerCluster;
    volume->m_clusterSize = bytesPerSector * sectorsPerCluster;
    volume->m_reservedSectors = reserved;
    volume->m_fatCount = fatCount;
    volume->m_fatSectors = fatSectors;
    volume->m_rootEntryCount = rootEntries;
    volume->m_firstRootSector = reserved + fatCount * fatSectors;
    volume->m_firstDataSector = uint32_t(metaSectors);
    volume->m_clusterCount = clusterCount;

    auto fail = [&](Error error) -> ErrorOr<FatVolume*> {
        delete volume;
        return error;
    };

    uint64_t tableBytes = uint64_t(fatSectors) * bytesPerSector;
    uint64_t entries = uint64_t(clusterCount) + 2;
    uint64_t neededBytes;
    switch (volume->m_type) {
    case FatType::Fat12:
        neededBytes = (entries * 3 + 1) / 2;
        volume->m_endOfChain = 0xFF8;
        volume->m_badCluster = 0xFF7;
        break;
    case FatType::Fat16:
        neededBytes = entries * 2;
        volume->m_endOfChain = 0xFFF8;
        volume->m_badCluster = 0xFFF7;
        break;
    case FatType::Fat32:
        neededBytes = entries * 4;
        volume->m_endOfChain = 0x0FFFFFF8;
        volume->m_badCluster = 0x0FFFFFF7;
        break;
    }
    if (tableBytes < neededBytes)
        return fail(invalid("FAT too small for the clusters"));

    if (volume->m_type == FatType::Fat32) {
        if (!fat32Layout || rootEntries != 0)
            return fail(invalid("FAT32 with a fixed root directory"));
        volume->m_rootCluster = Le32(b + 44);
        if (!volume->IsDataCluster(volume->m_rootCluster))
            return fail(invalid("root cluster out of range"));
        uint16_t flags = Le16(b + 40);
        if (flags & 0x80) {
            volume->m_activeFat = flags & 0x0F;
            if (volume->m_activeFat >= fatCount)
                return fail(invalid("active FAT out of range"));
        }
        uint32_t fsInfo = Le16(b + 48);
        if (fsInfo != 0 && fsInfo != 0xFFFF && fsInfo < reserved)
            volume->m_fsInfoSector = fsInfo;
    } else if (rootEntries == 0) {
        return fail(invalid("no root directory"));
    }

    // The cache's sectors, then as many again to put a run of them together.
    volume->m_cacheMemory = static_cast<uint8_t*>(Lib::TryAllocate(2 * CacheSize * bytesPerSector));
    if (!volume->m_cacheMemory)
        return fail(Error::WithMessage("Not enough memory to mount the volume."));
    for (size_t i = 0; i < CacheSize; ++i)
        volume->m_cache[i].Data = volume->m_cacheMemory + i * bytesPerSector;

    if (volume->m_fsInfoSector) {
        auto info = ByteBuffer::Create(bytesPerSector);
        if (info.IsError())
            return fail(info.ReleaseError());
        auto read = volume->ReadSectors(volume->m_fsInfoSector, 1, info.Value().Data());
        if (read.IsError())
            return fail(read.ReleaseError());
        const uint8_t* s = info.Value().Data();
        if (Le32(s) == 0x41615252 && Le32(s + 484) == 0x61417272 && Le32(s + 508) == 0xAA550000) {
            // The free count is only a hint that another system may have
            // left stale: the table is counted instead, at first need. The
            // next-free hint only says where a search starts.
            volume->m_fsInfoKnown = true;
            volume->m_fsInfoFree = Le32(s + 488);
            volume->m_fsInfoNext = Le32(s + 492);
            uint32_t nextFree = Le32(s + 492);
            if (volume->IsDataCluster(nextFree))
                volume->m_nextFree = nextFree;
        } else {
            volume->m_fsInfoSector = 0;
        }
    }
    return volume;
}

// A volume's sectors as calls of at most MaxDeviceSectorsPerTransfer device
// sectors each; `call` gets the device sector, the count and the byte offset.
template<typename Call>
ErrorOr<void> FatVolume::InDeviceCalls(uint64_t sector, uint32_t count, Call call)
{
    uint64_t deviceSector = sector * m_deviceSectorsPerSector;
    uint64_t remaining = uint64_t(count) * m_deviceSectorsPerSector;
    size_t deviceSectorSize = m_bytesPerSector / m_deviceSectorsPerSector;
    size_t offset = 0;
    while (remaining) {
        uint32_t chunk = uint32_t(Min<uint64_t>(remaining, MaxDeviceSectorsPerTransfer));
        TRY(call(deviceSector, chunk, offset));
        deviceSector += chunk;
        remaining -= chunk;
        offset += chunk * deviceSectorSize;
    }
    return {};
}

ErrorOr<void> FatVolume::ReadSectors(uint64_t sector, uint32_t count, uint8_t* buffer)
{
    return InDeviceCalls(sector, count, [&](uint64_t at, uint32_t chunk, size_t offset) { return m_device.Read(at, chunk, buffer + offset); });
}

ErrorOr<void> FatVolume::WriteSectors(uint64_t sector, uint32_t count, const uint8_t* buffer)
{
    return InDeviceCalls(sector, count, [&](uint64_t at, uint32_t chunk, size_t offset) { return m_device.Write(at, chunk, buffer + offset); });
}

uint64_t FatVolume::ClusterSector(uint32_t cluster) const
{
    return m_firstDataSector + uint64_t(cluster - 2) * m_sectorsPerCluster;
}

// The table cache: a few sectors of the active copy, least recently used
// one replaced; a changed sector goes to every copy when it is written.
ErrorOr<uint8_t*> FatVolume::TableSector(uint32_t index, bool forWrite)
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
        for (uint32_t copy = 0; copy < m_fatCount; ++copy)
            TRY(WriteSectors(m_reservedSectors + uint64_t(copy) * m_fatSectors + victim->Index, 1, victim->Data));
    }
    victim->Valid = false;
    TRY(ReadSectors(m_reservedSectors + uint64_t(m_activeFat) * m_fatSectors + index, 1, victim->Data));
    victim->Valid = true;
    victim->Dirty = forWrite;
    victim->Index = index;
    victim->LastUse = ++m_useCounter;
    return victim->Data;
}

ErrorOr<void> FatVolume::FlushTable()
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
        uint8_t* staging = m_cacheMemory + CacheSize * m_bytesPerSector;
        for (size_t i = 0; i < length; ++i)
            Lib::CopyBytes(staging + i * m_bytesPerSector, run[i]->Data, m_bytesPerSector);
        for (uint32_t copy = 0; copy < m_fatCount; ++copy)
            TRY(WriteSectors(m_reservedSectors + uint64_t(copy) * m_fatSectors + run[0]->Index, uint32_t(length), staging));
        for (size_t i = 0; i < length; ++i)
            run[i]->Dirty = false;
    }
}

ErrorOr<void> FatVolume::Flush()
{
    TRY(FlushTable());
    return WriteFsInfo();
}

ErrorOr<uint32_t> FatVolume::ReadEntry(uint32_t cluster)
{
    switch (m_type) {
    case FatType::Fat12: {
        uint32_t offset = cluster + cluster / 2;
        uint8_t* first = TRY(TableSector(offset / m_bytesPerSector, false));
        uint32_t low = first[offset % m_bytesPerSector];
        uint8_t* second = TRY(TableSector((offset + 1) / m_bytesPerSector, false));
        uint32_t value = low | uint32_t(second[(offset + 1) % m_bytesPerSector]) << 8;
        return (cluster & 1) ? value >> 4 : value & 0xFFF;
    }
    case FatType::Fat16: {
        uint32_t offset = cluster * 2;
        uint8_t* sector = TRY(TableSector(offset / m_bytesPerSector, false));
        return uint32_t(Le16(sector + offset % m_bytesPerSector));
    }
    case FatType::Fat32: {
        uint32_t offset = cluster * 4;
        uint8_t* sector = TRY(TableSector(offset / m_bytesPerSector, false));
        return Le32(sector + offset % m_bytesPerSector) & 0x0FFFFFFF;
    }
    }
    return 0u;
}

ErrorOr<void> FatVolume::WriteEntry(uint32_t cluster, uint32_t value)
{
    if (m_freeCount.HasValue()) {
        uint32_t old = TRY(ReadEntry(cluster));
        if (old == 0 && value != 0)
            m_freeCount = m_freeCount.Value() - 1;
        else if (old != 0 && value == 0)
            m_freeCount = m_freeCount.Value() + 1;
    }
    switch (m_type) {
    case FatType::Fat12: {
        uint32_t offset = cluster + cluster / 2;
        uint8_t* first = TRY(TableSector(offset / m_bytesPerSector, true));
        uint8_t& low = first[offset % m_bytesPerSector];
        if (cluster & 1)
            low = uint8_t((low & 0x0F) | (value << 4 & 0xF0));
        else
            low = uint8_t(value);
        uint8_t* second = TRY(TableSector((offset + 1) / m_bytesPerSector, true));
        uint8_t& high = second[(offset + 1) % m_bytesPerSector];
        if (cluster & 1)
            high = uint8_t(value >> 4);
        else
            high = uint8_t((high & 0xF0) | (value >> 8 & 0x0F));
        return {};
    }
    case FatType::Fat16: {
        uint32_t offset = cluster * 2;
        uint8_t* sector = TRY(TableSector(offset / m_bytesPerSector, true));
        PutLe16(sector + offset % m_bytesPerSector, uint16_t(value));
        return {};
    }
    case FatType::Fat32: {
        uint32_t offset = cluster * 4;
        uint8_t* sector = TRY(TableSector(offset / m_bytesPerSector, true));
        uint8_t* p = sector + offset % m_bytesPerSector;
        PutLe32(p, (Le32(p) & 0xF0000000) | (value & 0x0FFFFFFF));
        return {};
    }
    }
    return {};
}

ErrorOr<void> FatVolume::WriteFsInfo()
{
    if (!m_fsInfoSector)
        return {};
    // Other systems may believe the count, so it is always a counted one.
    uint32_t freeCount = TRY(FreeClusterCount());
    if (m_fsInfoKnown && m_fsInfoFree == freeCount && m_fsInfoNext == m_nextFree)
        return {};
    auto info = TRY(ByteBuffer::CreateUninitialized(m_bytesPerSector));
    TRY(ReadSectors(m_fsInfoSector, 1, info.Data()));
    PutLe32(info.Data() + 488, freeCount);
    PutLe32(info.Data() + 492, m_nextFree);
    m_fsInfoKnown = false;
    TRY(WriteSectors(m_fsInfoSector, 1, info.Data()));
    m_fsInfoKnown = true;
    m_fsInfoFree = freeCount;
    m_fsInfoNext = m_nextFree;
    return {};
}

ErrorOr<uint32_t> FatVolume::CountFreeClusters()
{
    uint32_t freeCount = 0;
    if (m_type == FatType::Fat12) {
        for (uint32_t cluster = 2; cluster <= m_clusterCount + 1; ++cluster) {
            if (TRY(ReadEntry(cluster)) == 0)
                ++freeCount;
        }
        return freeCount;
    }
    // Straight from the disk in large runs, after the cache has been written.
    TRY(FlushTable());
    uint32_t entrySize = m_type == FatType::Fat16 ? 2 : 4;
    uint32_t sectorsPerRun = 64;
    auto buffer = TRY(ByteBuffer::Create(size_t(sectorsPerRun) * m_bytesPerSector));
    uint64_t lastByte = (uint64_t(m_clusterCount) + 2) * entrySize;
    uint32_t tableSectors = uint32_t((lastByte + m_bytesPerSector - 1) / m_bytesPerSector);
    uint32_t cluster = 0;
    for (uint32_t sector = 0; sector < tableSectors; sector += sectorsPerRun) {
        uint32_t count = Min(sectorsPerRun, tableSectors - sector);
        TRY(ReadSectors(m_reservedSectors + uint64_t(m_activeFat) * m_fatSectors + sector, count, buffer.Data()));
        uint32_t entriesHere = count * m_bytesPerSector / entrySize;
        for (uint32_t i = 0; i < entriesHere && cluster <= m_clusterCount + 1; ++i, ++cluster) {
            if (cluster < 2)
                continue;
            uint32_t value = entrySize == 2 ? Le16(buffer.Data() + i * 2) : (Le32(buffer.Data() + i * 4) & 0x0FFFFFFF);
            if (value == 0)
                ++freeCount;
        }
    }
    return freeCount;
}

ErrorOr<uint32_t> FatVolume::FreeClusterCount()
{
    if (!m_freeCount.HasValue())
        m_freeCount = TRY(CountFreeClusters());
    return m_freeCount.Value();
}

ErrorOr<uint64_t> FatVolume::FreeBytes()
{
    return uint64_t(TRY(FreeClusterCount())) * m_clusterSize;
}

ErrorOr<Vector<uint32_t>> FatVolume::Chain(uint32_t first, uint32_t keep, uint32_t* length)
{
    // The whole chain is always walked, so that a loop or a bad link is
    // found even past the clusters kept; no chain is longer than the
    // volume has clusters.
    Vector<uint32_t> clusters;
    if (!IsDataCluster(first))
        return Damaged("an entry points outside the data area");
    uint32_t cluster = first;
    uint32_t count = 0;
    for (;;) {
        ++count;
        if ((!keep || count <= keep) && !clusters.TryAppend(cluster))
            return Error::WithMessage("Not enough memory for a cluster chain.");
        uint32_t next = TRY(ReadEntry(cluster));
        if (next >= m_endOfChain)
            break;
        if (next == 0)
            return Damaged("a cluster chain runs into a free cluster");
        if (next == m_badCluster)
            return Damaged("a cluster chain runs into a bad cluster");
        if (!IsDataCluster(next))
            return Damaged("a cluster chain links outside the data area");
        if (count >= m_clusterCount)
            return Damaged("a cluster chain loops");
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
ErrorOr<uint32_t> FatVolume::FirstClusterToLink(uint32_t linkFrom, uint32_t start)
{
    if (!IsSplitEntry(linkFrom))
        return start;
    auto tornEndsChain = [&](uint32_t cluster) {
        uint32_t torn = linkFrom & 1 ? 0xFF0 | (cluster & 0xF) : 0xF00 | (cluster & 0xFF);
        return torn >= m_endOfChain;
    };
    uint32_t cluster = start;
    for (uint32_t looked = 0; looked < m_clusterCount; ++looked) {
        if (tornEndsChain(cluster) && TRY(ReadEntry(cluster)) == 0)
            return cluster;
        cluster = cluster == m_clusterCount + 1 ? 2 : cluster + 1;
    }
    return start;
}

bool FatVolume::IsSplitEntry(uint32_t cluster) const
{
    return m_type == FatType::Fat12 && (cluster + cluster / 2 + 1) % m_bytesPerSector == 0;
}

// A FAT12 entry split between two table sectors cannot change in one write:
// a cut between the two would leave half of the old link and half of the
// end mark, a link to anywhere. It changes one sector at a time, through a
// value that is safe to be left with: an end mark, a cluster of the old
// tail (its chain still ends properly; the clusters it skips are lost), or
// a free cluster marked as an end first (lost at worst). For an even
// cluster the first sector holds the low eight bits, for an odd one the low
// four.
ErrorOr<uint32_t> FatVolume::EndChainAt(uint32_t last, const uint32_t* tail, size_t tailCount)
{
    uint32_t end = EndOfChainMark();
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
        for (uint32_t mark = m_endOfChain; mark <= 0xFFF; ++mark)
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
            if (between < m_endOfChain && !inTail(between)) {
                if (!IsDataCluster(between) || between == last || IsSplitEntry(between) || TRY(ReadEntry(between)) != 0)
                    continue;
                TRY(WriteEntry(between, end));
                TRY(FlushTable());
                taken = true;
            }
            TRY(WriteEntry(last, between));
            TRY(FlushTable());
            TRY(WriteEntry(last, steps[i].Final));
            TRY(FlushTable());
            return taken ? between : 0;
        }
        // Every way is blocked by clusters in use: written at once.
    }
    TRY(WriteEntry(last, end));
    TRY(FlushTable());
    return 0u;
}

ErrorOr<Vector<uint32_t>> FatVolume::Allocate(uint32_t count, uint32_t after, uint32_t linkedLater)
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

    uint32_t start = IsDataCluster(m_nextFree) ? m_nextFree : 2;
    uint32_t linkFrom = after ? after : linkedLater;
    if (linkFrom)
        start = TRY(FirstClusterToLink(linkFrom, start));
    uint32_t cluster = start;
    for (uint32_t looked = 0; looked < m_clusterCount && clusters.Size() < count; ++looked) {
        if (TRY(ReadEntry(cluster)) == 0)
            clusters.Append(cluster);
        cluster = cluster == m_clusterCount + 1 ? 2 : cluster + 1;
    }
    if (clusters.Size() < count) {
        m_freeCount = uint32_t(clusters.Size());
        return noSpace();
    }
    // The new chain reaches the disk, in both copies, before the link that
    // makes it part of a file: cut in between, it is only lost clusters.
    // A failed write gives the clusters back.
    for (size_t i = 0; i < clusters.Size(); ++i) {
        auto linked = WriteEntry(clusters[i], i + 1 < clusters.Size() ? clusters[i + 1] : EndOfChainMark());
        if (linked.IsError())
            return GiveBack(linked.ReleaseError(), clusters, 0);
    }
    m_nextFree = clusters.Last() == m_clusterCount + 1 ? 2 : clusters.Last() + 1;
    auto flushed = FlushTable();
    if (flushed.IsError())
        return GiveBack(flushed.ReleaseError(), clusters, 0);
    if (after) {
        auto linked = [&]() -> ErrorOr<void> {
            TRY(WriteEntry(after, clusters[0]));
            return FlushTable();
        }();
        if (linked.IsError())
            return GiveBack(linked.ReleaseError(), clusters, after);
    }
    return clusters;
}

// Best effort after a failed write: the chain's end is put back at
// `linkedFrom` (when the clusters were linked after it) before they are
// freed, so that a further failure leaves only lost clusters.
Error FatVolume::GiveBack(Error error, const Vector<uint32_t>& clusters, uint32_t linkedFrom)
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
ErrorOr<void> FatVolume::FreeClusters(const uint32_t* clusters, size_t count)
{
    bool stepped = false;
    for (size_t i = 0; i < count; ++i) {
        uint32_t cluster = clusters[i];
        uint32_t between = 0;
        if (IsSplitEntry(cluster)) {
            uint32_t current = TRY(ReadEntry(cluster));
            uint32_t firstPart = cluster & 1 ? 0x00F : 0x0FF;
            auto safe = [&](uint32_t value) { return value == 0 || IsDataCluster(value) || value >= m_endOfChain; };
            if (safe(current & firstPart))
                between = current & firstPart;
            else if (safe(current & ~firstPart))
                between = current & ~firstPart;
        }
        TRY(WriteEntry(cluster, between));
        stepped |= between != 0;
    }
    TRY(FlushTable());
    if (!stepped)
        return {};
    for (size_t i = 0; i < count; ++i) {
        if (IsSplitEntry(clusters[i]))
            TRY(WriteEntry(clusters[i], 0));
    }
    return FlushTable();
}

ErrorOr<void> FatVolume::ZeroClusters(const Vector<uint32_t>& clusters)
{
    auto zeros = TRY(ByteBuffer::Create(m_clusterSize));
    for (uint32_t cluster : clusters)
        TRY(WriteSectors(ClusterSector(cluster), m_sectorsPerCluster, zeros.Data()));
    return {};
}

VolumeNode FatVolume::Root() const
{
    VolumeNode root;
    root.IsDirectory = true;
    root.IsRoot = true;
    root.Start = m_type == FatType::Fat32 ? m_rootCluster : 0;
    return root;
}

ErrorOr<FatVolume::DirectoryData> FatVolume::LoadDirectory(uint32_t start)
{
    DirectoryData directory;
    directory.Start = start;
    if (start == 0) {
        if (m_type == FatType::Fat32)
            return Damaged("a directory entry has no cluster");
        uint32_t sectors = m_firstDataSector - m_firstRootSector;
        directory.Bytes = TRY(ByteBuffer::CreateUninitialized(size_t(sectors) * m_bytesPerSector));
        TRY(ReadSectors(m_firstRootSector, sectors, directory.Bytes.Data()));
        return directory;
    }
    uint32_t limit = Max<uint32_t>(MaxDirectorySlots * 32 / m_clusterSize, 1);
    uint32_t length = 0;
    directory.Clusters = TRY(Chain(start, limit, &length));
    if (length > limit)
        return Damaged("a directory is too large");
    directory.Bytes = TRY(ByteBuffer::CreateUninitialized(directory.Clusters.Size() * m_clusterSize));
    size_t i = 0;
    while (i < directory.Clusters.Size()) {
        size_t run = 1;
        while (i + run < directory.Clusters.Size() && directory.Clusters[i + run] == directory.Clusters[i] + run)
            ++run;
        TRY(ReadSectors(ClusterSector(directory.Clusters[i]), uint32_t(run * m_sectorsPerCluster), directory.Bytes.Data() + i * m_clusterSize));
        i += run;
    }
    return directory;
}

ErrorOr<void> FatVolume::WriteSlots(const DirectoryData& directory, uint32_t firstSlot, uint32_t count)
{
    uint32_t firstByte = firstSlot * 32;
    uint32_t endByte = (firstSlot + count) * 32;
    uint32_t sector = firstByte / m_bytesPerSector;
    uint32_t endSector = (endByte + m_bytesPerSector - 1) / m_bytesPerSector;
    while (sector < endSector) {
        uint64_t diskSector;
        uint32_t run;
        if (directory.Start == 0) {
            diskSector = m_firstRootSector + sector;
            run = endSector - sector;
        } else {
            uint32_t index = sector / m_sectorsPerCluster;
            uint32_t within = sector % m_sectorsPerCluster;
            diskSector = ClusterSector(directory.Clusters[index]) + within;
            run = Min(m_sectorsPerCluster - within, endSector - sector);
        }
        TRY(WriteSectors(diskSector, run, directory.Bytes.Data() + size_t(sector) * m_bytesPerSector));
        sector += run;
    }
    return {};
}

template<typename Visit>
void FatVolume::ForEachEntry(const DirectoryData& directory, Visit visit)
{
    uint16_t units[20 * FatNames::UnitsPerLongEntry];
    bool longValid = false;
    uint32_t longCount = 0;
    uint32_t longExpected = 0;
    uint8_t longChecksum = 0;
    uint32_t longStart = 0;

    for (uint32_t slot = 0; slot < directory.SlotCount(); ++slot) {
        const uint8_t* e = directory.Bytes.Data() + size_t(slot) * 32;
        if (e[0] == 0)
            break;
        if (e[0] == DeletedMark) {
            longValid = false;
            continue;
        }
        uint8_t attributes = e[11];
        if ((attributes & 0x3F) == AttributeLongName) {
            uint32_t order = e[0] & 0x1F;
            if (e[0] & LastLongEntry) {
                longValid = order >= 1 && order <= 20;
                longCount = order;
                longExpected = order;
                longChecksum = e[13];
                longStart = slot;
            } else if (!longValid || order != longExpected || e[13] != longChecksum) {
                longValid = false;
                continue;
            }
            if (!longValid || order == 0)
                continue;
            uint16_t* piece = units + (order - 1) * FatNames::UnitsPerLongEntry;
            static constexpr uint8_t offsets[13] = { 1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30 };
            for (int i = 0; i < 13; ++i)
                piece[i] = Le16(e + offsets[i]);
            --longExpected;
            continue;
        }
        bool hadLong = longValid && longExpected == 0;
        longValid = false;
        if (attributes & AttributeVolumeLabel)
            continue;
        if (e[0] == '.')
            continue;

        EntryView entry;
        entry.Bytes = e;
        entry.Slot = slot;
        entry.FirstSlot = slot;
        if (hadLong) {
            FatNames::ShortName shortName;
            Lib::CopyBytes(shortName.Bytes, e, 11);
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

namespace {

FatNames::ShortName ShortNameOf(const uint8_t* entry)
{
    FatNames::ShortName name;
    Lib::CopyBytes(name.Bytes, entry, 11);
    return name;
}

bool ShortTextMatches(const uint8_t* entry, StringView name)
{
    return FatNames::ShortNameTextEqualsIgnoringAsciiCase(ShortNameOf(entry), name);
}

// The entry's name as shown when it is a plain short name; the lower-case
// flags of an entry without a long name count.
bool ShownAsPlainShortName(const uint8_t* entry, const uint16_t* units, size_t unitCount, FatNames::ShortName& result)
{
    char text[FatNames::MaxShortNameText];
    size_t length;
    if (unitCount) {
        if (unitCount > FatNames::MaxShortNameText)
            return false;
        for (size_t i = 0; i < unitCount; ++i) {
            if (units[i] >= 0x80)
                return false;
            text[i] = char(units[i]);
        }
        length = unitCount;
    } else {
        length = FatNames::WriteShortNameText(ShortNameOf(entry), entry[12], text);
    }
    return FatNames::IsPlainShortName(StringView(text, length), result);
}

}

VolumeNode FatVolume::NodeOf(const EntryView& entry, uint32_t parent) const
{
    const uint8_t* e = entry.Bytes;
    VolumeNode node;
    node.IsDirectory = e[11] & AttributeDirectory;
    node.Start = EntryCluster(e, m_type);
    node.Size = node.IsDirectory ? 0 : Le32(e + 28);
    node.Parent = parent;
    node.EntrySlot = entry.Slot;
    node.FirstSlot = entry.FirstSlot;
    if (entry.LongLength)
        node.Name = FatNames::FromUtf16(entry.LongName, entry.LongLength);
    else
        node.Name = FatNames::ShortNameText(ShortNameOf(e), e[12]);
    return node;
}

Optional<VolumeNode> FatVolume::Lookup(const DirectoryData& directory, StringView name, TakenNames* taken) const
{
    // The lower-case flags do not change a match without regard to case, so
    // an entry without a long name matches by its shown name exactly when it
    // matches by its short name.
    Optional<VolumeNode> byName;
    Optional<VolumeNode> byShortName;
    ForEachEntry(directory, [&](const EntryView& entry) {
        if (taken) {
            auto stored = ShortNameOf(entry.Bytes);
            if (taken->Basis.MayTry(stored))
                taken->Names.Add(stored);
            FatNames::ShortName asShort;
            if (ShownAsPlainShortName(entry.Bytes, entry.LongName, entry.LongLength, asShort) && taken->Basis.MayTry(asShort))
                taken->Names.Add(asShort);
        }
        bool matches = entry.LongLength
            ? FatNames::Utf16EqualsIgnoringAsciiCase(entry.LongName, entry.LongLength, name)
            : ShortTextMatches(entry.Bytes, name);
        if (matches) {
            byName = NodeOf(entry, directory.Start);
            return false;
        }
        if (!byShortName && entry.LongLength && ShortTextMatches(entry.Bytes, name))
            byShortName = NodeOf(entry, directory.Start);
        return true;
    });
    return byName ? Move(byName) : Move(byShortName);
}

ErrorOr<uint32_t> FatVolume::DirectoryStart(const VolumeNode& directory) const
{
    if (!directory.IsDirectory)
        return Error::WithMessage("'" + directory.Name + "' is not a directory.");
    if (!directory.IsRoot && !IsDataCluster(directory.Start))
        return Damaged("a directory entry points outside the data area");
    return directory.Start;
}

ErrorOr<Vector<VolumeNode>> FatVolume::List(const VolumeNode& directory)
{
    auto data = TRY(LoadDirectory(TRY(DirectoryStart(directory))));
    Vector<VolumeNode> nodes;
    bool enoughMemory = true;
    ForEachEntry(data, [&](const EntryView& entry) {
        enoughMemory = nodes.TryAppend(NodeOf(entry, data.Start));
        return enoughMemory;
    });
    if (!enoughMemory)
        return Error::WithMessage("Not enough memory for a directory listing.");
    return nodes;
}

ErrorOr<Optional<VolumeNode>> FatVolume::Find(const VolumeNode& directory, StringView name)
{
    auto data = TRY(LoadDirectory(TRY(DirectoryStart(directory))));
    return Lookup(data, name);
}

ErrorOr<void> FatVolume::CheckName(StringView name) const
{
    return FatNames::CheckName(name);
}

ErrorOr<bool> FatVolume::IsEmptyDirectory(const VolumeNode& directory)
{
    auto data = TRY(LoadDirectory(TRY(DirectoryStart(directory))));
    bool empty = true;
    ForEachEntry(data, [&](const EntryView&) {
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
    TakenNames taken;
    bool needsTaken = !FatNames::IsPlainShortName(name, plain) && FatNames::MakeBasis(name, taken.Basis);
    if (Lookup(data, name, needsTaken ? &taken : nullptr))
        return Error::WithMessage("'" + String(name) + "' already exists.");
    return CreateEntry(data, directory, name, isDirectory, taken);
}

ErrorOr<VolumeNode> FatVolume::FindOrCreate(const VolumeNode& directory, StringView name, bool isDirectory, bool& created)
{
    auto data = TRY(LoadDirectory(TRY(DirectoryStart(directory))));
    FatNames::ShortName plain;
    TakenNames taken;
    bool needsTaken = !FatNames::IsPlainShortName(name, plain) && FatNames::MakeBasis(name, taken.Basis);
    auto existing = Lookup(data, name, needsTaken ? &taken : nullptr);
    created = !existing;
    if (existing)
        return Move(existing.Value());
    TRY(FatNames::CheckName(name));
    return CreateEntry(data, directory, name, isDirectory, taken);
}

ErrorOr<VolumeNode> FatVolume::CreateEntry(DirectoryData& data, const VolumeNode& directory, StringView name, bool isDirectory, const TakenNames& taken)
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

    // The first run of free slots long enough; everything after the end
    // mark counts as free. A run that fits in one sector is kept in one, so
    // that a power cut leaves the entry whole or not at all.
    uint32_t slotsPerSector = m_bytesPerSector / 32;
    bool withinSector = needed <= slotsPerSector;
    uint32_t runStart = 0;
    uint32_t runLength = 0;
    uint32_t endMark = data.SlotCount();
    for (uint32_t slot = 0; slot < data.SlotCount() && runLength < needed; ++slot) {
        uint8_t first = data.Bytes[size_t(slot) * 32];
        if (first == 0 && endMark == data.SlotCount())
            endMark = slot;
        if (slot < endMark && first != DeletedMark) {
            runLength = 0;
            continue;
        }
        if (runLength == 0 || (withinSector && slot % slotsPerSector == 0)) {
            runStart = slot;
            runLength = 0;
        }
        ++runLength;
    }

    Stamp stamp = Now();
    if (runLength < needed) {
        if (data.Start == 0)
            return Error::WithMessage("The root directory is full.");
        if (withinSector || runLength == 0) {
            runStart = data.SlotCount();
            runLength = 0;
        }
        uint32_t missingBytes = (needed - runLength) * 32;
        uint32_t newClusters = (missingBytes + m_clusterSize - 1) / m_clusterSize;
        if (uint64_t(data.Clusters.Size() + newClusters) * m_clusterSize / 32 > MaxDirectorySlots)
            return Error::WithMessage("The directory is full.");
        // Zeroed before they join the directory, so that stale bytes never
        // show as entries.
        auto added = TRY(Allocate(newClusters, 0, data.Clusters.Last()));
        auto zeroed = ZeroClusters(added);
        if (zeroed.IsError())
            return GiveBack(zeroed.ReleaseError(), added, 0);
        auto linked = [&]() -> ErrorOr<void> {
            TRY(WriteEntry(data.Clusters.Last(), added[0]));
            return FlushTable();
        }();
        if (linked.IsError())
            return GiveBack(linked.ReleaseError(), added, data.Clusters.Last());
        auto grown = TRY(ByteBuffer::Create(data.Bytes.Size() + size_t(newClusters) * m_clusterSize));
        Lib::CopyBytes(grown.Data(), data.Bytes.Data(), data.Bytes.Size());
        data.Bytes = Move(grown);
        for (uint32_t cluster : added)
            data.Clusters.Append(cluster);
    }

    // When the run lies past the end mark: the slots from the mark to the
    // one behind the run are cleared first (they may hold stale bytes), then
    // those in front of the run become deleted ones, so that the end mark
    // only ever moves over cleared slots.
    uint32_t entryEnd = runStart + needed;
    if (endMark < entryEnd) {
        uint32_t clearEnd = Min(entryEnd + 1, data.SlotCount());
        uint32_t changedFirst = clearEnd;
        uint32_t changedEnd = 0;
        for (uint32_t slot = endMark; slot < clearEnd; ++slot) {
            uint8_t* e = data.Bytes.Data() + size_t(slot) * 32;
            bool clear = true;
            for (int i = 0; i < 32 && clear; ++i)
                clear = e[i] == 0;
            if (clear)
                continue;
            Lib::FillBytes(e, 0, 32);
            changedFirst = Min(changedFirst, slot);
            changedEnd = slot + 1;
        }
        if (changedFirst < changedEnd)
            TRY(WriteSlots(data, changedFirst, changedEnd - changedFirst));
        if (endMark < runStart) {
            for (uint32_t slot = endMark; slot < runStart; ++slot)
                data.Bytes[size_t(slot) * 32] = DeletedMark;
            TRY(WriteSlots(data, endMark, runStart - endMark));
        }
    }

    uint32_t firstCluster = 0;
    if (isDirectory) {
        auto clusters = TRY(Allocate(1, 0));
        firstCluster = clusters[0];
        auto block = TRY(ByteBuffer::Create(m_clusterSize));
        FatNames::ShortName dot;
        Lib::FillBytes(dot.Bytes, ' ', 11);
        dot.Bytes[0] = '.';
        FillShortEntry(block.Data(), dot, AttributeDirectory, firstCluster, stamp);
        dot.Bytes[1] = '.';
        FillShortEntry(block.Data() + 32, dot, AttributeDirectory, directory.IsRoot ? 0 : directory.Start, stamp);
        TRY(WriteSectors(ClusterSector(firstCluster), m_sectorsPerCluster, block.Data()));
    }

    uint8_t checksum = FatNames::Checksum(shortName);
    for (uint32_t i = 0; i < longSlots; ++i) {
        uint8_t* e = data.Bytes.Data() + size_t(runStart + i) * 32;
        uint32_t order = longSlots - i;
        Lib::FillBytes(e, 0, 32);
        e[0] = uint8_t(order | (i == 0 ? LastLongEntry : 0));
        e[11] = AttributeLongName;
        e[13] = checksum;
        static constexpr uint8_t offsets[13] = { 1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30 };
        for (uint32_t k = 0; k < 13; ++k) {
            size_t index = (order - 1) * 13 + k;
            uint16_t unit = index < units.Size() ? units[index] : index == units.Size() ? 0 : 0xFFFF;
            PutLe16(e + offsets[k], unit);
        }
    }
    uint32_t entrySlot = runStart + longSlots;
    FillShortEntry(data.Bytes.Data() + size_t(entrySlot) * 32, shortName,
        isDirectory ? AttributeDirectory : AttributeArchive, firstCluster, stamp);
    // A long name that runs over a sector's end goes out in two writes, the
    // sector with the short entry last: a cut between them leaves an
    // orphaned part of a long name, never an entry with half of one.
    uint32_t entrySectorSlot = entrySlot - entrySlot % slotsPerSector;
    if (entrySectorSlot > runStart) {
        TRY(WriteSlots(data, runStart, entrySectorSlot - runStart));
        TRY(WriteSlots(data, entrySectorSlot, entrySlot + 1 - entrySectorSlot));
    } else {
        TRY(WriteSlots(data, runStart, needed));
    }
    // The entry is there: a failure to update the hint for other systems
    // does not undo that.
    (void)WriteFsInfo();

    VolumeNode node;
    node.Name = name;
    node.IsDirectory = isDirectory;
    node.Start = firstCluster;
    node.Parent = data.Start;
    node.FirstSlot = runStart;
    node.EntrySlot = entrySlot;
    return node;
}

ErrorOr<void> FatVolume::Remove(const VolumeNode& node)
{
    if (node.IsRoot)
        return Error::WithMessage("A volume's root cannot be removed.");
    auto data = TRY(LoadDirectory(node.Parent));
    if (node.EntrySlot >= data.SlotCount() || node.FirstSlot > node.EntrySlot)
        return Error::WithMessage("The entry has changed on the volume.");
    const uint8_t* e = data.Bytes.Data() + size_t(node.EntrySlot) * 32;
    if (e[0] == 0 || e[0] == DeletedMark || EntryCluster(e, m_type) != node.Start)
        return Error::WithMessage("The entry has changed on the volume.");
    if (node.IsDirectory && !TRY(IsEmptyDirectory(node)))
        return Error::WithMessage("The directory is not empty.");
    Vector<uint32_t> clusters;
    if (node.Start != 0)
        clusters = TRY(Chain(node.Start));

    for (uint32_t slot = node.FirstSlot; slot <= node.EntrySlot; ++slot)
        data.Bytes[size_t(slot) * 32] = DeletedMark;
    // The sector with the short entry first, so that a cut leaves at worst
    // an orphaned part of a long name in the sectors before it.
    uint32_t slotsPerSector = m_bytesPerSector / 32;
    uint32_t entrySectorSlot = node.EntrySlot - node.EntrySlot % slotsPerSector;
    uint32_t firstWritten = entrySectorSlot > node.FirstSlot ? entrySectorSlot : node.FirstSlot;
    TRY(WriteSlots(data, firstWritten, node.EntrySlot + 1 - firstWritten));
    // The short entry is gone, so the removal has happened: long-name parts
    // or clusters that a disk error keeps are orphans and lost space, which
    // a disk check gives back, and belong to no file.
    if (firstWritten > node.FirstSlot)
        (void)WriteSlots(data, node.FirstSlot, firstWritten - node.FirstSlot);
    (void)FreeClusters(clusters.Data(), clusters.Size());
    (void)WriteFsInfo();
    return {};
}

ErrorOr<ByteBuffer> FatVolume::ReadFile(const VolumeNode& file)
{
    if (file.Size == 0)
        return ByteBuffer();
    uint32_t needed = uint32_t((file.Size + m_clusterSize - 1) / m_clusterSize);
    auto clusters = TRY(Chain(file.Start, needed));
    if (clusters.Size() < needed)
        return Damaged("a file is longer than its cluster chain");
    auto buffer = TRY(ByteBuffer::CreateUninitialized(size_t(file.Size)));
    size_t offset = 0;
    size_t i = 0;
    while (i < clusters.Size()) {
        size_t run = 1;
        while (i + run < clusters.Size() && clusters[i + run] == clusters[i] + run)
            ++run;
        size_t runBytes = run * m_clusterSize;
        size_t left = buffer.Size() - offset;
        if (runBytes <= left) {
            TRY(ReadSectors(ClusterSector(clusters[i]), uint32_t(run * m_sectorsPerCluster), buffer.Data() + offset));
        } else {
            // The last cluster is partly used: whole sectors go straight
            // into the buffer, the last partial one through a sector buffer.
            size_t wholeSectors = left / m_bytesPerSector;
            if (wholeSectors)
                TRY(ReadSectors(ClusterSector(clusters[i]), uint32_t(wholeSectors), buffer.Data() + offset));
            size_t rest = left - wholeSectors * m_bytesPerSector;
            if (rest) {
                auto sector = TRY(ByteBuffer::Create(m_bytesPerSector));
                TRY(ReadSectors(ClusterSector(clusters[i]) + wholeSectors, 1, sector.Data()));
                Lib::CopyBytes(buffer.Data() + offset + wholeSectors * m_bytesPerSector, sector.Data(), rest);
            }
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
    size_t index = size_t(offset / m_clusterSize);
    size_t within = size_t(offset % m_clusterSize);
    Optional<ByteBuffer> scratch;
    auto clusterBuffer = [&]() -> ErrorOr<uint8_t*> {
        if (!scratch)
            scratch = TRY(ByteBuffer::Create(m_clusterSize));
        return scratch->Data();
    };
    if (within && size) {
        uint8_t* block = TRY(clusterBuffer());
        TRY(ReadSectors(ClusterSector(clusters[index]), m_sectorsPerCluster, block));
        size_t count = Min(size, m_clusterSize - within);
        Lib::CopyBytes(block + within, data, count);
        Lib::FillBytes(block + within + count, 0, m_clusterSize - within - count);
        TRY(WriteSectors(ClusterSector(clusters[index]), m_sectorsPerCluster, block));
        data += count;
        size -= count;
        ++index;
    }
    while (size >= m_clusterSize) {
        size_t run = 1;
        while ((run + 1) * m_clusterSize <= size && clusters[index + run] == clusters[index] + run)
            ++run;
        TRY(WriteSectors(ClusterSector(clusters[index]), uint32_t(run * m_sectorsPerCluster), data));
        data += run * m_clusterSize;
        size -= run * m_clusterSize;
        index += run;
    }
    if (size) {
        uint8_t* block = TRY(clusterBuffer());
        Lib::CopyBytes(block, data, size);
        Lib::FillBytes(block + size, 0, m_clusterSize - size);
        TRY(WriteSectors(ClusterSector(clusters[index]), m_sectorsPerCluster, block));
    }
    return {};
}

ErrorOr<void> FatVolume::WriteFile(VolumeNode& file, const uint8_t* data, size_t size, bool append)
{
    if (file.IsDirectory || file.IsRoot)
        return Error::WithMessage("'" + file.Name + "' is a directory.");
    auto directory = TRY(LoadDirectory(file.Parent));
    if (file.EntrySlot >= directory.SlotCount())
        return Error::WithMessage("The entry has changed on the volume.");
    uint8_t* e = directory.Bytes.Data() + size_t(file.EntrySlot) * 32;
    if (e[0] == 0 || e[0] == DeletedMark || (e[11] & (AttributeDirectory | AttributeVolumeLabel)) || e[11] == AttributeLongName)
        return Error::WithMessage("The entry has changed on the volume.");
    if (e[11] & AttributeReadOnly)
        return Error::WithMessage("'" + file.Name + "' is read-only.");

    uint32_t first = EntryCluster(e, m_type);
    uint64_t oldSize = Le32(e + 28);
    uint64_t newSize = append ? oldSize + size : size;
    if (newSize > 0xFFFFFFFFull)
        return Error::WithMessage("A file on a FAT volume cannot be larger than 4 GiB - 1 bytes.");
    uint32_t needed = uint32_t((newSize + m_clusterSize - 1) / m_clusterSize);

    Vector<uint32_t> old;
    if (first != 0)
        old = TRY(Chain(first));
    if (append && uint64_t(old.Size()) * m_clusterSize < oldSize)
        return Damaged("a file is longer than its cluster chain");

    // A replacement goes into clusters of its own when the volume has room
    // for both copies, so that the entry's switch to them is the one write
    // that decides between the old content and the new. Otherwise, and when
    // appending, the file's own chain is written over, grown or cut.
    bool separate = !append && needed && (old.IsEmpty() || TRY(FreeClusterCount()) >= needed);
    Vector<uint32_t> added;
    uint32_t linkedFrom = 0;
    if (separate) {
        added = TRY(Allocate(needed, 0));
    } else if (needed > old.Size()) {
        linkedFrom = old.IsEmpty() ? 0 : old.Last();
        added = TRY(Allocate(uint32_t(needed - old.Size()), linkedFrom));
        for (uint32_t cluster : added)
            old.Append(cluster);
    }
    const Vector<uint32_t>& clusters = separate ? added : old;
    if (size) {
        auto written = TransferData(clusters, append ? oldSize : 0, data, size);
        if (written.IsError())
            return GiveBack(written.ReleaseError(), added, linkedFrom);
    }

    Stamp stamp = Now();
    uint32_t newFirst = needed ? clusters[0] : 0;
    SetEntryCluster(e, newFirst);
    PutLe32(e + 28, uint32_t(newSize));
    e[11] |= AttributeArchive;
    PutLe16(e + 22, stamp.Time);
    PutLe16(e + 24, stamp.Date);
    PutLe16(e + 18, stamp.Date);
    auto switched = WriteSlots(directory, file.EntrySlot, 1);
    if (switched.IsError()) {
        // The clusters taken may only be given back when the entry on the
        // disk does not point at them.
        if (!added.IsEmpty()) {
            auto unchanged = EntryOnDiskIs(file, first, uint32_t(oldSize));
            if (!unchanged.IsError() && unchanged.Value())
                return GiveBack(switched.ReleaseError(), added, linkedFrom);
        }
        return switched.ReleaseError();
    }
    file.Start = newFirst;
    file.Size = newSize;

    // The new content is in place. What follows lets go of the clusters no
    // longer used; a failure there leaves lost clusters only, and the write
    // has still been done.
    auto release = [&]() -> ErrorOr<void> {
        if (separate)
            return FreeClusters(old.Data(), old.Size());
        if (old.Size() > needed) {
            // The new end is on the disk before the clusters after it are free.
            uint32_t taken = 0;
            if (needed)
                taken = TRY(EndChainAt(old[needed - 1], old.Data() + needed, old.Size() - needed));
            if (taken)
                old.Append(taken);
            TRY(FreeClusters(old.Data() + needed, old.Size() - needed));
        }
        return {};
    };
    if (!release().IsError())
        (void)WriteFsInfo();
    return {};
}

ErrorOr<bool> FatVolume::EntryOnDiskIs(const VolumeNode& file, uint32_t start, uint32_t size)
{
    auto directory = TRY(LoadDirectory(file.Parent));
    if (file.EntrySlot >= directory.SlotCount())
        return false;
    const uint8_t* e = directory.Bytes.Data() + size_t(file.EntrySlot) * 32;
    return EntryCluster(e, m_type) == start && Le32(e + 28) == size;
}
