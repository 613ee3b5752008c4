#pragma once
// Disk images for the FAT and VFS tests: made by mkfs.fat in a temporary
// folder (FatImage.h), checked afterwards with fsck.fat and read back with
// mtools, and mounted through the platform's disk provider.
#include "CapturedLog.h"
#include "FatImage.h"
#include "lib/Error.h"
#include "platform/CosmosVFS.h"
#include "platform/Services.h"
#include "platform/host/ImageFileDevice.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace FatTest {

class TempFolder {
public:
    TempFolder()
    {
        char pattern[] = "/tmp/tarrowin-fat-XXXXXX";
        Path = ::mkdtemp(pattern);
    }
    ~TempFolder() { Run("rm -rf " + Quote(Path)); }
    std::string File(const std::string& name) const { return Path + "/" + name; }
    std::string Path;
};

inline std::vector<uint8_t> ReadHostFile(const std::string& path, uint64_t offset = 0, size_t count = size_t(-1))
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    uint64_t size = uint64_t(in.tellg());
    if (offset >= size)
        return {};
    std::vector<uint8_t> bytes(size_t(std::min<uint64_t>(count, size - offset)));
    in.seekg(std::streamoff(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

inline void WriteHostFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void PatchHostFile(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes)
{
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(std::streamoff(offset));
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> Le16(uint16_t v) { return { uint8_t(v), uint8_t(v >> 8) }; }
inline std::vector<uint8_t> Le32(uint32_t v) { return { uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24) }; }

inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = uint8_t(state >> 16);
    }
    return bytes;
}

inline std::string Text(const ByteBuffer& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
}

inline std::vector<std::string> Names(const Vector<String>& names)
{
    std::vector<std::string> result;
    for (auto& name : names)
        result.emplace_back(name.Characters(), name.Length());
    return result;
}

// The value of a result that should not fail; a failure is reported and a
// default value returned so that the test goes on.
template<typename T>
T Must(ErrorOr<T>&& result, const char* file = __builtin_FILE(), int line = __builtin_LINE())
{
    if (result.IsError()) {
        ADD_FAILURE_AT(file, line) << result.GetError().Text().Characters();
        return T();
    }
    return result.ReleaseValue();
}

// The error's text for a failed result, "ok" otherwise.
template<typename T>
std::string Outcome(ErrorOr<T>&& result)
{
    if (result.IsError())
        return std::string(result.GetError().Text().Characters());
    return "ok";
}

// mtools on an image, or on the partition at `offset` bytes of it.
inline CommandResult Mtools(const std::string& image, const std::string& command, const std::string& arguments, uint64_t offset = 0)
{
    std::string target = Quote(image) + (offset ? "@@" + std::to_string(offset) : std::string());
    return Run(command + " -i " + target + " " + arguments);
}

// fsck.fat -n on the image, or on a copy of the partition at `offset`.
inline CommandResult Fsck(const std::string& image, uint64_t offset = 0, uint64_t length = 0)
{
    if (!offset)
        return Run("fsck.fat -n " + Quote(image));
    std::string copy = image + ".partition";
    auto result = Run("dd if=" + Quote(image) + " of=" + Quote(copy) + " bs=512 skip=" + std::to_string(offset / 512)
        + " count=" + std::to_string(length / 512) + " status=none && fsck.fat -n " + Quote(copy));
    ::unlink(copy.c_str());
    return result;
}

// Installs image files as the platform's disks for the life of the object,
// and leaves the VFS manager unregistered before and after.
class InstalledDisks {
public:
    InstalledDisks()
        : m_saved(Platform::Services())
    {
        PlatformServices services = m_saved;
        services.Disks = &Provider;
        Platform::Install(services);
        VFSManager::ResetForTesting();
    }
    ~InstalledDisks()
    {
        VFSManager::ResetForTesting();
        Platform::Install(m_saved);
    }
    ImageDiskProvider Provider;
    CapturedLog Log; // what mounting passed over

private:
    PlatformServices m_saved;
};

}
