#pragma once
// The file allocation table: an entry per data cluster that links it to the
// next cluster of its file or directory, or marks it free (0), bad or the
// end of a chain. Kept in every copy; read from the active one.
//
// Writes keep an order that a power cut can only turn into lost clusters:
// - new clusters are linked among themselves and ended, in every copy,
//   before the link that makes them part of a file is written;
// - a chain that is cut gets its new end on the disk before the clusters
//   after it are freed;
// - a FAT12 entry split between two table sectors never changes in one
//   step: it goes through a value that is safe to be left with (an end
//   mark, a link into the old tail, or 0), one sector at a time.
// The callers keep the rest: data goes into clusters before an entry
// points at them, and an entry is cleared before its clusters are freed.
//
// The free count is counted from the table at first need and then kept
// current; the FSInfo sector's count is a hint for other systems, always
// written as a counted one.
#include "FatDisk.h"
#include "../../../lib/Optional.h"

class FatTable {
public:
    // Reads the FSInfo sector when the layout names one; a sector without
    // its signatures is left alone from then on.
    static ErrorOr<FatTable*> Create(FatDisk& disk);
    // Writes what the cache holds.
    ~FatTable();
    FatTable(const FatTable&) = delete;
    FatTable& operator=(const FatTable&) = delete;

    ErrorOr<uint32_t> ReadEntry(uint32_t cluster);
    // Into the cache; Flush writes it.
    ErrorOr<void> WriteEntry(uint32_t cluster, uint32_t value);
    // Writes the changed table sectors to every copy.
    ErrorOr<void> Flush();
    // Links `from` to `to` and writes the table.
    ErrorOr<void> Link(uint32_t from, uint32_t to);

    ErrorOr<uint32_t> FreeClusterCount();
    ErrorOr<void> WriteFsInfo();

    // The first `keep` clusters of the chain from `first` (all of them when
    // keep is 0), every link of the whole chain checked; `length` receives
    // the chain's length.
    ErrorOr<Vector<uint32_t>> Chain(uint32_t first, uint32_t keep = 0, uint32_t* length = nullptr);
    // Finds, links and ends `count` free clusters, linked after `after`
    // unless it is 0; the table is written before this returns. The caller
    // that links them itself names the cluster it links from in
    // `linkedLater`.
    ErrorOr<Vector<uint32_t>> Allocate(uint32_t count, uint32_t after, uint32_t linkedLater = 0);
    // Ends the chain at `last`, whose old successors are `tail`; returns a
    // free cluster it took on the way (0 if none), to be freed with them.
    ErrorOr<uint32_t> EndChainAt(uint32_t last, const uint32_t* tail, size_t tailCount);
    // Frees clusters taken for a write that failed with `error` (best
    // effort), first ending the chain at `linkedFrom` unless it is 0.
    Error GiveBack(Error error, const Vector<uint32_t>& clusters, uint32_t linkedFrom);
    ErrorOr<void> FreeClusters(const uint32_t* clusters, size_t count);

private:
    struct CachedSector {
        uint32_t Index { 0 }; // sector within the table
        uint32_t LastUse { 0 };
        bool Valid { false };
        bool Dirty { false };
        uint8_t* Data { nullptr };
    };

    explicit FatTable(FatDisk& disk);

    ErrorOr<uint8_t*> TableSector(uint32_t index, bool forWrite);
    ErrorOr<uint32_t> CountFreeClusters();
    ErrorOr<uint32_t> FirstClusterToLink(uint32_t linkFrom, uint32_t start);
    bool IsSplitEntry(uint32_t cluster) const;

    FatDisk& m_disk;
    const FatLayout& m_layout;

    uint32_t m_fsInfoSector { 0 }; // 0: none
    // The free count and hint in the FSInfo sector as last read or written.
    bool m_fsInfoKnown { false };
    uint32_t m_fsInfoFree { 0 };
    uint32_t m_fsInfoNext { 0 };

    // Counted from the table at first need, then kept current by every
    // change of an entry; the FSInfo count is never taken for it.
    Optional<uint32_t> m_freeCount;
    uint32_t m_nextFree { 2 };

    static constexpr size_t CacheSize = 16;
    CachedSector m_cache[CacheSize];
    uint8_t* m_cacheMemory { nullptr };
    uint32_t m_useCounter { 0 };
};
