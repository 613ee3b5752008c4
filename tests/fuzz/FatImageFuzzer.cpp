// A fuzz target for the FAT volumes and the virtual file system: the input
// is a disk image (sectors past its end read as zeros, up to a 64 MiB
// disk), mounted the way the kernel mounts its disks. Every directory is
// listed and every file read, within bounds; files found are appended to,
// rewritten and deleted, a directory found is deleted; a directory and
// files are created, written, appended to and deleted; then the disk is
// mounted again and listed. Whatever the image holds, no operation may
// crash, hang or touch memory it does not own; failing with a message is
// fine.
#include "platform/CosmosVFS.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Services.h"
#include "platform/host/ImageFileDevice.h"
#include "../host/OverlayDisk.h"
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t SectorBytes = 512;
constexpr uint64_t DiskSectors = 64 * 2048;
constexpr size_t MaxDepth = 4;
constexpr size_t MaxEntriesPerDirectory = 32;
constexpr size_t MaxVisits = 128;
constexpr size_t MaxOverlaySectors = 64 * 1024;

std::string Join(const std::string& directory, const String& name)
{
    std::string path = directory;
    if (path.back() != '\\')
        path += '\\';
    return path + std::string(name.Characters(), name.Length());
}

StringView View(const std::string& text)
{
    return StringView(text.data(), text.size());
}

// What a walk met: the paths of its first files and of its last directory.
struct Found {
    std::vector<std::string> Files;
    std::string Directory;
};

void Walk(const std::string& directory, size_t depth, size_t& visits, Found& found)
{
    if (depth > MaxDepth || visits >= MaxVisits)
        return;
    ++visits;
    auto files = Directory::GetFiles(View(directory));
    if (!files.IsError()) {
        for (size_t i = 0; i < files.Value().Size() && i < MaxEntriesPerDirectory; ++i) {
            std::string path = Join(directory, files.Value()[i]);
            (void)File::ReadAllBytes(View(path));
            if (found.Files.size() < 3)
                found.Files.push_back(path);
        }
    }
    auto directories = Directory::GetDirectories(View(directory));
    if (!directories.IsError()) {
        for (size_t i = 0; i < directories.Value().Size() && i < MaxEntriesPerDirectory; ++i) {
            std::string path = Join(directory, directories.Value()[i]);
            found.Directory = path;
            Walk(path, depth + 1, visits, found);
        }
    }
}

void Exercise(CosmosVFS& vfs, uint32_t volume)
{
    std::string root = std::to_string(volume) + ":\\";
    size_t visits = 0;
    Found found;
    Walk(root, 0, visits, found);
    (void)vfs.GetAvailableFreeSpace(View(root));

    // What the image holds is changed: a file grown, one cut short, one
    // deleted, and a directory deleted when it is empty.
    static const uint8_t bytes[1500] = { 'T', 'a', 'r', 'r', 'o', 'w', 'i', 'n' };
    if (found.Files.size() > 0)
        (void)File::AppendAllText(View(found.Files[0]), "appended\r\n");
    if (found.Files.size() > 1)
        (void)vfs.WriteAllBytes(View(found.Files[1]), bytes, 10);
    if (found.Files.size() > 2) {
        auto entry = vfs.GetFile(View(found.Files[2]));
        if (!entry.IsError() && entry.Value())
            (void)vfs.DeleteFile(*entry.Value());
    }
    if (!found.Directory.empty()) {
        auto entry = vfs.GetDirectory(View(found.Directory));
        if (!entry.IsError())
            (void)vfs.DeleteDirectory(entry.Value());
    }

    std::string directory = root + "Fuzz Directory";
    std::string file = directory + "\\notes.txt";
    (void)vfs.CreateDirectory(View(directory));
    (void)vfs.WriteAllBytes(View(file), bytes, sizeof bytes);
    (void)File::AppendAllText(View(file), "one more line\r\n");
    (void)File::ReadAllBytes(View(file));
    (void)vfs.WriteAllBytes(View(root + "SHORT.TXT"), bytes, 20);
    (void)vfs.CreateFile(View(root + "a file with a rather long name.text"));

    // The listing again, now that the volume has been written to.
    visits = 0;
    Found again;
    Walk(root, 0, visits, again);

    auto created = vfs.GetFile(View(file));
    if (!created.IsError() && created.Value())
        (void)vfs.DeleteFile(*created.Value());
    auto emptied = vfs.GetDirectory(View(directory));
    if (!emptied.IsError())
        (void)vfs.DeleteDirectory(emptied.Value());
    (void)vfs.GetAvailableFreeSpace(View(root));
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > DiskSectors * SectorBytes)
        return 0;
    ImageDiskProvider provider;
    // The input's bytes as the first sectors of a disk of zeros; the input
    // itself is never written.
    auto disk = std::make_unique<OverlayDisk>(data, size, DiskSectors);
    disk->MaxOverlaid = MaxOverlaySectors;
    provider.Add(std::move(disk));
    PlatformServices saved = Platform::Services();
    PlatformServices services = saved;
    services.Disks = &provider;
    Platform::Install(services);
    VFSManager::ResetForTesting();
    // The second mount reads what the first one wrote.
    for (int mount = 0; mount < 2; ++mount) {
        CosmosVFS vfs;
        if (VFSManager::RegisterVFS(vfs, false, true).IsError())
            break;
        for (uint32_t volume = 0; volume < vfs.VolumeCount() && volume < 4; ++volume) {
            if (!vfs.VolumeAt(volume))
                continue;
            if (mount == 0) {
                Exercise(vfs, volume);
            } else {
                size_t visits = 0;
                Found found;
                Walk(std::to_string(volume) + ":\\", 0, visits, found);
            }
        }
    }
    VFSManager::ResetForTesting();
    Platform::Install(saved);
    return 0;
}
