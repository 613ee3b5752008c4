#pragma once
// The virtual file system: every partition of every disk mounted as a
// numbered volume ("0:\", "1:\", ...), and the directory and file operations
// the shell calls on it.
//
// Paths: "N:\" then names separated by "\" or "/"; empty parts are dropped,
// names match without regard to the case of A to Z. A path holding '"', '<',
// '>' or '|' is refused.
#include "../lib/ByteBuffer.h"
#include "../lib/Optional.h"
#include "../lib/Vector.h"

class Volume;
class BlockDevice;

// A file or directory on a volume, as the create and get operations return it.
struct DirectoryEntry {
    enum class Type : uint8_t { Directory, File };

    Type EntryType { Type::File };
    String Name;     // as stored on the volume
    String FullPath; // the path it was found by, normalised: "0:\docs\a.txt"
    uint32_t VolumeIndex { 0 };
    uint64_t Size { 0 };
};

class CosmosVFS {
public:
    CosmosVFS();
    ~CosmosVFS();
    CosmosVFS(const CosmosVFS&) = delete;
    CosmosVFS& operator=(const CosmosVFS&) = delete;

    // Finds the block devices (the platform's disk provider) and numbers
    // their volumes in disk order: every partition of a partition table
    // (MBR: primary ones in table order and then logical ones; GPT: used
    // entries in table order), whether its file system is recognised or not
    // and even when it lies past the disk's end; a disk without a partition
    // table whose first sector is a boot sector counts as one volume; an
    // optical drive takes one number, with a disc in it or not. Writes
    // nothing on the console, whatever `showInfo`; what is passed over goes
    // to the platform's log. Fails with "No disks found!" when there is no
    // block device at all.
    ErrorOr<void> Initialize(bool showInfo);

    // Creates the directory and every missing one above it; an existing
    // directory is returned unchanged.
    ErrorOr<DirectoryEntry> CreateDirectory(StringView path);
    // The directory, or nothing when a name of the path does not exist.
    ErrorOr<Optional<DirectoryEntry>> GetDirectory(StringView path);
    // True when an empty directory (not a volume root) was removed. False,
    // with nothing changed, when there is nothing to remove: no entry, a
    // directory that is gone or still holds entries, a volume root. Fails,
    // with the directory left as it was, when the volume cannot remove it:
    // a damaged directory, a disk error, a read-only volume.
    ErrorOr<bool> DeleteDirectory(const Optional<DirectoryEntry>& entry);

    // Creates an empty file (and the missing directories above it); an
    // existing file is returned unchanged.
    ErrorOr<DirectoryEntry> CreateFile(StringView path);
    // The file, or nothing when the path names nothing.
    ErrorOr<Optional<DirectoryEntry>> GetFile(StringView path);
    // True when the file was removed; false when the entry names no file
    // any more. Fails, with the file left whole, when the volume cannot
    // remove it: a damaged cluster chain, a disk error on the directory
    // entry, a read-only volume. Once the entry is gone the removal has
    // happened: clusters that a disk error keeps from being freed after that
    // are lost space, not a failure.
    ErrorOr<bool> DeleteFile(const DirectoryEntry& entry);

    // Free bytes on the volume "N:\" named by `drive`.
    ErrorOr<int64_t> GetAvailableFreeSpace(StringView drive);
    ErrorOr<int64_t> GetTotalFreeSpace(StringView drive);

    // For the directory and file functions.
    ErrorOr<Vector<String>> GetFileNames(StringView path);
    ErrorOr<Vector<String>> GetDirectoryNames(StringView path);
    ErrorOr<ByteBuffer> ReadAllBytes(StringView path);
    ErrorOr<void> WriteAllBytes(StringView path, const uint8_t* data, size_t size);
    ErrorOr<void> AppendAllBytes(StringView path, const uint8_t* data, size_t size);

    size_t VolumeCount() const { return m_volumes.Size(); }
    // The mounted volume "N:\", or null when it is unrecognised or missing.
    Volume* VolumeAt(uint32_t index) const;
    // The same, as it is now: the drive of an optical disc is asked first,
    // a disc that was changed is read afresh (so that the new disc's files
    // are found), and an empty drive is a failure. Every path operation
    // starts here; the removals take an entry that such a lookup has just
    // given, and use VolumeAt.
    ErrorOr<Volume*> CurrentVolume(uint32_t index);

private:
    // The number of a drive whose disc can be changed, and the medium (as
    // the drive counts them) its volume was read from.
    struct RemovableVolume {
        uint32_t Index;
        BlockDevice* Drive;
        uint32_t Medium;
    };

    void Unmount();
    void MountDisk(BlockDevice& disk, size_t index);
    ErrorOr<void> Refresh(RemovableVolume& removable, String* whyNotMounted = nullptr);
    ErrorOr<void> WriteBytes(StringView path, const uint8_t* data, size_t size, bool append);

    Vector<BlockDevice*> m_disks;         // owned by the platform's disk provider
    Vector<BlockDevice*> m_ownedDevices;  // partition windows onto those disks
    Vector<Volume*> m_volumes;            // index = volume number; null when unrecognised
    Vector<RemovableVolume> m_removable;
};

class VFSManager {
public:
    // Makes `fileSystem` the system file system and mounts every volume.
    // With allowReinitialise false, a second registration fails with
    // "Virtual File System Manager already initialized!".
    static ErrorOr<void> RegisterVFS(CosmosVFS& fileSystem, bool showInfo, bool allowReinitialise);
    // The registered file system, or null before registration.
    static CosmosVFS* Current();
#ifdef TARROWIN_HOST
    // Forgets the registration, so that each host test starts afresh.
    static void ResetForTesting();
#endif
};
