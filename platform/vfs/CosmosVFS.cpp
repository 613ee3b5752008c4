#include "../CosmosVFS.h"
#include "../Services.h"
#include "../fat/FatVolume.h"
#include "../fat/PartitionTable.h"
#include "../iso9660/Iso9660Volume.h"
#include "VfsPath.h"
#include "Volume.h"

namespace {

CosmosVFS* s_current = nullptr;

struct Walk {
    enum class Outcome { Found, Missing, NotDirectory };
    Outcome Result { Outcome::Found };
    VolumeNode Node;  // found: the node; missing: the last directory reached; not a directory: the file met
    size_t Index { 0 }; // the name that is missing or is a file
};

// A name the volume cannot hold cannot be there.
ErrorOr<Optional<VolumeNode>> FindChild(Volume& volume, const VolumeNode& directory, StringView name)
{
    if (volume.CheckName(name).IsError())
        return Optional<VolumeNode>();
    return volume.Find(directory, name);
}

// Follows the first `count` names from the root.
ErrorOr<Walk> WalkPath(Volume& volume, const VfsPath& path, size_t count)
{
    Walk walk;
    walk.Node = volume.Root();
    for (size_t i = 0; i < count; ++i) {
        if (!walk.Node.IsDirectory) {
            walk.Result = Walk::Outcome::NotDirectory;
            walk.Index = i - 1;
            return walk;
        }
        auto child = TRY(FindChild(volume, walk.Node, path.Parts[i].Name));
        if (!child) {
            walk.Result = Walk::Outcome::Missing;
            walk.Index = i;
            return walk;
        }
        walk.Node = Move(child.Value());
    }
    return walk;
}

// The start of every operation on a path: refuses the four characters
// (the message names `shownPath`), parses the path and finds its volume;
// a volume that is not there is the missing-volume failure.
struct ResolvedPath {
    VfsPath Path;
    Volume* Target;
};

ErrorOr<ResolvedPath> ResolvePath(const CosmosVFS& vfs, StringView path, StringView shownPath)
{
    if (VfsPaths::HasInvalidCharacters(path))
        return Error::WithMessage(VfsPaths::InvalidCharactersMessage(shownPath));
    auto parsed = TRY(VfsPaths::Parse(path));
    auto* volume = vfs.VolumeAt(parsed.VolumeIndex);
    if (!volume)
        return Error::FileNotFound();
    return ResolvedPath { Move(parsed), volume };
}

DirectoryEntry MakeEntry(const VolumeNode& node, const VfsPath& path, size_t count)
{
    DirectoryEntry entry;
    entry.EntryType = node.IsDirectory ? DirectoryEntry::Type::Directory : DirectoryEntry::Type::File;
    entry.FullPath = path.Normalised(count);
    entry.Name = node.IsRoot ? entry.FullPath : node.Name;
    entry.VolumeIndex = path.VolumeIndex;
    entry.Size = node.Size;
    return entry;
}

String NotADirectory(StringView path)
{
    return String(path) + " was found, but is not a directory.";
}

String NotAFile(StringView path)
{
    return String(path) + " was found, but is not a file.";
}

Error PathPartNotFound(StringView name)
{
    return Error::WithMessage("Path part '" + String(name).ToLower() + "' not found!");
}

// Creates the missing directories among the first `count` names, after
// checking that every name can be held and that none of the existing ones
// is a file; `typed` is the path as the caller wrote it, for the message.
ErrorOr<VolumeNode> CreateDirectories(Volume& volume, const VfsPath& path, size_t count, StringView typed)
{
    for (size_t i = 0; i < count; ++i)
        TRY(volume.CheckName(path.Parts[i].Name));
    VolumeNode node = volume.Root();
    size_t i = 0;
    for (; i < count; ++i) {
        auto child = TRY(volume.Find(node, path.Parts[i].Name));
        if (!child)
            break;
        if (!child->IsDirectory)
            return Error::WithMessage(NotADirectory(typed.Substring(0, path.Parts[i].End)));
        node = Move(child.Value());
    }
    for (; i < count; ++i)
        node = TRY(volume.Create(node, path.Parts[i].Name, true));
    return node;
}

}

CosmosVFS::CosmosVFS() = default;

CosmosVFS::~CosmosVFS()
{
    Unmount();
    if (s_current == this)
        s_current = nullptr;
}

void CosmosVFS::Unmount()
{
    for (auto* volume : m_volumes)
        delete volume;
    for (auto* device : m_ownedDevices)
        delete device;
    m_volumes.Clear();
    m_ownedDevices.Clear();
    m_disks.Clear();
}

Volume* CosmosVFS::VolumeAt(uint32_t index) const
{
    return index < m_volumes.Size() ? m_volumes[index] : nullptr;
}

// Every partition takes a number, mounted or not. A disk without a
// partition table whose first sector is a FAT boot sector (a "superfloppy",
// as mkfs.fat makes on a whole device) is one volume; a disk with neither
// takes no number. An optical disc takes one number and is mounted read-only
// when it holds an ISO 9660 volume.
void CosmosVFS::MountDisk(BlockDevice& disk)
{
    if (disk.IsOptical()) {
        auto volume = Iso9660Volume::Mount(disk);
        m_volumes.Append(volume.IsError() ? static_cast<Volume*>(nullptr) : volume.Value());
        return;
    }
    auto partitions = PartitionTable::Read(disk);
    if (!partitions.IsError() && !partitions.Value().IsEmpty()) {
        for (auto& partition : partitions.Value()) {
            auto* device = new PartitionDevice(disk, partition.FirstSector, partition.SectorCount);
            m_ownedDevices.Append(device);
            auto volume = FatVolume::Mount(*device);
            m_volumes.Append(volume.IsError() ? nullptr : volume.Value());
        }
        return;
    }
    if (disk.SectorSize() < 512 || disk.SectorSize() > 4096 || disk.SectorCount() == 0)
        return;
    auto sector = ByteBuffer::Create(disk.SectorSize());
    if (sector.IsError() || disk.Read(0, 1, sector.Value().Data()).IsError())
        return;
    if (!FatVolume::LooksLikeBootSector(sector.Value().Data(), sector.Value().Size()))
        return;
    auto volume = FatVolume::Mount(disk);
    m_volumes.Append(volume.IsError() ? nullptr : volume.Value());
}

ErrorOr<void> CosmosVFS::Initialize(bool showInfo)
{
    Unmount();
    auto* provider = Platform::Services().Disks;
    if (provider)
        m_disks = provider->Discover();
    if (m_disks.IsEmpty())
        return Error::WithMessage("No disks found!");
    for (auto* disk : m_disks)
        MountDisk(*disk);
    return {};
}

ErrorOr<DirectoryEntry> CosmosVFS::CreateDirectory(StringView path)
{
    auto [parsed, volume] = TRY(ResolvePath(*this, path, VfsPaths::WithoutTrailingSeparators(path)));
    auto node = TRY(CreateDirectories(*volume, parsed, parsed.Parts.Size(), path));
    return MakeEntry(node, parsed, parsed.Parts.Size());
}

ErrorOr<Optional<DirectoryEntry>> CosmosVFS::GetDirectory(StringView path)
{
    auto [parsed, volume] = TRY(ResolvePath(*this, path, path));
    auto walk = TRY(WalkPath(*volume, parsed, parsed.Parts.Size()));
    if (walk.Result != Walk::Outcome::Found)
        return Optional<DirectoryEntry>();
    if (!walk.Node.IsDirectory)
        return Error::WithMessage(NotADirectory(path));
    return Optional<DirectoryEntry>(MakeEntry(walk.Node, parsed, parsed.Parts.Size()));
}

bool CosmosVFS::DeleteDirectory(const Optional<DirectoryEntry>& entry)
{
    if (!entry || entry->EntryType != DirectoryEntry::Type::Directory)
        return false;
    auto parsed = VfsPaths::Parse(entry->FullPath);
    if (parsed.IsError())
        return false;
    auto* volume = VolumeAt(parsed.Value().VolumeIndex);
    if (!volume)
        return false;
    auto walk = WalkPath(*volume, parsed.Value(), parsed.Value().Parts.Size());
    if (walk.IsError() || walk.Value().Result != Walk::Outcome::Found)
        return false;
    auto& node = walk.Value().Node;
    if (node.IsRoot || !node.IsDirectory)
        return false;
    auto empty = volume->IsEmptyDirectory(node);
    if (empty.IsError() || !empty.Value())
        return false;
    return !volume->Remove(node).IsError();
}

ErrorOr<DirectoryEntry> CosmosVFS::CreateFile(StringView path)
{
    auto [parsed, volume] = TRY(ResolvePath(*this, path, path));
    if (parsed.Parts.IsEmpty())
        return Error::WithMessage("Value cannot be null. Parameter name: aPath");
    if (parsed.EndsWithSeparator)
        return Error::WithMessage("Value cannot be null. Parameter name: aNewFile");
    size_t last = parsed.Parts.Size() - 1;
    StringView name = parsed.Parts[last].Name;
    TRY(volume->CheckName(name));
    auto directory = TRY(CreateDirectories(*volume, parsed, last, path));
    bool created = false;
    auto node = TRY(volume->FindOrCreate(directory, name, false, created));
    if (!created && node.IsDirectory)
        return Error::WithMessage(NotAFile(path));
    return MakeEntry(node, parsed, parsed.Parts.Size());
}

ErrorOr<Optional<DirectoryEntry>> CosmosVFS::GetFile(StringView path)
{
    auto [parsed, volume] = TRY(ResolvePath(*this, path, path));
    auto walk = TRY(WalkPath(*volume, parsed, parsed.Parts.Size()));
    if (walk.Result != Walk::Outcome::Found)
        return Optional<DirectoryEntry>();
    if (walk.Node.IsDirectory)
        return Error::WithMessage(NotAFile(path));
    if (parsed.EndsWithSeparator)
        return Optional<DirectoryEntry>();
    return Optional<DirectoryEntry>(MakeEntry(walk.Node, parsed, parsed.Parts.Size()));
}

bool CosmosVFS::DeleteFile(const DirectoryEntry& entry)
{
    if (entry.EntryType != DirectoryEntry::Type::File)
        return false;
    auto parsed = VfsPaths::Parse(entry.FullPath);
    if (parsed.IsError() || parsed.Value().Parts.IsEmpty())
        return false;
    auto* volume = VolumeAt(parsed.Value().VolumeIndex);
    if (!volume)
        return false;
    auto walk = WalkPath(*volume, parsed.Value(), parsed.Value().Parts.Size());
    if (walk.IsError() || walk.Value().Result != Walk::Outcome::Found || walk.Value().Node.IsDirectory)
        return false;
    return !volume->Remove(walk.Value().Node).IsError();
}

ErrorOr<int64_t> CosmosVFS::GetAvailableFreeSpace(StringView drive)
{
    auto parsed = TRY(VfsPaths::Parse(drive));
    auto* volume = VolumeAt(parsed.VolumeIndex);
    if (!volume)
        return Error::FileNotFound();
    return int64_t(TRY(volume->FreeBytes()));
}

ErrorOr<int64_t> CosmosVFS::GetTotalFreeSpace(StringView drive)
{
    return GetAvailableFreeSpace(drive);
}

static ErrorOr<Vector<String>> ListNames(CosmosVFS& vfs, StringView path, bool directories)
{
    auto [parsed, volume] = TRY(ResolvePath(vfs, path, path));
    auto walk = TRY(WalkPath(*volume, parsed, parsed.Parts.Size()));
    if (walk.Result == Walk::Outcome::Missing)
        return PathPartNotFound(parsed.Parts[walk.Index].Name);
    if (walk.Result == Walk::Outcome::NotDirectory)
        return Error::WithMessage(NotADirectory(path.Substring(0, parsed.Parts[walk.Index].End)));
    if (!walk.Node.IsDirectory)
        return Error::WithMessage(NotADirectory(path));
    auto nodes = TRY(volume->List(walk.Node));
    Vector<String> names;
    for (auto& node : nodes) {
        if (node.IsDirectory == directories)
            names.Append(Move(node.Name));
    }
    return names;
}

ErrorOr<Vector<String>> CosmosVFS::GetFileNames(StringView path)
{
    return ListNames(*this, path, false);
}

ErrorOr<Vector<String>> CosmosVFS::GetDirectoryNames(StringView path)
{
    return ListNames(*this, path, true);
}

ErrorOr<ByteBuffer> CosmosVFS::ReadAllBytes(StringView path)
{
    if (path.IsEmpty())
        return Error::WithMessage("The file path cannot be empty.");
    auto [parsed, volume] = TRY(ResolvePath(*this, path, path));
    auto notExisting = [] { return Error::WithMessage("File not existing but Open Requested"); };
    if (parsed.Parts.IsEmpty())
        return notExisting();
    size_t last = parsed.Parts.Size() - 1;
    auto walk = TRY(WalkPath(*volume, parsed, last));
    if (walk.Result != Walk::Outcome::Found || !walk.Node.IsDirectory)
        return PathPartNotFound(parsed.Parts[walk.Result == Walk::Outcome::Found ? last - 1 : walk.Index].Name);
    auto file = TRY(FindChild(*volume, walk.Node, parsed.Parts[last].Name));
    if (!file || file->IsDirectory || parsed.EndsWithSeparator)
        return notExisting();
    return volume->ReadFile(file.Value());
}

ErrorOr<void> CosmosVFS::WriteBytes(StringView path, const uint8_t* data, size_t size, bool append)
{
    if (path.IsEmpty())
        return Error::WithMessage("The file path cannot be empty.");
    auto [parsed, volume] = TRY(ResolvePath(*this, path, path));
    if (parsed.Parts.IsEmpty() || parsed.EndsWithSeparator)
        return Error::WithMessage("Value cannot be null. Parameter name: path");
    size_t last = parsed.Parts.Size() - 1;
    auto walk = TRY(WalkPath(*volume, parsed, last));
    if (walk.Result != Walk::Outcome::Found || !walk.Node.IsDirectory)
        return PathPartNotFound(parsed.Parts[walk.Result == Walk::Outcome::Found ? last - 1 : walk.Index].Name);
    StringView name = parsed.Parts[last].Name;
    TRY(volume->CheckName(name));
    bool created = false;
    auto file = TRY(volume->FindOrCreate(walk.Node, name, false, created));
    if (!created && file.IsDirectory)
        return Error::WithMessage(NotAFile(path));
    auto written = volume->WriteFile(file, data, size, append);
    // A file made for this write goes again when the write fails (as far as
    // the disk lets it); an existing one keeps its old content.
    if (written.IsError() && created)
        (void)volume->Remove(file);
    return written;
}

ErrorOr<void> CosmosVFS::WriteAllBytes(StringView path, const uint8_t* data, size_t size)
{
    return WriteBytes(path, data, size, false);
}

ErrorOr<void> CosmosVFS::AppendAllBytes(StringView path, const uint8_t* data, size_t size)
{
    return WriteBytes(path, data, size, true);
}

ErrorOr<void> VFSManager::RegisterVFS(CosmosVFS& fileSystem, bool showInfo, bool allowReinitialise)
{
    if (s_current && !allowReinitialise)
        return Error::WithMessage("Virtual File System Manager already initialized!");
    s_current = &fileSystem;
    return fileSystem.Initialize(showInfo);
}

CosmosVFS* VFSManager::Current()
{
    return s_current;
}

#ifdef TARROWIN_HOST
void VFSManager::ResetForTesting()
{
    s_current = nullptr;
}
#endif
