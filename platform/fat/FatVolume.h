#pragma once
// A FAT12, FAT16 or FAT32 volume. The layout: reserved sectors (the boot
// sector with its parameter block, and on FAT32 the FSInfo sector), the
// copies of the file allocation table, on FAT12/16 a root directory of fixed
// size, then the data area in clusters numbered from 2. The table links each
// cluster of a file or directory to the next; the kind of FAT follows from
// the number of clusters alone.
//
// Writes keep an order that a power cut can only turn into lost clusters:
// clusters are allocated and linked (both table copies) before data goes
// into them, and the directory entry is written last; removal clears the
// entry before it frees the clusters. A file's content is replaced in new
// clusters when the volume has room for both copies: the entry, whose start
// cluster and size share one sector, then switches to them in one write,
// and the old chain is freed after it, so that a cut leaves the old content
// or the new one. Without that room, and when appending, the file's own
// clusters are written over.
//
// The one limit: an entry of more slots than a sector holds (a long name
// of more than 195 characters in 512-byte sectors) needs two sector writes,
// which no order makes atomic. The sector with the short entry is written
// last when adding and first when removing, so that a cut in between leaves
// at worst an orphaned part of a long name, never a short entry with half
// of one.
#include "../vfs/Volume.h"
#include "../BlockDevice.h"
#include "FatNames.h"

enum class FatType : uint8_t { Fat12, Fat16, Fat32 };

class FatVolume final : public Volume {
public:
    // Checks the boot sector and reads the volume's layout. Fails with a
    // message when the device holds no FAT or one with impossible values.
    static ErrorOr<FatVolume*> Mount(BlockDevice& device);
    // True when a disk's first sector, not being a partition table, is
    // meant as a boot sector: it starts with a jump or ends with the boot
    // signature. Such a disk is one volume, recognised or not.
    static bool LooksLikeBootSector(const uint8_t* sector, size_t size);

    ~FatVolume() override;
    FatVolume(const FatVolume&) = delete;
    FatVolume& operator=(const FatVolume&) = delete;

    FatType Type() const { return m_type; }
    uint32_t ClusterCount() const { return m_clusterCount; }
    uint32_t ClusterSize() const { return m_clusterSize; }
    ErrorOr<uint32_t> FreeClusterCount();
    // Writes what the table cache holds.
    ErrorOr<void> Flush();

    VolumeNode Root() const override;
    ErrorOr<Vector<VolumeNode>> List(const VolumeNode& directory) override;
    ErrorOr<Optional<VolumeNode>> Find(const VolumeNode& directory, StringView name) override;
    ErrorOr<void> CheckName(StringView name) const override;
    ErrorOr<VolumeNode> Create(const VolumeNode& directory, StringView name, bool isDirectory) override;
    ErrorOr<VolumeNode> FindOrCreate(const VolumeNode& directory, StringView name, bool isDirectory, bool& created) override;
    ErrorOr<void> Remove(const VolumeNode& node) override;
    ErrorOr<bool> IsEmptyDirectory(const VolumeNode& directory) override;
    ErrorOr<ByteBuffer> ReadFile(const VolumeNode& file) override;
    ErrorOr<void> WriteFile(VolumeNode& file, const uint8_t* data, size_t size, bool append) override;
    ErrorOr<uint64_t> FreeBytes() override;

private:
    struct CachedSector {
        uint32_t Index { 0 }; // sector within the table
        uint32_t LastUse { 0 };
        bool Valid { false };
        bool Dirty { false };
        uint8_t* Data { nullptr };
    };
    struct DirectoryData {
        uint32_t Start { 0 }; // 0: the fixed root of FAT12/16
        Vector<uint32_t> Clusters;
        ByteBuffer Bytes;
        uint32_t SlotCount() const { return uint32_t(Bytes.Size() / 32); }
    };
    // A short entry as it lies in a directory's bytes, with the long name in
    // front of it when one belongs to it.
    struct EntryView {
        const uint8_t* Bytes { nullptr };
        uint32_t Slot { 0 };
        uint32_t FirstSlot { 0 };
        const uint16_t* LongName { nullptr };
        size_t LongLength { 0 }; // 0: none
    };

    explicit FatVolume(BlockDevice& device);

    template<typename Call>
    ErrorOr<void> InDeviceCalls(uint64_t sector, uint32_t count, Call call);
    ErrorOr<void> ReadSectors(uint64_t sector, uint32_t count, uint8_t* buffer);
    ErrorOr<void> WriteSectors(uint64_t sector, uint32_t count, const uint8_t* buffer);
    uint64_t ClusterSector(uint32_t cluster) const;
    bool IsDataCluster(uint32_t cluster) const { return cluster >= 2 && cluster <= m_clusterCount + 1; }
    uint32_t EndOfChainMark() const { return m_endOfChain | 0x7; }
    ErrorOr<uint32_t> DirectoryStart(const VolumeNode& directory) const;

    ErrorOr<uint8_t*> TableSector(uint32_t index, bool forWrite);
    ErrorOr<uint32_t> ReadEntry(uint32_t cluster);
    ErrorOr<void> WriteEntry(uint32_t cluster, uint32_t value);
    ErrorOr<void> FlushTable();
    ErrorOr<void> WriteFsInfo();
    ErrorOr<uint32_t> CountFreeClusters();

    // The first `keep` clusters of the chain from `first` (all of them when
    // keep is 0), every link of the whole chain checked; `length` receives
    // the chain's length.
    ErrorOr<Vector<uint32_t>> Chain(uint32_t first, uint32_t keep = 0, uint32_t* length = nullptr);
    // Finds, links and ends `count` free clusters, linked after `after`
    // unless it is 0; the table is written before this returns. The caller
    // that links them itself names the cluster it links from in
    // `linkedLater`.
    ErrorOr<Vector<uint32_t>> Allocate(uint32_t count, uint32_t after, uint32_t linkedLater = 0);
    ErrorOr<uint32_t> FirstClusterToLink(uint32_t linkFrom, uint32_t start);
    bool IsSplitEntry(uint32_t cluster) const;
    // Ends the chain at `last`, whose old successors are `tail`; returns a
    // free cluster it took on the way (0 if none), to be freed with them.
    ErrorOr<uint32_t> EndChainAt(uint32_t last, const uint32_t* tail, size_t tailCount);
    // Frees clusters taken for a write that failed with `error` (best
    // effort), first ending the chain at `linkedFrom` unless it is 0.
    Error GiveBack(Error error, const Vector<uint32_t>& clusters, uint32_t linkedFrom);
    ErrorOr<void> FreeClusters(const uint32_t* clusters, size_t count);
    ErrorOr<void> ZeroClusters(const Vector<uint32_t>& clusters);

    ErrorOr<DirectoryData> LoadDirectory(uint32_t start);
    ErrorOr<void> WriteSlots(const DirectoryData& directory, uint32_t firstSlot, uint32_t count);
    // Hands every entry but "." and ".." to `visit`, in order, until it
    // returns false.
    template<typename Visit>
    static void ForEachEntry(const DirectoryData& directory, Visit visit);
    VolumeNode NodeOf(const EntryView& entry, uint32_t parent) const;
    // The short names in a directory that the one made for a new long name
    // could clash with.
    struct TakenNames {
        FatNames::ShortNameBasis Basis;
        FatNames::ShortNameSet Names;
    };
    // The entry whose shown name matches, or else the first whose short name
    // does. When nothing matches, `taken` (unless null) is filled.
    Optional<VolumeNode> Lookup(const DirectoryData& directory, StringView name, TakenNames* taken = nullptr) const;
    ErrorOr<VolumeNode> CreateEntry(DirectoryData& data, const VolumeNode& directory, StringView name, bool isDirectory, const TakenNames& taken);

    // True when the file's entry on the disk holds this start and size.
    ErrorOr<bool> EntryOnDiskIs(const VolumeNode& file, uint32_t start, uint32_t size);
    ErrorOr<void> TransferData(const Vector<uint32_t>& clusters, uint64_t offset, const uint8_t* data, size_t size);
    Error Damaged(StringView what) const;

    BlockDevice& m_device;
    FatType m_type { FatType::Fat12 };
    uint32_t m_bytesPerSector { 0 };
    uint32_t m_deviceSectorsPerSector { 1 };
    uint32_t m_sectorsPerCluster { 0 };
    uint32_t m_clusterSize { 0 };
    uint32_t m_reservedSectors { 0 };
    uint32_t m_fatCount { 0 };
    uint32_t m_fatSectors { 0 };
    uint32_t m_activeFat { 0 };
    uint32_t m_rootEntryCount { 0 };
    uint32_t m_firstRootSector { 0 };
    uint32_t m_firstDataSector { 0 };
    uint32_t m_clusterCount { 0 };
    uint32_t m_rootCluster { 0 };
    uint32_t m_fsInfoSector { 0 }; // 0: none
    // The free count and hint in the FSInfo sector as last read or written.
    bool m_fsInfoKnown { false };
    uint32_t m_fsInfoFree { 0 };
    uint32_t m_fsInfoNext { 0 };
    uint32_t m_endOfChain { 0 };   // values from here on end a chain
    uint32_t m_badCluster { 0 };

    // Counted from the table at first need, then kept current by every
    // change of an entry; the FSInfo count is never taken for it.
    Optional<uint32_t> m_freeCount;
    uint32_t m_nextFree { 2 };

    static constexpr size_t CacheSize = 16;
    CachedSector m_cache[CacheSize];
    uint8_t* m_cacheMemory { nullptr };
    uint32_t m_useCounter { 0 };
};
