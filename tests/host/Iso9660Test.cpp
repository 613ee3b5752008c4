/*
 * Checks the ISO 9660 volume reader against two images that xorriso builds once per suite from a
 * small tree, one with Rock Ridge names and one with plain names only. Each test loads an image
 * into an in-memory block device, mounts it, and walks it through the generic Volume interface.
 * The tests cover lookups, listings and file contents, a directory spread over several blocks, and
 * refusal of every change. Damaged images, both hand-picked and randomly overwritten, must end in
 * error values rather than crashes or endless loops. If either image fails to build, the whole
 * suite is skipped.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "DiskImage.h"
#include "platform/fs/iso9660/Iso9660Volume.h"

namespace {

namespace fs = std::filesystem;

// A medium in memory, in sectors of any size, optical or not.
class MemoryMedium final : public BlockDevice {
public:
    MemoryMedium(std::vector<uint8_t> bytes, uint32_t sectorSize)
        : m_bytes(std::move(bytes))
        , m_sectorSize(sectorSize)
    {
        // Rounds the image up to whole sectors, filling with zeros; for example, 5000 bytes in
        // 2048-byte sectors become 6144 bytes, which is three sectors.
        m_bytes.resize((m_bytes.size() + sectorSize - 1) / sectorSize * sectorSize);
    }
    uint32_t SectorSize() const override { return m_sectorSize; }
    uint64_t SectorCount() const override { return m_bytes.size() / m_sectorSize; }
    // Reports optical even for 512-byte sectors, so the reader is tested on an optical medium
    // whose sectors are smaller than an ISO block.
    bool IsOptical() const override { return true; }
    ErrorOr<void> Read(uint64_t sector, uint32_t count, uint8_t* buffer) override
    {
        // Tests sector against the count first, so the subtraction cannot wrap; comparing count
        // with the remaining sectors avoids overflow in sector + count for huge sector numbers.
        if (sector > SectorCount() || count > SectorCount() - sector)
            return Error::WithMessage("Read past the end of the medium.");
        // Widening count to size_t keeps count times sector size from overflowing 32 bits.
        std::memcpy(buffer, m_bytes.data() + sector * m_sectorSize, size_t(count) * m_sectorSize);
        return {};
    }
    ErrorOr<void> Write(uint64_t, uint32_t, const uint8_t*) override { return Error::WithMessage("Written to a CD."); }

private:
    std::vector<uint8_t> m_bytes;
    uint32_t m_sectorSize;
};

// Deterministic filler text. Because 7 and 26 share no factor, the letters repeat only every 26
// bytes; with seed 1 the text starts "bip…".
std::string Pattern(size_t size, int seed)
{
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i)
        text[i] = char('a' + (i * 7 + seed) % 26);
    return text;
}

// Two images of one tree, made by xorriso: with Rock Ridge names (its
// default) and with plain ISO 9660 names only.
class Iso9660Test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Including the process id gives each test process its own scratch directory.
        s_directory = fs::temp_directory_path() / ("tarrowin-iso-" + std::to_string(::getpid()));
        fs::remove_all(s_directory);
        auto tree = s_directory / "tree";
        fs::create_directories(tree / "Sub" / "Deeper");
        fs::create_directories(tree / "Many");
        Put(tree / "Hello.txt", "hello from the cd\n");
        Put(tree / "README", "no extension");
        Put(tree / "empty.txt", "");
        Put(tree / "Sub" / "longer_name_file.data", Pattern(5000, 1));
        Put(tree / "Sub" / "Deeper" / "x.txt", "deep");
        // Sixty entries make the Many directory longer than one 2048-byte block, which
        // ADirectoryOverSeveralBlocksListsEveryEntry relies on.
        for (int i = 0; i < 60; ++i)
            Put(tree / "Many" / ("file" + std::to_string(i) + ".txt"), std::to_string(i));
        for (auto& [name, options] : { std::pair { "rock.iso", "" }, std::pair { "plain.iso", "--norock" } }) {
            auto result = RunCommand("xorriso -as mkisofs " + std::string(options) + " -o '" + (s_directory / name).string() + "' '" + tree.string() + "'");
            // Both images are always attempted; a nonzero exit status from either one clears
            // s_made for the whole suite.
            s_made = s_made && result.Status == 0;
        }
    }

    static void TearDownTestSuite() { fs::remove_all(s_directory); }

    void SetUp() override
    {
        if (!s_made)
            GTEST_SKIP() << "xorriso could not make the images";
    }

    // An empty string still creates the file, which yields the zero-length empty.txt.
    static void Put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

    static std::vector<uint8_t> Image(const char* name)
    {
        std::ifstream file(s_directory / name, std::ios::binary);
        // Reads the whole file; a file that cannot be opened yields an empty vector.
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
    }

    static std::vector<std::string> Names(Volume& volume, const VolumeNode& directory)
    {
        auto nodes = volume.List(directory);
        EXPECT_FALSE(nodes.IsError());
        std::vector<std::string> names;
        if (!nodes.IsError())
            for (auto& node : nodes.Value())
                names.emplace_back(node.Name.Characters(), node.Name.Length());
        // Sorting makes the comparison independent of the order in which the directory stores its
        // records.
        std::sort(names.begin(), names.end());
        return names;
    }

    static VolumeNode Walk(Volume& volume, std::vector<const char*> path)
    {
        VolumeNode node = volume.Root();
        for (auto* name : path) {
            auto found = volume.Find(node, name);
            EXPECT_FALSE(found.IsError());
            // A lookup can fail with an error or succeed with no node; in both cases the walk
            // reports a failure and returns the last node it reached.
            if (found.IsError() || !found.Value()) {
                ADD_FAILURE() << "no " << name;
                return node;
            }
            node = found.Value().Value();
        }
        return node;
    }

    static std::string Content(Volume& volume, std::vector<const char*> path)
    {
        auto bytes = volume.ReadFile(Walk(volume, path));
        EXPECT_FALSE(bytes.IsError()) << (bytes.IsError() ? bytes.GetError().Message().Characters() : "");
        if (bytes.IsError())
            return {};
        return std::string(reinterpret_cast<const char*>(bytes.Value().Data()), bytes.Value().Size());
    }

    static inline fs::path s_directory;
    // Starts true and is ANDed with each xorriso result, so one failed image skips every test.
    static inline bool s_made { true };
};

TEST_F(Iso9660Test, ReadsRockRidgeNamesAndFilesInAnySectorSize)
{
    // With 512-byte sectors, each 2048-byte ISO block spans four device sectors.
    for (uint32_t sectorSize : { 2048u, 512u }) {
        SCOPED_TRACE(sectorSize);
        MemoryMedium medium(Image("rock.iso"), sectorSize);
        auto mounted = Iso9660Volume::Mount(medium);
        ASSERT_FALSE(mounted.IsError()) << mounted.GetError().Message().Characters();
        std::unique_ptr<Volume> volume(mounted.Value());

        std::vector<std::string> root { "Hello.txt", "Many", "README", "Sub", "empty.txt" };
        EXPECT_EQ(Names(*volume, volume->Root()), root);
        // The query is in upper case while the stored Rock Ridge name is mixed case, so this also
        // checks that lookups ignore case.
        EXPECT_EQ(Content(*volume, { "HELLO.TXT" }), "hello from the cd\n");
        EXPECT_EQ(Content(*volume, { "sub", "LONGER_NAME_FILE.DATA" }), Pattern(5000, 1));
        EXPECT_EQ(Content(*volume, { "Sub", "Deeper", "x.txt" }), "deep");
        EXPECT_EQ(Content(*volume, { "empty.txt" }), "");
        EXPECT_TRUE(Walk(*volume, { "Sub", "Deeper" }).IsDirectory);
        auto missing = volume->Find(volume->Root(), "nothing.txt");
        ASSERT_FALSE(missing.IsError());
        EXPECT_FALSE(missing.Value());
    }
}

TEST_F(Iso9660Test, PlainNamesLoseTheirVersionAndMatchInAnyCase)
{
    MemoryMedium medium(Image("plain.iso"), 2048);
    auto mounted = Iso9660Volume::Mount(medium);
    ASSERT_FALSE(mounted.IsError());
    std::unique_ptr<Volume> volume(mounted.Value());

    // Without Rock Ridge, names are listed in upper case and lose their ";1" version suffix.
    std::vector<std::string> root { "EMPTY.TXT", "HELLO.TXT", "MANY", "README", "SUB" };
    EXPECT_EQ(Names(*volume, volume->Root()), root);
    EXPECT_EQ(Content(*volume, { "readme" }), "no extension");
    // The plain image stores this file under a shortened name, which is found through a lower-case
    // query.
    EXPECT_EQ(Content(*volume, { "Sub", "longer_n.dat" }), Pattern(5000, 1));
}

TEST_F(Iso9660Test, ADirectoryOverSeveralBlocksListsEveryEntry)
{
    MemoryMedium medium(Image("rock.iso"), 2048);
    auto mounted = Iso9660Volume::Mount(medium);
    ASSERT_FALSE(mounted.IsError());
    std::unique_ptr<Volume> volume(mounted.Value());
    auto many = Walk(*volume, { "Many" });
    // Confirms that the directory extent really exceeds one block before its entries are counted.
    EXPECT_GT(many.Size, 2048u);
    auto names = Names(*volume, many);
    ASSERT_EQ(names.size(), 60u);
    EXPECT_EQ(Content(*volume, { "Many", "file59.txt" }), "59");
}

TEST_F(Iso9660Test, EveryChangeFailsAsReadOnly)
{
    MemoryMedium medium(Image("rock.iso"), 2048);
    auto mounted = Iso9660Volume::Mount(medium);
    ASSERT_FALSE(mounted.IsError());
    std::unique_ptr<Volume> volume(mounted.Value());
    auto file = Walk(*volume, { "Hello.txt" });

    std::vector<std::string> messages;
    auto created = volume->Create(volume->Root(), "new.txt", false);
    messages.push_back(created.IsError() ? created.GetError().Message().Characters() : "created");
    auto written = volume->WriteFile(file, reinterpret_cast<const uint8_t*>("x"), 1, false);
    messages.push_back(written.IsError() ? written.GetError().Message().Characters() : "written");
    auto removed = volume->Remove(file);
    messages.push_back(removed.IsError() ? removed.GetError().Message().Characters() : "removed");

    // All three kinds of change must fail with the same message, and the file's contents must be
    // left intact.
    EXPECT_EQ(messages, std::vector<std::string>(3, "The volume is read-only."));
    EXPECT_EQ(Content(*volume, { "Hello.txt" }), "hello from the cd\n");
    auto free = volume->FreeBytes();
    ASSERT_FALSE(free.IsError());
    EXPECT_EQ(free.Value(), 0u);
}

// Damaged images: each change to the bytes must end in an error value from
// the mount or from the operation that meets the damage, never in a read
// out of bounds or a loop without end.
struct Damage {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Apply;
    // True when the damage must make Mount itself fail; false when Mount succeeds and a later List
    // or ReadFile must report the error.
    bool MountFails;
};

// memcpy reads the four bytes in host order, which matches the little-endian copy of ISO 9660's
// both-endian fields on a little-endian host.
uint32_t Le32(const std::vector<uint8_t>& image, size_t offset)
{
    uint32_t value;
    std::memcpy(&value, image.data() + offset, 4);
    return value;
}

void PutLe32(std::vector<uint8_t>& image, size_t offset, uint32_t value)
{
    std::memcpy(image.data() + offset, &value, 4);
}

// In ISO 9660, the primary volume descriptor sits at block 16, and its root directory record
// starts 156 bytes into it.
constexpr size_t Pvd = 16 * 2048;
constexpr size_t RootRecord = Pvd + 156;

// The first record in the root after "." and "..".
size_t FirstRootEntry(const std::vector<uint8_t>& image)
{
    // Bytes 2 to 5 of a directory record hold the extent's block number.
    size_t root = size_t(Le32(image, RootRecord + 2)) * 2048;
    // Byte 0 of each record is its length, so this skips the "." record and then the ".." record.
    size_t offset = root + image[root];
    return offset + image[offset];
}

class Iso9660DamageTest : public Iso9660Test, public ::testing::WithParamInterface<Damage> { };

TEST_P(Iso9660DamageTest, DamageIsAnErrorNotACrash)
{
    auto image = Image("rock.iso");
    GetParam().Apply(image);
    MemoryMedium medium(image, 2048);

    auto mounted = Iso9660Volume::Mount(medium);
    // Mount must fail exactly when the damage is marked MountFails.
    ASSERT_EQ(mounted.IsError(), GetParam().MountFails) << (mounted.IsError() ? mounted.GetError().Message().Characters() : "mounted");
    if (mounted.IsError())
        return;
    std::unique_ptr<Volume> volume(mounted.Value());
    // At least one List or ReadFile on the root or its direct children must return an error.
    bool sawError = false;
    auto nodes = volume->List(volume->Root());
    if (nodes.IsError()) {
        sawError = true;
    } else {
        for (auto& node : nodes.Value()) {
            if (node.IsDirectory)
                sawError |= volume->List(node).IsError();
            else
                sawError |= volume->ReadFile(node).IsError();
        }
    }
    EXPECT_TRUE(sawError);
}

INSTANTIATE_TEST_SUITE_P(Images, Iso9660DamageTest,
    ::testing::Values(
        Damage { "NoIdentifier", [](auto& image) { image[Pvd + 1] = 'X'; }, true },
        Damage { "NoTerminator", [](auto& image) {
            // Supplementary descriptors to the end of the image, and no primary one.
            image.resize(200 * 2048);
            // Fills the image with type-2 descriptors carrying "CD001" version 1 and no
            // terminator, so the descriptor scan must stop at the end of the medium.
            for (size_t block = 16; block < 200; ++block) {
                std::memset(image.data() + block * 2048, 0, 2048);
                std::memcpy(image.data() + block * 2048, "\x02" "CD001\x01", 7);
            } }, true },
        Damage { "BlockSize512", [](auto& image) { image[Pvd + 128] = 0; image[Pvd + 129] = 2; }, true },
        Damage { "TinyVolumeSize", [](auto& image) { PutLe32(image, Pvd + 80, 5); }, true },
        Damage { "RootIsAFile", [](auto& image) { image[RootRecord + 25] = 0; }, true },
        Damage { "RootBeyondTheEnd", [](auto& image) { PutLe32(image, RootRecord + 2, 0x7FFFFFF0); }, true },
        Damage { "HugeRoot", [](auto& image) { PutLe32(image, RootRecord + 10, 0xFFFFFFFF); }, false },
        Damage { "RecordPastTheDirectoryEnd", [](auto& image) {
            size_t root = size_t(Le32(image, RootRecord + 2)) * 2048;
            // Bytes 10 to 13 of a record hold the data length; it is set to end 40 bytes into the
            // first real entry, so that record runs past the end of the directory.
            PutLe32(image, RootRecord + 10, uint32_t(FirstRootEntry(image) - root + 40));
        }, false },
        Damage { "ShortRecord", [](auto& image) { image[FirstRootEntry(image)] = 20; }, false },
        Damage { "NameLongerThanRecord", [](auto& image) { image[FirstRootEntry(image) + 32] = 250; }, false },
        Damage { "FileBeyondTheEnd", [](auto& image) {
            // Every entry of the root points past the end.
            size_t root = size_t(Le32(image, RootRecord + 2)) * 2048;
            // Follows the length bytes through the first root block and stops at a zero-length
            // record.
            for (size_t offset = FirstRootEntry(image); offset < root + 2048 && image[offset]; offset += image[offset])
                PutLe32(image, offset + 2, 0x00FFFFFF);
        }, false },
        Damage { "CutShortImage", [](auto& image) {
            size_t root = size_t(Le32(image, RootRecord + 2)) * 2048;
            // Truncates the image just after the first root block, so every file extent lies past
            // the end.
            image.resize(root + 2048);
        }, false }),
    [](const auto& info) { return std::string(info.param.Name); });

}

namespace {

// Random damage, with fixed seeds: bytes of the descriptors and the
// directories overwritten, then the whole tree walked. Whatever the values,
// every operation ends with a value or an error.
TEST_F(Iso9660Test, RandomDamageNeverReadsOutOfBounds)
{
    auto original = Image("rock.iso");
    size_t root = size_t(Le32(original, RootRecord + 2)) * 2048;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        auto image = original;
        // The multiplier is odd, so for any seed from 1 to 300 the product modulo 2^32 is never
        // zero, and xorshift keeps a nonzero state nonzero.
        uint32_t state = seed * 2654435761u;
        auto next = [&] {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return state;
        };
        for (int i = 0; i < 8; ++i) {
            // Half the hits on the primary descriptor, half on the directories.
            size_t offset = (next() & 1) ? Pvd + next() % 2048 : root + next() % (8 * 2048);
            image[offset] = uint8_t(next());
        }
        MemoryMedium medium(image, 2048);
        auto mounted = Iso9660Volume::Mount(medium);
        // A failed mount is an acceptable outcome; only a successful mount goes on to the walk.
        if (mounted.IsError())
            continue;
        std::unique_ptr<Volume> volume(mounted.Value());
        std::vector<VolumeNode> pending { volume->Root() };
        // The 200-visit cap bounds the walk even when damaged records make a directory list itself
        // or one of its ancestors.
        for (int visited = 0; !pending.empty() && visited < 200; ++visited) {
            VolumeNode node = pending.back();
            pending.pop_back();
            if (!node.IsDirectory) {
                (void)volume->ReadFile(node);
                continue;
            }
            auto nodes = volume->List(node);
            if (nodes.IsError())
                continue;
            for (auto& child : nodes.Value())
                pending.push_back(child);
        }
    }
}

}
