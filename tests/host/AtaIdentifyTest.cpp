// The IDENTIFY DEVICE answer as both ATA drivers read it: the sector count
// from the LBA48 words when the disk has them, the READ/WRITE MULTIPLE
// block rounded down to a power of two, and the devices passed over.
#include "FakeAtaDisk.h"
#include <gtest/gtest.h>
#include <string>

namespace {

struct IdentifyCase {
    const char* Name;
    FakeIdentity Disk;
    uint64_t SectorCount;
    bool Lba48;
    uint8_t MultipleSectors;
    const char* Problem; // "" when the disk is served
};

TEST(AtaIdentifyTest, ReadsTheNamedWords)
{
    const IdentifyCase cases[] = {
        { "Lba28", { 4096 }, 4096, false, 0, "" },
        { "Lba48PastLba28", { (1ull << 28) + 100, true }, (1ull << 28) + 100, true, 0, "" },
        { "Lba48AllFourWords", { 1ull << 40, true }, 1ull << 40, true, 0, "" },
        { "MultipleRoundedDown", { 64, false, false, 12 }, 64, false, 8, "" },
        { "MultipleOfOneIsNone", { 64, false, false, 1 }, 64, false, 0, "" },
        { "NoLba", { 64, false, false, 0, false }, 0, false, 0, "not an ATA disk with LBA" },
        { "NoSectors", { 0, true }, 0, true, 0, "the disk reports no sectors" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto words = IdentifyWords(c.Disk);
        AtaIdentity identity = ParseAtaIdentify(words.data());
        EXPECT_EQ(std::string(identity.Problem ? identity.Problem : ""), c.Problem);
        if (*c.Problem)
            continue;
        EXPECT_EQ(identity.SectorCount, c.SectorCount);
        EXPECT_EQ(identity.Lba48, c.Lba48);
        EXPECT_EQ(identity.MultipleSectors, c.MultipleSectors);
    }
}

TEST(AtaIdentifyTest, APacketDeviceIsNoDisk)
{
    auto words = IdentifyWords({ 4096, true, true });
    words[AtaIdentifyWord::GeneralConfiguration] = 0x85C0; // as an ATAPI drive answers
    EXPECT_STREQ(ParseAtaIdentify(words.data()).Problem, "not an ATA disk with LBA");
}

}
