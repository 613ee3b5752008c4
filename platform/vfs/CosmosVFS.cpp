/*
 * Maps numbered volumes onto the disks that the platform's provider discovers, and serves path
 * operations on them. Initialize unmounts, then MountDisk gives each partition, whole-disk FAT
 * volume or optical drive a slot in m_volumes, so a slot's index is its volume number; a slot is
 * null while nothing is mounted there. Every path operation starts at ResolvePath and then follows
 * names through the Volume interface. Optical slots are also listed in m_removable, and
 * CurrentVolume refreshes them so that a changed disc is mounted again. VFSManager keeps the one
 * registered instance in s_current.
 */
#include "../CosmosVFS.h"
#include "../Services.h"
#include "../fs/fat/FatLayout.h"
#include "../fs/fat/FatVolume.h"
#include "../block/PartitionTable.h"
#include "../fs/iso9660/Iso9660Volume.h"
#include "VfsPath.h"
#include "../fs/Volume.h"

namespace {

// The destructor clears this, so Current never hands out a destroyed instance.
CosmosVFS* s_current = nullptr;

struct Walk {
    enum class Outcome { Found, Missing, NotDirectory };
    Outcome Result { Outcome::Found };
    VolumeNode Node;  // found: the node; missing: the last directory reached; not a directory: the file met
    // For NotDirectory, this is the name that led to the file, not the name after it.
    size_t Index { 0 }; // the name that is missing or is a file
};

// A name the volume cannot hold cannot be there.
ErrorOr<Optional<VolumeNode>> FindChild(Volume& volume, const VolumeNode& directory, StringView name)
{
    // A name that fails CheckName is reported as absent rather than as an error, so an illegal or
    // over-long name makes a walk end as Missing.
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
            // The node that is not a directory was reached by name i-1. For a\b\c with a being a
            // file, the check fails at i = 1, and Index is 0, pointing at a.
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

ErrorOr<ResolvedPath> ResolvePath(CosmosVFS& vfs, StringView path, StringView shownPath)
{
    // The characters are checked before parsing, so this message is the one the caller sees;
    // CreateDirectory passes its path without trailing separators for it.
    if (VfsPaths::HasInvalidCharacters(path))
        return Error::WithMessage(VfsPaths::InvalidCharactersMessage(shownPath));
    auto parsed = TRY(VfsPaths::Parse(path));
    // CurrentVolume may refresh an optical drive first, so its failure (no disc, changed disc)
    // comes back from here. A null slot, or a number past the last slot, becomes FileNotFound.
    auto* volume = TRY(vfs.CurrentVolume(parsed.VolumeIndex));
    if (!volume)
        return Error::FileNotFound();
    return ResolvedPath { Move(parsed), volume };
}

DirectoryEntry MakeEntry(const VolumeNode& node, const VfsPath& path, size_t count)
{
    DirectoryEntry entry;
    entry.EntryType = node.IsDirectory ? DirectoryEntry::Type::Directory : DirectoryEntry::Type::File;
    entry.FullPath = path.Normalised(count);
    // The root has no name of its own, so its entry is named by its full path.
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
    // The name is lowercased in the message whatever case the caller used.
    return Error::WithMessage("Path part '" + String(name).ToLower() + "' not found!");
}

// Creates the missing directories among the first `count` names, after
// checking that every name can be held and that none of the existing ones
// is a file; `typed` is the path as the caller wrote it, for the message.
ErrorOr<VolumeNode> CreateDirectories(Volume& volume, const VfsPath& path, size_t count, StringView typed)
{
    // Every name is checked before anything is created, so that an unholdable name fails without
    // leaving part of the path made.
    for (size_t i = 0; i < count; ++i)
        TRY(volume.CheckName(path.Parts[i].Name));
    VolumeNode node = volume.Root();
    size_t i = 0;
    for (; i < count; ++i) {
        auto child = TRY(volume.Find(node, path.Parts[i].Name));
        if (!child)
            break;
        // The message names the typed path only up to the end of the name that is a file.
        if (!child->IsDirectory)
            return Error::WithMessage(NotADirectory(typed.Substring(0, path.Parts[i].End)));
        node = Move(child.Value());
    }
    // From the first missing name on, each directory is created inside the one made before it.
    for (; i < count; ++i)
        node = TRY(volume.Create(node, path.Parts[i].Name, true));
    return node;
}

}

CosmosVFS::CosmosVFS() = default;

CosmosVFS::~CosmosVFS()
{
    // Only volumes and partition devices are deleted; the discovered disks are forgotten, not
    // freed.
    Unmount();
    if (s_current == this)
        s_current = nullptr;
}

void CosmosVFS::Unmount()
{
    // Volumes go before the partition devices they read through, since a volume may still use its
    // device while it is being destroyed.
    for (auto* volume : m_volumes)
        delete volume;
    for (auto* device : m_ownedDevices)
        delete device;
    m_volumes.Clear();
    m_removable.Clear();
    m_ownedDevices.Clear();
    m_disks.Clear();
}

Volume* CosmosVFS::VolumeAt(uint32_t index) const
{
    // An index past the end gives null, the same answer as an unmounted slot.
    return index < m_volumes.Size() ? m_volumes[index] : nullptr;
}

ErrorOr<Volume*> CosmosVFS::CurrentVolume(uint32_t index)
{
    // Only the slots of optical drives are refreshed; a failure leaves the slot empty and is
    // returned to the caller.
    for (auto& removable : m_removable) {
        if (removable.Index == index)
            TRY(Refresh(removable));
    }
    return VolumeAt(index);
}

// The volume is read again when the drive holds another disc than the one
// it was read from, or when nothing could be read before; an empty drive
// has none. A disc without a readable ISO 9660 volume leaves the number
// unmounted, and `whyNotMounted` (unless null) says why.
ErrorOr<void> CosmosVFS::Refresh(RemovableVolume& removable, String* whyNotMounted)
{
    // A reference to the slot itself, so that the remount below replaces what VolumeAt returns.
    Volume*& volume = m_volumes[removable.Index];
    auto medium = removable.Drive->CheckMedium();
    // CheckMedium returns the drive's count of changes. When the volume was mounted at count 2 and
    // the disc is then swapped, the drive answers 3, and the volume is read again.
    if (!medium.IsError() && volume && medium.Value() == removable.Medium)
        return {};
    // The old volume is dropped before the error is looked at, so a drive that is now empty or
    // failing leaves its number unmounted.
    delete volume;
    volume = nullptr;
    if (medium.IsError())
        return medium.ReleaseError();
    // The count is recorded even if the mount fails; the null volume then makes the next call try
    // again.
    removable.Medium = medium.Value();
    auto mounted = Iso9660Volume::Mount(*removable.Drive);
    if (!mounted.IsError())
        volume = mounted.Value();
    else if (whyNotMounted)
        *whyNotMounted = mounted.GetError().Message();
    return {};
}

namespace {

String DiskName(size_t index)
{
    return "Disk " + String::NumberUnsigned(index);
}

String VolumeRoot(size_t number)
{
    // For example, 2 gives 2:\, the root a path uses for volume 2.
    return String::NumberUnsigned(number) + ":\\";
}

// Why a partition holds nothing to mount.
String OutsideReason(const PartitionEntry& partition, uint64_t diskSectors)
{
    // The cases are tried in this order. When a partition starts inside the disk, it can only lie
    // outside the space its table leaves for partitions.
    if (partition.SectorCount == 0)
        return "the entry has no sectors";
    if (partition.FirstSector >= diskSectors)
        return "it starts at sector " + String::NumberUnsigned(partition.FirstSector) + ", past the disk's end (" + String::NumberUnsigned(diskSectors) + " sectors)";
    return "it starts at sector " + String::NumberUnsigned(partition.FirstSector) + ", outside the sectors its table leaves for partitions";
}

}

// Every partition takes a number, mounted or not: one that lies past the
// disk's end holds nothing, one that runs past it is mounted on the part
// that is there when its file system fits. A disk without a partition table
// whose first sector is a FAT boot sector (a "superfloppy", as mkfs.fat
// makes on a whole device) is one volume; a disk with neither takes no
// number. An optical drive takes one number, and its disc is mounted
// read-only when it holds an ISO 9660 volume; an empty drive's number waits
// for a disc. Whatever is passed over gets a line in the platform's log.
void CosmosVFS::MountDisk(BlockDevice& disk, size_t index)
{
    // The message names the number the slot is about to take, and a null slot is then appended so
    // that number stays taken. With two volumes already mounted, the message shows 2:\.
    auto notMounted = [&](StringView what, StringView why) {
        Platform::Log(DiskName(index) + what + " (" + VolumeRoot(m_volumes.Size()) + "): not mounted: " + why);
        m_volumes.Append(nullptr);
    };
    if (disk.IsOptical()) {
        // The slot must exist before Refresh, which writes through m_volumes[removable.Index]; the
        // medium count starts at 0.
        m_removable.Append({ uint32_t(m_volumes.Size()), &disk, 0 });
        m_volumes.Append(nullptr);
        String why;
        // A drive that fails the check, for example because it is empty, keeps its number anyway,
        // and MountDisk reports nothing to its caller.
        if (auto refreshed = Refresh(m_removable.Last(), &why); refreshed.IsError())
            Platform::Log(DiskName(index) + " (" + VolumeRoot(m_volumes.Size() - 1) + "): no volume yet: " + refreshed.GetError().Message());
        else if (!m_volumes.Last())
            Platform::Log(DiskName(index) + " (" + VolumeRoot(m_volumes.Size() - 1) + "): not mounted: " + why);
        return;
    }
    auto layout = PartitionTable::Read(disk);
    if (layout.IsError()) {
        // A disk whose first sector cannot be read takes no number at all.
        Platform::Log(DiskName(index) + ": passed over: sector 0 could not be read: " + layout.GetError().Message());
        return;
    }
    for (auto& problem : layout.Value().Problems)
        Platform::Log(DiskName(index) + ": partition table: " + problem);
    if (layout.Value().Kind != PartitionTable::Scheme::None) {
        size_t position = 0;
        for (auto& partition : layout.Value().Partitions) {
            String what = ", partition " + String::NumberUnsigned(++position);
            // Nothing of this partition lies within the usable space, yet it still takes a number.
            if (partition.UsableSectors == 0) {
                notMounted(what, OutsideReason(partition, disk.SectorCount()));
                continue;
            }
            // The device stays in m_ownedDevices even when the mount fails, and Unmount frees it.
            auto* device = new PartitionDevice(disk, partition.FirstSector, partition.UsableSectors);
            m_ownedDevices.Append(device);
            auto volume = FatVolume::Mount(*device, Platform::Services().Clock);
            if (volume.IsError()) {
                String why = volume.GetError().Message();
                // The note about the cut entry is added only when the table's entry was shortened.
                if (partition.UsableSectors < partition.SectorCount)
                    why = why + " The entry runs past the end of the space for partitions and was cut to " + String::NumberUnsigned(partition.UsableSectors) + " sectors.";
                notMounted(what, why);
                continue;
            }
            m_volumes.Append(volume.Value());
        }
        return;
    }
    // The size check comes before sector 0 is read, so a disk of an unsuitable size is passed over
    // without a read.
    if (auto suits = FatLayout::CheckDevice(disk.SectorSize(), disk.SectorCount()); suits.IsError()) {
        Platform::Log(DiskName(index) + ": passed over: " + String::NumberUnsigned(disk.SectorCount()) + " sectors of " + String::NumberUnsigned(disk.SectorSize()) + " bytes");
        return;
    }
    auto sector = ByteBuffer::Create(disk.SectorSize());
    if (sector.IsError() || disk.Read(0, 1, sector.Value().Data()).IsError()) {
        Platform::Log(DiskName(index) + ": passed over: sector 0 could not be read");
        return;
    }
    if (!FatLayout::LooksLikeBootSector(sector.Value().Data(), sector.Value().Size())) {
        Platform::Log(DiskName(index) + ": passed over: neither a partition table nor a FAT boot sector");
        return;
    }
    auto volume = FatVolume::Mount(disk, Platform::Services().Clock);
    if (volume.IsError())
        return notMounted("", volume.GetError().Message());
    m_volumes.Append(volume.Value());
}

ErrorOr<void> CosmosVFS::Initialize(bool showInfo)
{
    // Unmount runs first, so calling this again drops every volume mounted before.
    Unmount();
    auto* provider = Platform::Services().Disks;
    if (provider)
        m_disks = provider->Discover();
    // Without a provider, or when it finds nothing, this fails with nothing mounted.
    if (m_disks.IsEmpty())
        return Error::WithMessage("No disks found!");
    for (size_t i = 0; i < m_disks.Size(); ++i)
        MountDisk(*m_disks[i], i);
    return {};
}

ErrorOr<DirectoryEntry> CosmosVFS::CreateDirectory(StringView path)
{
    auto [parsed, volume] = TRY(ResolvePath(*this, path, VfsPaths::WithoutTrailingSeparators(path)));
    // A path that is only a volume root creates nothing and gives the root's entry.
    auto node = TRY(CreateDirectories(*volume, parsed, parsed.Parts.Size(), path));
    return MakeEntry(node, parsed, parsed.Parts.Size());
}

ErrorOr<Optional<DirectoryEntry>> CosmosVFS::GetDirectory(StringView path)
{
    auto [parsed, volume] = TRY(ResolvePath(*this, path, path));
    auto walk = TRY(WalkPath(*volume, parsed, parsed.Parts.Size()));
    // A missing name, or a file met along the way, gives an empty answer rather than an error;
    // only a final node that is a file is an error.
    if (walk.Result != Walk::Outcome::Found)
        return Optional<DirectoryEntry>();
    if (!walk.Node.IsDirectory)
        return Error::WithMessage(NotADirectory(path));
    return Optional<DirectoryEntry>(MakeEntry(walk.Node, parsed, parsed.Parts.Size()));
}

ErrorOr<bool> CosmosVFS::DeleteDirectory(const Optional<DirectoryEntry>& entry)
{
    // The entry's FullPath is walked again, and VolumeAt is used, so an optical slot is not
    // refreshed here. The root and non-empty directories give false.
    if (!entry || entry->EntryType != DirectoryEntry::Type::Directory)
        return false;
    auto parsed = VfsPaths::Parse(entry->FullPath);
    if (parsed.IsError())
        return false;
    auto* volume = VolumeAt(parsed.Value().VolumeIndex);
    if (!volume)
        return false;
    auto walk = TRY(WalkPath(*volume, parsed.Value(), parsed.Value().Parts.Size()));
    if (walk.Result != Walk::Outcome::Found || walk.Node.IsRoot || !walk.Node.IsDirectory)
        return false;
    if (!TRY(volume->IsEmptyDirectory(walk.Node)))
        return false;
    TRY(volume->Remove(walk.Node));
    return true;
}

ErrorOr<DirectoryEntry> CosmosVFS::CreateFile(StringView path)
{
    auto [parsed, volume] = TRY(ResolvePath(*this, path, path));
    // A bare volume root has no file name, and a trailing separator marks the last name as a
    // directory, so neither can name a file to create.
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
    // An existing file is returned as it is; an existing directory of that name is an error.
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
    // A directory is an error even when the path ends with a separator, because this check comes
    // before the separator check; a file named with a trailing separator is reported as absent.
    if (walk.Node.IsDirectory)
        return Error::WithMessage(NotAFile(path));
    if (parsed.EndsWithSeparator)
        return Optional<DirectoryEntry>();
    return Optional<DirectoryEntry>(MakeEntry(walk.Node, parsed, parsed.Parts.Size()));
}

ErrorOr<bool> CosmosVFS::DeleteFile(const DirectoryEntry& entry)
{
    if (entry.EntryType != DirectoryEntry::Type::File)
        return false;
    auto parsed = VfsPaths::Parse(entry.FullPath);
    if (parsed.IsError() || parsed.Value().Parts.IsEmpty())
        return false;
    auto* volume = VolumeAt(parsed.Value().VolumeIndex);
    if (!volume)
        return false;
    // Only a file that is still there on the volume is removed; otherwise the answer is false, not
    // an error.
    auto walk = TRY(WalkPath(*volume, parsed.Value(), parsed.Value().Parts.Size()));
    if (walk.Result != Walk::Outcome::Found || walk.Node.IsDirectory)
        return false;
    TRY(volume->Remove(walk.Node));
    return true;
}

ErrorOr<int64_t> CosmosVFS::GetAvailableFreeSpace(StringView drive)
{
    // Only the volume number of the parsed path is used.
    auto parsed = TRY(VfsPaths::Parse(drive));
    auto* volume = TRY(CurrentVolume(parsed.VolumeIndex));
    if (!volume)
        return Error::FileNotFound();
    return int64_t(TRY(volume->FreeBytes()));
}

ErrorOr<int64_t> CosmosVFS::GetTotalFreeSpace(StringView drive)
{
    // Gives the same value as the available space.
    return GetAvailableFreeSpace(drive);
}

static ErrorOr<Vector<String>> ListNames(CosmosVFS& vfs, StringView path, bool directories)
{
    auto [parsed, volume] = TRY(ResolvePath(vfs, path, path));
    auto walk = TRY(WalkPath(*volume, parsed, parsed.Parts.Size()));
    // Unlike GetDirectory, a missing name or a file met along the way is an error here. The
    // NotDirectory message cuts the path just after the name that is a file.
    if (walk.Result == Walk::Outcome::Missing)
        return PathPartNotFound(parsed.Parts[walk.Index].Name);
    if (walk.Result == Walk::Outcome::NotDirectory)
        return Error::WithMessage(NotADirectory(path.Substring(0, parsed.Parts[walk.Index].End)));
    // Reached only when the final name itself is a file.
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
    // The walk stops at the parent, and the last name is looked up on its own by FindChild, so an
    // illegal final name counts as not there.
    auto walk = TRY(WalkPath(*volume, parsed, last));
    if (walk.Result != Walk::Outcome::Found || !walk.Node.IsDirectory)
        return PathPartNotFound(parsed.Parts[walk.Result == Walk::Outcome::Found ? last - 1 : walk.Index].Name);
    auto file = TRY(FindChild(*volume, walk.Node, parsed.Parts[last].Name));
    // A trailing separator after a file's name counts as no file at all.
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
    // The parent must exist; unlike CreateFile, no missing directories are made here.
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
    // With allowReinitialise set, the new instance replaces the registered one. s_current is set
    // before Initialize runs, so the instance stays registered even if Initialize fails.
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
// Clears only the registration; the instance itself is left as it is.
void VFSManager::ResetForTesting()
{
    s_current = nullptr;
}
#endif
