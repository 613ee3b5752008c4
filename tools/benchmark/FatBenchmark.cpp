// Times the FAT layer against mtools on the same disk images: a 32 MiB copy
// from one image to another, creating a thousand files, listing a thousand
// entries and the free space of a 2 GiB FAT32 volume. Each figure is the
// median of several runs; every run starts from a fresh copy of the image
// (the copying is not timed), and the page cache holds the images for both
// sides. Our side's time covers mounting the images, the work and
// unmounting them; mtools' time is the whole command, its start included
// (the last row shows what starting a command costs alone).
#include "platform/CosmosVFS.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Services.h"
#include "platform/host/ImageFileDevice.h"
#include "tests/host/FatImage.h"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int s_runs = 11;
std::string s_folder;

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "fat_benchmark: %s\n", what.c_str());
    if (!s_folder.empty())
        (void)std::system(("rm -rf " + s_folder).c_str());
    std::exit(1);
}

// A FAT32 volume of 4 KiB clusters alone in a sparse image file.
void MakeFat32(const std::string& path, int kibibytes)
{
    if (auto failure = FatTest::MakeFatImage(path, { "Fat32", 32, kibibytes, 8 }); !failure.empty())
        Fail("mkfs.fat failed on " + path + ": " + failure);
}

void Shell(const std::string& command)
{
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        Fail("failed: " + command);
}

std::string Path(const std::string& name) { return s_folder + "/" + name; }

double Seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// The median time of `s_runs` runs of `run`, each after `prepare`, which
// is not timed; one run before them warms the caches.
double Median(const std::function<void()>& prepare, const std::function<void()>& run)
{
    std::vector<double> times;
    for (int i = 0; i <= s_runs; ++i) {
        prepare();
        auto start = std::chrono::steady_clock::now();
        run();
        auto took = Seconds(std::chrono::steady_clock::now() - start);
        if (i > 0)
            times.push_back(took);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Mounts the image files as disks 0:, 1:, ... for the life of the object.
class Mounted {
public:
    explicit Mounted(const std::vector<std::string>& images)
        : m_saved(Platform::Services())
    {
        for (auto& image : images) {
            if (m_provider.AddImage(image).IsError())
                Fail("cannot open " + image);
        }
        PlatformServices services = m_saved;
        services.Disks = &m_provider;
        Platform::Install(services);
        VFSManager::ResetForTesting();
        if (VFSManager::RegisterVFS(Vfs, false, false).IsError())
            Fail("cannot mount the images");
    }
    ~Mounted()
    {
        VFSManager::ResetForTesting();
        Platform::Install(m_saved);
    }

private:
    PlatformServices m_saved;
    ImageDiskProvider m_provider;

public:
    CosmosVFS Vfs;
};

template<typename T>
T Must(ErrorOr<T>&& result, const char* what)
{
    if (result.IsError())
        Fail(std::string(what) + ": " + result.GetError().Text().Characters());
    return result.ReleaseValue();
}

void Must(ErrorOr<void>&& result, const char* what)
{
    if (result.IsError())
        Fail(std::string(what) + ": " + result.GetError().Text().Characters());
}

StringView View(const std::string& text) { return StringView(text.data(), text.size()); }

std::string EightDotThree(int i)
{
    char name[16];
    std::snprintf(name, sizeof name, "FILE%04d.TXT", i);
    return name;
}

// A thousand names alike in their first ten characters.
std::string LongName(int i)
{
    char name[64];
    std::snprintf(name, sizeof name, "Quarterly report number %04d.text", i);
    return name;
}

struct Row {
    std::string What;
    double Ours;
    double Mtools;
};

void Print(const std::vector<Row>& rows)
{
    std::printf("\n%-52s %12s %12s %12s\n", "operation (median ms)", "ours", "mtools", "ours/mtools");
    for (auto& row : rows) {
        if (row.Mtools > 0)
            std::printf("%-52s %12.2f %12.2f %12.2f\n", row.What.c_str(), row.Ours * 1000, row.Mtools * 1000, row.Ours / row.Mtools);
        else
            std::printf("%-52s %12.2f %12s %12s\n", row.What.c_str(), row.Ours * 1000, "-", "-");
    }
}

}

int main(int argc, char** argv)
{
    // fat_benchmark [RUNS [PART...]]: PART is copy, create (short, then
    // long names), short, long, list or free.
    if (argc > 1)
        s_runs = std::max(9, std::atoi(argv[1]));
    auto wanted = [&](const char* part) {
        if (argc <= 2)
            return true;
        for (int i = 2; i < argc; ++i) {
            if (std::string(argv[i]) == part)
                return true;
        }
        return false;
    };
    char pattern[] = "/tmp/tarrowin-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        Fail("cannot make a temporary folder");
    s_folder = pattern;
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    // mtools' drives: s: and d: for the copy, v: for the other images.
    std::string config = Path("mtoolsrc");
    {
        std::ofstream out(config);
        out << "drive s: file=\"" << Path("source.img") << "\"\n"
            << "drive d: file=\"" << Path("target.img") << "\"\n"
            << "drive v: file=\"" << Path("work.img") << "\"\n";
    }
    ::setenv("MTOOLSRC", config.c_str(), 1);
    std::printf("Tarrowin FAT benchmark: median of %d runs each (after one warm-up run)\n", s_runs);
    std::vector<Row> rows;

    // Blank 512 MiB FAT32 volumes of 4 KiB clusters, sparse files.
    MakeFat32(Path("blank.img"), 512 * 1024);
    auto fresh = [](const std::string& from, const std::string& to) {
        return [=] { Shell("cp --sparse=always " + Path(from) + " " + Path(to)); };
    };

    // Starting an mtools command, a part of every mtools figure below.
    double mtoolsStart = Median([] {}, [] { Shell("mdir -V"); });

    // A 32 MiB file from one image to another.
    if (wanted("copy")) {
        std::vector<uint8_t> expected(32 << 20);
        uint32_t state = 12345;
        for (auto& byte : expected) {
            state = state * 1103515245u + 12345u;
            byte = uint8_t(state >> 16);
        }
        std::ofstream(Path("big.bin"), std::ios::binary).write(reinterpret_cast<const char*>(expected.data()), std::streamsize(expected.size()));
        Shell("cp --sparse=always " + Path("blank.img") + " " + Path("source.img") + " && mcopy " + Path("big.bin") + " s:/BIG.BIN");
        double ours = Median(fresh("blank.img", "target.img"), [&] {
            Mounted mounted({ Path("source.img"), Path("target.img") });
            auto bytes = Must(File::ReadAllBytes("0:\\BIG.BIN"), "reading BIG.BIN");
            Must(File::WriteAllBytes("1:\\BIG.BIN", bytes), "writing BIG.BIN");
        });
        {
            Mounted mounted({ Path("target.img") });
            auto copied = Must(File::ReadAllBytes("0:\\BIG.BIN"), "reading the copy");
            if (copied.Size() != expected.size() || !std::equal(expected.begin(), expected.end(), copied.Data()))
                Fail("the copy differs");
        }
        double mtools = Median(fresh("blank.img", "target.img"), [] { Shell("mcopy s:/BIG.BIN d:/BIG.BIN"); });
        rows.push_back({ "copy a 32 MiB file, image to image", ours, mtools });
    }

    // A thousand files in a new directory: 8.3 names, then long names.
    std::string empties = Path("empty");
    Shell("mkdir -p " + empties + "/short " + empties + "/long");
    for (int i = 0; i < 1000; ++i) {
        std::ofstream(empties + "/short/" + EightDotThree(i));
        std::ofstream(empties + "/long/" + LongName(i));
    }
    double ours83 = 0;
    double oursLong = 0;
    auto withDirectory = [&] { Shell("cp --sparse=always " + Path("blank.img") + " " + Path("work.img") + " && mmd v:/D"); };
    auto create = [](std::string (*name)(int)) {
        return [name] {
            Mounted mounted({ Path("work.img") });
            for (int i = 0; i < 1000; ++i)
                Must(mounted.Vfs.CreateFile(View("0:\\D\\" + name(i))), "creating a file");
        };
    };
    if (wanted("create") || wanted("short")) {
        ours83 = Median(withDirectory, create(EightDotThree));
        double mtools83 = Median(withDirectory, [&] { Shell("mcopy " + empties + "/short/* v:/D/"); });
        rows.push_back({ "create 1000 files, 8.3 names", ours83, mtools83 });
    }
    if (wanted("create") || wanted("long")) {
        oursLong = Median(withDirectory, create(LongName));
        double mtoolsLong = Median(withDirectory, [&] { Shell("mcopy " + empties + "/long/* v:/D/"); });
        rows.push_back({ "create 1000 files, long names alike in 10 chars", oursLong, mtoolsLong });
    }

    // Listing a directory of a thousand entries.
    if (wanted("list")) {
        Shell("cp --sparse=always " + Path("blank.img") + " " + Path("work.img") + " && mmd v:/D && mcopy " + empties + "/long/* v:/D/");
        Shell("cp " + Path("work.img") + " " + Path("listed.img"));
        double oursList = Median(fresh("listed.img", "work.img"), [] {
            Mounted mounted({ Path("work.img") });
            if (Must(Directory::GetFiles("0:\\D"), "listing").Size() != 1000)
                Fail("the listing is not 1000 names long");
        });
        double mtoolsList = Median(fresh("listed.img", "work.img"), [] { Shell("mdir v:/D"); });
        rows.push_back({ "list a directory of 1000 entries", oursList, mtoolsList });
    }

    // The free space of a 2 GiB FAT32 volume, with a valid FSInfo free
    // count and with an unknown one. We count the table either way, since
    // the count is only a hint; mtools believes a valid one.
    if (wanted("free")) {
        MakeFat32(Path("large.img"), 2 * 1024 * 1024);
        Shell("cp --sparse=always " + Path("large.img") + " " + Path("unknown.img")
            + " && printf '\\377\\377\\377\\377' | dd of=" + Path("unknown.img") + " bs=1 seek=1000 conv=notrunc status=none");
        for (auto [image, what] : { std::pair { "large.img", "free space of 2 GiB FAT32, FSInfo count valid" },
                 std::pair { "unknown.img", "free space of 2 GiB FAT32, FSInfo count unknown" } }) {
            std::string name = image;
            int64_t freeBytes = 0;
            double ours = Median(fresh(name, "work.img"), [&] {
                Mounted mounted({ Path("work.img") });
                freeBytes = Must(mounted.Vfs.GetAvailableFreeSpace("0:\\"), "free space");
            });
            double mtools = Median(fresh(name, "work.img"), [] { Shell("mdir v:/"); });
            rows.push_back({ what, ours, mtools });
            std::printf("%s: %lld bytes free\n", name.c_str(), (long long)freeBytes);
        }
    }
    rows.push_back({ "starting an mtools command (mdir -V)", 0, mtoolsStart });

    Print(rows);
    if (ours83 > 0 && oursLong > 0)
        std::printf("\nlong names / 8.3 names, ours: %.2f (at most 5)\n", oursLong / ours83);
    Shell("rm -rf " + s_folder);
    return 0;
}
