#pragma once
// A mounted volume as the virtual file system sees it: a tree of named
// directories and files reached from a root node. FAT volumes and the
// read-only ISO 9660 volumes of CDs implement it.
#include "../../lib/ByteBuffer.h"
#include "../../lib/Optional.h"
#include "../../lib/Vector.h"

// A directory or file found on a volume. Start, Parent, FirstSlot and
// EntrySlot locate it for the volume that returned it and mean nothing to
// anyone else.
struct VolumeNode {
    String Name; // as stored
    bool IsDirectory { false };
    bool IsRoot { false };
    uint64_t Size { 0 };
    uint32_t Start { 0 };
    uint32_t Parent { 0 };
    uint32_t FirstSlot { 0 };
    uint32_t EntrySlot { 0 };
};

class Volume {
public:
    virtual ~Volume() = default;

    virtual VolumeNode Root() const = 0;
    // Every entry of the directory in the order it holds them, without "."
    // and "..".
    virtual ErrorOr<Vector<VolumeNode>> List(const VolumeNode& directory) = 0;
    // The entry whose name matches without regard to the case of A to Z.
    virtual ErrorOr<Optional<VolumeNode>> Find(const VolumeNode& directory, StringView name) = 0;
    // Fails when the volume cannot hold the name.
    virtual ErrorOr<void> CheckName(StringView name) const = 0;
    // Adds an empty file or directory; fails when the name exists.
    virtual ErrorOr<VolumeNode> Create(const VolumeNode& directory, StringView name, bool isDirectory) = 0;
    // Find, and Create when nothing was found; `created` tells which. A
    // volume may do both with one look at the directory.
    virtual ErrorOr<VolumeNode> FindOrCreate(const VolumeNode& directory, StringView name, bool isDirectory, bool& created)
    {
        auto existing = TRY(Find(directory, name));
        created = !existing;
        if (existing)
            return Move(existing.Value());
        return Create(directory, name, isDirectory);
    }
    // Removes a file or an empty directory. A failure leaves it in place;
    // once its entry is gone the removal has succeeded, whatever is left
    // of freeing its space.
    virtual ErrorOr<void> Remove(const VolumeNode& node) = 0;
    virtual ErrorOr<bool> IsEmptyDirectory(const VolumeNode& directory) = 0;

    virtual ErrorOr<ByteBuffer> ReadFile(const VolumeNode& file) = 0;
    // Replaces the content, or adds to its end with `append`.
    virtual ErrorOr<void> WriteFile(VolumeNode& file, const uint8_t* data, size_t size, bool append) = 0;

    virtual ErrorOr<uint64_t> FreeBytes() = 0;
};
