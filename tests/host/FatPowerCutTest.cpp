// Power cuts in the middle of writing. A disk that stops taking writes after
// its k-th sector stands for a machine that lost power there: for every
// writing operation of the file system and every k from 0 to the number of
// sectors the operation writes, the volume left on the disk may hold lost
// clusters (nothing points at them, or they hang past a file's end) and,
// on FAT32, an FSInfo free count that is off; fsck.fat -n must find nothing
// else, and every chain must end properly in each copy of the table. A
// file that the operation replaces holds exactly its old bytes or exactly
// its new ones after every cut, with a chain that fits its size; a long name
// that spans two sectors may leave an orphaned part of itself. A cut
// between the two copies of a table sector leaves them different: the
// volume is then checked with either copy in use. The disk keeps what
// reached it in an overlay on top of the prepared image, so that a run
// costs no image copy.
#include "FatTestSupport.h"
#include "OverlayDisk.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include <array>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <regex>

using namespace FatTest;

namespace {

constexpr uint32_t SectorBytes = 512;
using Overlay = OverlayDisk::Overlay;

void Apply(std::vector<uint8_t>& image, const Overlay& overlay)
{
    for (auto& [sector, bytes] : overlay)
        std::copy(bytes.begin(), bytes.end(), image.begin() + sector * SectorBytes);
}

struct RunResult {
    bool Succeeded { false };
    uint64_t SectorsWritten { 0 };
    Overlay Written;
};

using Operation = std::function<bool(CosmosVFS&)>;

// Mounts the image through the platform's disks as the kernel does, runs
// the operation and unmounts; the disk takes `writeLimit` sectors.
RunResult RunOn(const std::vector<uint8_t>& image, const Operation& operation, uint64_t writeLimit)
{
    InstalledDisks disks;
    auto device = std::make_unique<OverlayDisk>(image.data(), image.size(), image.size() / SectorBytes);
    device->WriteLimit = writeLimit;
    auto* cut = device.get();
    disks.Provider.Add(std::move(device));
    RunResult result;
    {
        CosmosVFS vfs;
        if (VFSManager::RegisterVFS(vfs, false, false).IsError() || !vfs.VolumeAt(0)) {
            ADD_FAILURE() << "the image does not mount";
            return result;
        }
        result.Succeeded = operation(vfs);
    }
    result.SectorsWritten = cut->SectorsWritten;
    result.Written = std::move(cut->Written);
    return result;
}

uint32_t Le16At(const std::vector<uint8_t>& image, size_t offset) { return image[offset] | image[offset + 1] << 8; }
uint32_t Le32At(const std::vector<uint8_t>& image, size_t offset) { return Le16At(image, offset) | Le16At(image, offset + 2) << 16; }

struct Layout {
    uint32_t Bits;
    uint64_t FirstTableByte;
    uint64_t TableBytes;
    uint32_t TableCount;
    uint32_t FsInfoSector;
    uint64_t RootByte; // the fixed root of FAT12/16
    uint32_t RootEntries;
    uint64_t FirstDataByte;
    uint32_t ClusterBytes;
    uint32_t ClusterCount;
    uint32_t RootCluster;
};

Layout LayoutOf(const std::vector<uint8_t>& image, uint32_t bits)
{
    Layout layout {};
    uint32_t tableSectors = Le16At(image, 22) ? Le16At(image, 22) : Le32At(image, 36);
    uint32_t totalSectors = Le16At(image, 19) ? Le16At(image, 19) : Le32At(image, 32);
    layout.Bits = bits;
    layout.FirstTableByte = uint64_t(Le16At(image, 14)) * SectorBytes;
    layout.TableBytes = uint64_t(tableSectors) * SectorBytes;
    layout.TableCount = image[16];
    layout.FsInfoSector = bits == 32 ? Le16At(image, 48) : 0;
    layout.RootByte = layout.FirstTableByte + layout.TableCount * layout.TableBytes;
    layout.RootEntries = Le16At(image, 17);
    layout.FirstDataByte = layout.RootByte + uint64_t(layout.RootEntries) * 32;
    layout.ClusterBytes = image[13] * SectorBytes;
    layout.ClusterCount = uint32_t((uint64_t(totalSectors) * SectorBytes - layout.FirstDataByte) / layout.ClusterBytes);
    layout.RootCluster = bits == 32 ? Le32At(image, 44) : 0;
    return layout;
}

uint32_t TableEntry(const std::vector<uint8_t>& image, const Layout& layout, uint32_t cluster, uint32_t copy = 0)
{
    size_t table = size_t(layout.FirstTableByte + copy * layout.TableBytes);
    switch (layout.Bits) {
    case 12: {
        uint32_t value = Le16At(image, table + cluster + cluster / 2);
        return cluster & 1 ? value >> 4 : value & 0xFFF;
    }
    case 16:
        return Le16At(image, table + cluster * 2);
    default:
        return Le32At(image, table + cluster * 4) & 0x0FFFFFFF;
    }
}

// A second opinion next to fsck.fat's, which stops following a file's chain
// at the file's size: every chain reached from the root, followed to its
// end in one copy of the table, must end with an end mark, without running
// into a free, bad or out-of-range cluster, meeting another chain or
// itself, and be long enough for its file.
class ChainWalk {
public:
    ChainWalk(const std::vector<uint8_t>& image, const Layout& layout, uint32_t copy)
        : m_image(image)
        , m_layout(layout)
        , m_copy(copy)
        , m_owner(layout.ClusterCount + 2)
    {
        uint32_t bad = layout.Bits == 12 ? 0xFF7 : layout.Bits == 16 ? 0xFFF7 : 0x0FFFFFF7;
        m_endOfChain = bad + 1;
        m_bad = bad;
        if (layout.Bits == 32)
            Directory("/", Chain("/", layout.RootCluster));
        else
            Directory("/", {});
    }
    std::vector<std::string> Problems;

private:
    std::vector<uint32_t> Chain(const std::string& path, uint32_t cluster)
    {
        std::vector<uint32_t> clusters;
        for (;;) {
            if (cluster < 2 || cluster > m_layout.ClusterCount + 1) {
                Problems.push_back(path + ": the chain reaches cluster " + std::to_string(cluster) + ", outside the data area");
                break;
            }
            if (!m_owner[cluster].empty()) {
                Problems.push_back(path + ": the chain meets cluster " + std::to_string(cluster) + " of " + m_owner[cluster]);
                break;
            }
            m_owner[cluster] = path;
            clusters.push_back(cluster);
            uint32_t next = TableEntry(m_image, m_layout, cluster, m_copy);
            if (next >= m_endOfChain)
                break;
            if (next == 0 || next == m_bad) {
                Problems.push_back(path + ": the chain reaches cluster " + std::to_string(cluster) + ", which is marked " + (next ? "bad" : "free"));
                break;
            }
            cluster = next;
        }
        return clusters;
    }

    void Directory(const std::string& path, const std::vector<uint32_t>& clusters)
    {
        std::vector<uint8_t> bytes;
        if (path == "/" && m_layout.Bits != 32) {
            auto root = m_image.begin() + ptrdiff_t(m_layout.RootByte);
            bytes.assign(root, root + m_layout.RootEntries * 32);
        }
        for (uint32_t cluster : clusters) {
            auto start = m_image.begin() + ptrdiff_t(m_layout.FirstDataByte + uint64_t(cluster - 2) * m_layout.ClusterBytes);
            bytes.insert(bytes.end(), start, start + m_layout.ClusterBytes);
        }
        for (size_t offset = 0; offset + 32 <= bytes.size() && bytes[offset] != 0; offset += 32) {
            const uint8_t* entry = bytes.data() + offset;
            uint8_t attributes = entry[11];
            if (entry[0] == 0xE5 || (attributes & 0x3F) == 0x0F || (attributes & 0x08) || entry[0] == '.')
                continue;
            std::string name(reinterpret_cast<const char*>(entry), 11);
            std::string child = path + name.substr(0, name.find_last_not_of(' ') + 1) + ((attributes & 0x10) ? "/" : "");
            uint32_t start = entry[26] | entry[27] << 8 | (m_layout.Bits == 32 ? uint32_t(entry[20] | entry[21] << 8) << 16 : 0);
            uint32_t size = uint32_t(entry[28] | entry[29] << 8 | entry[30] << 16) | uint32_t(entry[31]) << 24;
            if (start == 0) {
                if ((attributes & 0x10) || size)
                    Problems.push_back(child + ": no cluster");
                continue;
            }
            auto chain = Chain(child, start);
            if (attributes & 0x10)
                Directory(child, chain);
            else if (uint64_t(chain.size()) * m_layout.ClusterBytes < size)
                Problems.push_back(child + ": " + std::to_string(chain.size()) + " clusters for " + std::to_string(size) + " bytes");
        }
    }

    const std::vector<uint8_t>& m_image;
    const Layout& m_layout;
    uint32_t m_copy;
    uint32_t m_endOfChain { 0 };
    uint32_t m_bad { 0 };
    std::vector<std::string> m_owner;
};

uint32_t FirstFreeCluster(const std::vector<uint8_t>& image, const Layout& layout)
{
    uint32_t cluster = 2;
    while (TableEntry(image, layout, cluster) != 0)
        ++cluster;
    return cluster;
}

std::string Repeat(const std::string& text, size_t count)
{
    std::string result;
    while (count--)
        result += text;
    return result;
}

// 240 characters: 19 long-name slots and the short entry, more than the 16
// slots of a 512-byte sector.
const std::string VeryLongName = Repeat("a very long name of a file ", 9).substr(0, 236) + ".txt";

bool WriteBytes(StringView path, const std::vector<uint8_t>& bytes)
{
    auto buffer = ByteBuffer::Copy(bytes.data(), bytes.size());
    return !buffer.IsError() && !File::WriteAllBytes(path, buffer.Value()).IsError();
}

bool DeleteFileAt(CosmosVFS& vfs, StringView path)
{
    auto file = vfs.GetFile(path);
    if (file.IsError() || !file.Value())
        return false;
    auto deleted = vfs.DeleteFile(*file.Value());
    return !deleted.IsError() && deleted.Value();
}

// Clusters that once held something that looks like directory entries: a
// directory that takes one of them and does not clear it first shows
// entries pointing into files that exist.
std::vector<uint8_t> DirectoryLookalike(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t offset = 0; offset + 32 <= size; offset += 32) {
        std::string name = "STALE" + std::to_string(offset / 32 % 1000) + "        ";
        std::copy(name.begin(), name.begin() + 8, bytes.begin() + offset);
        std::copy_n("BIN", 3, bytes.begin() + offset + 8);
        bytes[offset + 11] = 0x20;
        bytes[offset + 26] = 3; // the first cluster of docs
        bytes[offset + 29] = 0x10; // 4 KiB
    }
    return bytes;
}

// Clusters of 512 bytes, so that every kind has several table sectors in use
// and a small image.
const FatKind Kinds[] = {
    { "Fat12", 12, 1024, 1 },
    { "Fat16", 16, 4096, 1 },
    { "Fat32", 32, 34 * 1024, 1 },
};

constexpr size_t BigFileBytes = 24 * SectorBytes;

// The prepared volume's docs\big.bin and docs\old.txt.
std::vector<uint8_t> BigFile() { return Pattern(BigFileBytes, 2); }
std::vector<uint8_t> OldFile() { return Pattern(3 * SectorBytes - 100, 1); }

// The cluster whose entry is the last of table sector `sectors` (counted
// from 1); on FAT12 the fourth and the fifth end in entries split between
// two sectors, the fourth's with its first four bits in it, the fifth's
// with its first eight.
uint32_t SplitCluster(const FatKind& kind, uint32_t sectors)
{
    return (sectors * SectorBytes * 8 - 1) / uint32_t(kind.Bits);
}

// The volume every operation starts from: a few files and directories, a
// directory with one free slot left in its only cluster, the first free
// cluster five before the first cluster of the second table sector, so that
// a new chain crosses from one table sector into the next, a file whose
// last cluster has the last entry of the second table sector (on FAT12 one
// split between two sectors), and two files of four clusters whose second
// has the last entry of the fourth and of the fifth table sector. The free
// clusters hold stale bytes, as a deleted file leaves them.
std::string Prepare(std::vector<uint8_t>& image, const FatKind& kind)
{
    Layout layout = LayoutOf(image, uint32_t(kind.Bits));
    // On FAT32 the search for free clusters starts at the FSInfo hint: it
    // is made unknown after each step, so that every kind starts at the
    // lowest free cluster.
    auto step = [&](const Operation& operation) {
        auto result = RunOn(image, operation, UINT64_MAX);
        Apply(image, result.Written);
        if (layout.FsInfoSector)
            std::fill_n(image.begin() + ptrdiff_t(layout.FsInfoSector * SectorBytes + 492), 4, 0xFF);
        return result.Succeeded;
    };
    if (!step([](CosmosVFS& vfs) {
            if (vfs.CreateDirectory("0:\\docs").IsError())
                return false;
            if (!WriteBytes("0:\\docs\\old.txt", OldFile()) || !WriteBytes("0:\\docs\\big.bin", BigFile()))
                return false;
            if (vfs.CreateDirectory("0:\\empty").IsError() || vfs.CreateDirectory("0:\\grow").IsError())
                return false;
            if (vfs.CreateFile(String("0:\\long\\") + VeryLongName.c_str()).IsError())
                return false;
            // ".", ".." and 13 entries: 15 of the cluster's 16 slots.
            for (int i = 0; i < 13; ++i) {
                if (vfs.CreateFile(String("0:\\grow\\F") + String::Number(i).View()).IsError())
                    return false;
            }
            return true;
        }))
        return "setting up the volume failed";

    uint32_t boundary = SectorBytes * 8 / uint32_t(kind.Bits);
    uint32_t edge = (2 * SectorBytes * 8 - 1) / uint32_t(kind.Bits);
    uint32_t spans[] = { SplitCluster(kind, 4), SplitCluster(kind, 5) };
    uint32_t firstFree = FirstFreeCluster(image, layout);
    if (firstFree + 5 > boundary)
        return "the set-up uses too many clusters";
    size_t fillerBytes = size_t(boundary - 5 - firstFree) * SectorBytes;
    size_t gapBytes = size_t(edge - 1 - (boundary - 5)) * SectorBytes;
    if (fillerBytes && !step([&](CosmosVFS&) { return WriteBytes("0:\\filler.bin", Pattern(fillerBytes, 3)); }))
        return "writing the filler failed";
    if (!step([&](CosmosVFS&) { return WriteBytes("0:\\gap.bin", Pattern(gapBytes, 7)) && WriteBytes("0:\\docs\\edge.txt", Pattern(2 * SectorBytes, 8)); }))
        return "writing the file at the table sector's end failed";
    // Each span file starts one cluster before its split entry.
    size_t spanGapBytes[] = { size_t(spans[0] - 1 - (edge + 1)) * SectorBytes, size_t(spans[1] - 1 - (spans[0] + 3)) * SectorBytes };
    if (!step([&](CosmosVFS&) {
            return WriteBytes("0:\\gap2.bin", Pattern(spanGapBytes[0], 11)) && WriteBytes("0:\\docs\\span4.bin", Pattern(4 * SectorBytes, 12))
                && WriteBytes("0:\\gap3.bin", Pattern(spanGapBytes[1], 13)) && WriteBytes("0:\\docs\\span5.bin", Pattern(4 * SectorBytes, 14));
        }))
        return "writing the files across the fourth and fifth table sectors' ends failed";
    if (!step([](CosmosVFS& vfs) { return DeleteFileAt(vfs, "0:\\gap.bin") && DeleteFileAt(vfs, "0:\\gap2.bin") && DeleteFileAt(vfs, "0:\\gap3.bin"); }))
        return "deleting the gaps failed";
    if (!step([](CosmosVFS& vfs) { return WriteBytes("0:\\stale.bin", DirectoryLookalike(BigFileBytes)) && DeleteFileAt(vfs, "0:\\stale.bin"); }))
        return "writing and deleting the stale file failed";
    if (FirstFreeCluster(image, layout) != boundary - 5)
        return "the first free cluster is not where the operations need it";
    if (TableEntry(image, layout, edge) < 0xFF8 || TableEntry(image, layout, edge - 1) != edge)
        return "the file at the table sector's end is not there";
    for (uint32_t span : spans) {
        if (TableEntry(image, layout, span - 1) != span || TableEntry(image, layout, span) != span + 1)
            return "a file across a table sector's end is not there";
    }
    return "";
}

// A file that the operation replaces: after every cut it must hold exactly
// its old bytes or exactly its new ones, and its chain must fit its size.
struct Replacement {
    const char* Path; // as mtools names it
    std::vector<uint8_t> (*Old)();
    std::vector<uint8_t> (*New)();
};

struct CutCase {
    const char* Name;
    Operation Run;
    std::optional<Replacement> Replaced {};
    // A long name in more than one sector: no order of the writes makes both
    // reach the disk at once, so a cut may leave its first part orphaned.
    bool MayOrphanLongName { false };
};

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

bool CopyFile(StringView from, StringView to)
{
    auto bytes = File::ReadAllBytes(from);
    return !bytes.IsError() && !File::WriteAllBytes(to, bytes.Value()).IsError();
}

bool WriteText(StringView path, const std::string& text)
{
    return !File::WriteAllText(path, StringView(text.data(), text.size())).IsError();
}

const CutCase Cases[] = {
    { "CreateDirectory", [](CosmosVFS& vfs) { return !vfs.CreateDirectory("0:\\docs\\new folder").IsError(); } },
    { "CreateDirectoryTree", [](CosmosVFS& vfs) { return !vfs.CreateDirectory("0:\\tree\\branch\\leaf").IsError(); } },
    { "CreateFile", [](CosmosVFS& vfs) { return !vfs.CreateFile("0:\\docs\\notes for the meeting.txt").IsError(); } },
    { "WriteNewFile", [](CosmosVFS&) { return WriteBytes("0:\\docs\\new data.bin", Pattern(BigFileBytes + 300, 4)); } },
    { "WriteShorter", [](CosmosVFS&) { return WriteBytes("0:\\docs\\big.bin", Pattern(2 * SectorBytes + 10, 5)); },
        Replacement { "::/docs/big.bin", BigFile, [] { return Pattern(2 * SectorBytes + 10, 5); } } },
    // The new chain crosses two table sectors: it must be on the disk before
    // the entry points at it.
    { "WriteLonger", [](CosmosVFS&) { return WriteBytes("0:\\docs\\old.txt", Pattern(BigFileBytes, 6)); },
        Replacement { "::/docs/old.txt", OldFile, [] { return Pattern(BigFileBytes, 6); } } },
    // copyfile onto an existing file, larger and smaller.
    { "CopyOverSmaller", [](CosmosVFS&) { return CopyFile("0:\\docs\\big.bin", "0:\\docs\\old.txt"); },
        Replacement { "::/docs/old.txt", OldFile, BigFile } },
    { "CopyOverLarger", [](CosmosVFS&) { return CopyFile("0:\\docs\\old.txt", "0:\\docs\\big.bin"); },
        Replacement { "::/docs/big.bin", BigFile, OldFile } },
    // writefile: a short text over a large file, and an empty one.
    { "WriteTextOverLarge", [](CosmosVFS&) { return WriteText("0:\\docs\\big.bin", "new text"); },
        Replacement { "::/docs/big.bin", BigFile, [] { return Bytes("new text"); } } },
    { "WriteEmptyText", [](CosmosVFS&) { return WriteText("0:\\docs\\big.bin", ""); },
        Replacement { "::/docs/big.bin", BigFile, [] { return std::vector<uint8_t>(); } } },
    { "AppendText", [](CosmosVFS&) {
         static const std::string text = Repeat("one more line of the log\r\n", 120);
         return !File::AppendAllText("0:\\docs\\old.txt", StringView(text.data(), text.size())).IsError();
     } },
    // On FAT12 the link from the file's last cluster to the new ones is an
    // entry split between two table sectors: a cut between their writes
    // leaves half of the old end mark and half of the link, which must still
    // read as an end mark.
    { "WriteLongerAtSplitEntry", [](CosmosVFS&) { return WriteBytes("0:\\docs\\edge.txt", Pattern(5 * SectorBytes, 9)); },
        Replacement { "::/docs/edge.txt", [] { return Pattern(2 * SectorBytes, 8); }, [] { return Pattern(5 * SectorBytes, 9); } } },
    // On FAT12 the file's new last cluster has an entry split between two
    // table sectors (an odd cluster, then an even one): the end mark written
    // over the link to the clusters that are let go must never be left half
    // written.
    { "WriteShorterAtOddSplitEntry", [](CosmosVFS&) { return WriteBytes("0:\\docs\\span4.bin", Pattern(2 * SectorBytes, 10)); },
        Replacement { "::/docs/span4.bin", [] { return Pattern(4 * SectorBytes, 12); }, [] { return Pattern(2 * SectorBytes, 10); } } },
    { "WriteShorterAtEvenSplitEntry", [](CosmosVFS&) { return WriteBytes("0:\\docs\\span5.bin", Pattern(2 * SectorBytes, 15)); },
        Replacement { "::/docs/span5.bin", [] { return Pattern(4 * SectorBytes, 14); }, [] { return Pattern(2 * SectorBytes, 15); } } },
    { "DeleteFile", [](CosmosVFS& vfs) { return DeleteFileAt(vfs, "0:\\docs\\big.bin"); } },
    { "DeleteDirectory", [](CosmosVFS& vfs) {
         auto directory = vfs.GetDirectory("0:\\empty");
         if (directory.IsError())
             return false;
         auto deleted = vfs.DeleteDirectory(directory.Value());
         return !deleted.IsError() && deleted.Value();
     } },
    // Three slots: the last one of the directory's cluster and two of a new
    // one, which held stale bytes: it must be cleared before it joins the
    // directory, and no part of the long name may reach the disk alone.
    { "GrowDirectory", [](CosmosVFS& vfs) { return !vfs.CreateFile("0:\\grow\\one more name.txt").IsError(); } },
    // Twenty slots, which take a new cluster of the directory and run over
    // a sector's end.
    { "RemoveVeryLongName", [](CosmosVFS& vfs) { return DeleteFileAt(vfs, String("0:\\long\\") + VeryLongName.c_str()); }, {}, true },
    { "CreateVeryLongName", [](CosmosVFS& vfs) { return !vfs.CreateFile(String("0:\\grow\\") + VeryLongName.c_str()).IsError(); }, {}, true },
};

// What fsck.fat -n says about a volume, sorted: what a power cut may leave
// and what it must not.
struct Verdict {
    bool TablesDiffer { false };
    std::vector<std::string> Problems;
};

// What an operation may leave besides lost clusters.
struct Allowed {
    bool LongerChains { true };
    bool OrphanedLongNames { false };
};

Verdict Classify(const std::string& output, bool fat32, const Allowed& allowed)
{
    // fsck.fat's messages: a line at the margin starts one ("/a  and" goes
    // on with the second path), indented lines go on with it.
    std::vector<std::string> messages;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            continue;
        bool continues = line[0] == ' ' || (!messages.empty() && messages.back().ends_with("  and"));
        if (continues && !messages.empty())
            messages.back() += "\n" + line;
        else
            messages.push_back(line);
    }

    static const std::regex orphanedLongName(R"(Orphaned long file name part ".*"\n  Auto-deleting\.)");
    static const std::regex harmless[] = {
        std::regex(R"(fsck\.fat \d.*)"),
        std::regex(R"(Leaving filesystem unchanged\.)"),
        std::regex(R"(.*: \d+ files, \d+/\d+ clusters)"),
        // Lost clusters: nothing points at them.
        std::regex(R"(Reclaimed \d+ unused clusters? \(\d+ bytes\)( in \d+ chains?)?\.)"),
    };
    // A chain longer than its file: the file's bytes are all there, the
    // clusters after them are lost ones.
    static const std::regex longerChain(R"(/.*\n  File size is \d+ bytes, cluster chain length is > \d+ bytes\.\n  Truncating file to \d+ bytes\.)");
    static const std::regex fsInfo(R"(Free cluster summary (wrong \(\d+ vs\. really \d+\)|uninitialized \(should be \d+\))(\n  Auto-correcting\.)?)");
    static const std::regex tablesDiffer(R"(FATs differ but appear to be intact\.( Using first FAT\.|\n  Using first FAT\.))");

    Verdict verdict;
    for (auto& message : messages) {
        if (std::any_of(std::begin(harmless), std::end(harmless), [&](auto& pattern) { return std::regex_match(message, pattern); }))
            continue;
        if (fat32 && std::regex_match(message, fsInfo))
            continue;
        if (allowed.LongerChains && std::regex_match(message, longerChain))
            continue;
        if (allowed.OrphanedLongNames && std::regex_match(message, orphanedLongName))
            continue;
        if (std::regex_match(message, tablesDiffer)) {
            verdict.TablesDiffer = true;
            continue;
        }
        verdict.Problems.push_back(message);
    }
    return verdict;
}

// The volume after a run: the prepared image with the run's sectors put
// in, both in memory and in the file fsck.fat reads, and taken out again
// afterwards.
class CheckedImage {
public:
    CheckedImage(const std::string& path, const std::vector<uint8_t>& base, const Layout& layout)
        : m_path(path)
        , m_base(base)
        , m_image(base)
        , m_layout(layout)
    {
        WriteHostFile(path, base);
        m_descriptor = ::open(path.c_str(), O_RDWR);
    }
    ~CheckedImage() { ::close(m_descriptor); }

    // What is wrong with the volume beyond lost clusters. When the table
    // copies differ, the volume with the second copy as the first is
    // checked too, since a cut between the two copies leaves either.
    std::vector<std::string> Check(const Overlay& written, const Allowed& allowed)
    {
        Load(written);
        bool fat32 = m_layout.Bits == 32;
        auto first = Classify(Run("fsck.fat -n " + Quote(m_path)).Output, fat32, allowed);
        std::vector<std::string> problems = first.Problems;
        for (uint32_t copy = 0; copy < m_layout.TableCount; ++copy) {
            for (auto& problem : ChainWalk(m_image, m_layout, copy).Problems)
                problems.push_back("in FAT " + std::to_string(copy + 1) + ": " + problem);
        }
        if (first.TablesDiffer && m_layout.TableCount > 1) {
            auto second = m_image.begin() + ptrdiff_t(m_layout.FirstTableByte + m_layout.TableBytes);
            WriteAt(m_layout.FirstTableByte, &*second, size_t(m_layout.TableBytes));
            for (auto& problem : Classify(Run("fsck.fat -n " + Quote(m_path)).Output, fat32, allowed).Problems)
                problems.push_back("with the second FAT: " + problem);
            WriteAt(m_layout.FirstTableByte, m_image.data() + m_layout.FirstTableByte, size_t(m_layout.TableBytes));
        }
        Unload(written);
        return problems;
    }

    // The file's bytes as mtools reads them, or its report.
    std::vector<uint8_t> Read(const Overlay& written, const std::string& file, std::string& failure)
    {
        Load(written);
        std::string copy = m_path + ".file";
        auto result = Mtools(m_path, "mcopy", "-n " + Quote(file) + " " + Quote(copy));
        Unload(written);
        failure = result.Status == 0 ? "" : result.Output;
        auto bytes = ReadHostFile(copy);
        ::unlink(copy.c_str());
        return bytes;
    }

    // fsck.fat's report when it finds anything at all.
    std::string CleanCheck(const Overlay& written)
    {
        Load(written);
        auto result = Run("fsck.fat -n " + Quote(m_path));
        Unload(written);
        return result.Status == 0 ? "" : result.Output;
    }

private:
    void Load(const Overlay& written)
    {
        for (auto& [sector, bytes] : written) {
            std::copy(bytes.begin(), bytes.end(), m_image.begin() + ptrdiff_t(sector * SectorBytes));
            WriteAt(sector * SectorBytes, bytes.data(), SectorBytes);
        }
    }
    void Unload(const Overlay& written)
    {
        for (auto& entry : written) {
            const uint8_t* original = m_base.data() + entry.first * SectorBytes;
            std::copy(original, original + SectorBytes, m_image.begin() + ptrdiff_t(entry.first * SectorBytes));
            WriteAt(entry.first * SectorBytes, original, SectorBytes);
        }
    }
    void WriteAt(uint64_t offset, const uint8_t* bytes, size_t count)
    {
        ASSERT_EQ(::pwrite(m_descriptor, bytes, count, off_t(offset)), ssize_t(count));
    }

    std::string m_path;
    const std::vector<uint8_t>& m_base;
    std::vector<uint8_t> m_image;
    Layout m_layout;
    int m_descriptor { -1 };
};

struct PowerCutParam {
    FatKind Kind;
    CutCase Case;
};

void PrintTo(const PowerCutParam& param, std::ostream* out)
{
    *out << param.Kind.Name << " " << param.Case.Name;
}

class FatPowerCutTest : public ::testing::TestWithParam<PowerCutParam> {
};

TEST_P(FatPowerCutTest, EveryCutLeavesOnlyLostClusters)
{
    auto& [kind, cutCase] = GetParam();
    TempFolder folder;
    std::string path = folder.File("volume.img");
    ASSERT_EQ(MakeFatImage(path, kind), "");
    std::vector<uint8_t> base = ReadHostFile(path);
    ASSERT_EQ(Prepare(base, kind), "");
    Layout layout = LayoutOf(base, uint32_t(kind.Bits));
    CheckedImage image(path, base, layout);
    ASSERT_EQ(image.CleanCheck({}), "") << "the prepared volume";

    auto whole = RunOn(base, cutCase.Run, UINT64_MAX);
    ASSERT_TRUE(whole.Succeeded);
    ASSERT_GT(whole.SectorsWritten, 0u);
    EXPECT_EQ(image.CleanCheck(whole.Written), "") << "after the whole operation";

    // A replacement leaves no chain longer than its file either.
    Allowed allowed { !cutCase.Replaced, cutCase.MayOrphanLongName };
    std::vector<uint8_t> oldBytes, newBytes;
    if (cutCase.Replaced) {
        oldBytes = cutCase.Replaced->Old();
        newBytes = cutCase.Replaced->New();
        std::string failure;
        ASSERT_EQ(image.Read({}, cutCase.Replaced->Path, failure), oldBytes) << failure;
        ASSERT_EQ(image.Read(whole.Written, cutCase.Replaced->Path, failure), newBytes) << failure;
    }

    for (uint64_t cut = 0; cut < whole.SectorsWritten; ++cut) {
        auto run = RunOn(base, cutCase.Run, cut);
        EXPECT_EQ(run.SectorsWritten, cut);
        auto problems = image.Check(run.Written, allowed);
        if (cutCase.Replaced) {
            std::string failure;
            auto bytes = image.Read(run.Written, cutCase.Replaced->Path, failure);
            if (!failure.empty())
                problems.push_back("reading the replaced file: " + failure);
            else if (bytes != oldBytes && bytes != newBytes)
                problems.push_back("the replaced file holds neither its old bytes nor its new ones (" + std::to_string(bytes.size()) + " bytes)");
        }
        std::string joined;
        for (auto& problem : problems)
            joined += "\n    " + std::regex_replace(problem, std::regex("\n"), "\n    ");
        EXPECT_TRUE(problems.empty()) << "power cut after " << cut << " of " << whole.SectorsWritten << " sectors:" << joined;
    }
}

std::vector<PowerCutParam> Cuts()
{
    std::vector<PowerCutParam> params;
    for (auto& kind : Kinds) {
        for (auto& cutCase : Cases)
            params.push_back({ kind, cutCase });
    }
    return params;
}

std::string CutName(const ::testing::TestParamInfo<PowerCutParam>& info)
{
    return std::string(info.param.Kind.Name) + "_" + info.param.Case.Name;
}

INSTANTIATE_TEST_SUITE_P(Operations, FatPowerCutTest, ::testing::ValuesIn(Cuts()), CutName);

}
