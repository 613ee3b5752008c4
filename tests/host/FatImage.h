#pragma once
// FAT volumes made by mkfs.fat, the one way the tests and the benchmark
// make them: a whole image of its own (a superfloppy), or a volume written
// into a disk image at a partition's place. It needs no test framework, so
// that the benchmark can use it too.
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace FatTest {

struct CommandResult {
    int Status { -1 };
    std::string Output;
};

// Runs a shell command (mtools told not to check the image's geometry)
// and collects what it writes to both outputs.
inline CommandResult Run(const std::string& command)
{
    CommandResult result;
    FILE* pipe = ::popen(("MTOOLS_SKIP_CHECK=1 " + command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t got;
    while ((got = ::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.Output.append(buffer, got);
    int status = ::pclose(pipe);
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// A FAT volume: 12, 16 or 32 as mkfs.fat's -F, of `Kibibytes`, with the
// given sectors per cluster and bytes per sector. In a disk image, a size
// of 0 fills the disk from the volume's first sector, and 0 sectors per
// cluster leaves the choice to mkfs.fat.
struct FatKind {
    const char* Name;
    int Bits;
    int Kibibytes;
    int SectorsPerCluster;
    int SectorSize { 512 };

    int ClusterSize() const { return SectorSize * SectorsPerCluster; }
};

inline std::string MkfsOptions(const FatKind& kind)
{
    std::string options = " -F " + std::to_string(kind.Bits) + " -S " + std::to_string(kind.SectorSize);
    if (kind.SectorsPerCluster)
        options += " -s " + std::to_string(kind.SectorsPerCluster);
    return options;
}

// Makes the image file at `path`, sparse, holding the volume alone; ""
// when done, mkfs.fat's complaint otherwise.
inline std::string MakeFatImage(const std::string& path, const FatKind& kind)
{
    auto result = Run("mkfs.fat -C " + Quote(path) + MkfsOptions(kind) + " " + std::to_string(kind.Kibibytes));
    return result.Status == 0 ? std::string() : result.Output;
}

// Writes the volume into the existing disk image at `path` from sector
// `firstSector` on, where a partition table places it.
inline std::string MakeFatVolumeAt(const std::string& path, uint64_t firstSector, const FatKind& kind)
{
    auto result = Run("mkfs.fat" + MkfsOptions(kind) + " --offset " + std::to_string(firstSector) + " " + Quote(path)
        + (kind.Kibibytes ? " " + std::to_string(kind.Kibibytes) : std::string()));
    return result.Status == 0 ? std::string() : result.Output;
}

}
