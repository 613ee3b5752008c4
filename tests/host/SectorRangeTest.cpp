// The range check every block device makes before a transfer, on its edges:
// the last sector, a count that runs over, and a sum that would wrap.
#include "platform/block/PartitionTable.h"
#include <gtest/gtest.h>
#include <string>

namespace {

struct RangeCase {
    uint64_t Sector;
    uint32_t Count;
    uint64_t SectorCount;
    const char* Outcome; // "ok" or the message
};

std::string Outcome(const ErrorOr<void>& result)
{
    return result.IsError() ? std::string(result.GetError().Message().Characters()) : "ok";
}

TEST(SectorRangeTest, OnlyTheDevicesSectorsPass)
{
    const RangeCase cases[] = {
        { 0, 64, 64, "ok" },
        { 63, 1, 64, "ok" },
        { 64, 0, 64, "ok" },
        { 64, 1, 64, "Sector 64 lies beyond the end of the disk." },
        { 60, 5, 64, "Sector 64 lies beyond the end of the disk." },
        { 100, 1, 64, "Sector 100 lies beyond the end of the disk." },
        { 1, 0xFFFFFFFF, 64, "Sector 64 lies beyond the end of the disk." },
        { ~uint64_t(0), 2, 64, "Sector 18446744073709551615 lies beyond the end of the disk." },
    };
    for (auto& c : cases)
        EXPECT_EQ(Outcome(CheckSectorRange(c.Sector, c.Count, c.SectorCount)), c.Outcome) << c.Sector << "+" << c.Count;
}

// A disk of counted reads and writes: nothing past a partition's window
// may reach it.
class CountingDisk final : public BlockDevice {
public:
    uint32_t SectorSize() const override { return 512; }
    uint64_t SectorCount() const override { return 1000; }
    ErrorOr<void> Read(uint64_t, uint32_t, uint8_t*) override
    {
        ++Transfers;
        return {};
    }
    ErrorOr<void> Write(uint64_t, uint32_t, const uint8_t*) override
    {
        ++Transfers;
        return {};
    }
    int Transfers { 0 };
};

TEST(SectorRangeTest, APartitionNamesItselfAndKeepsToItsWindow)
{
    CountingDisk disk;
    PartitionDevice partition(disk, 100, 50);
    uint8_t buffer[512] {};

    EXPECT_EQ(Outcome(partition.Read(49, 1, buffer)), "ok");
    EXPECT_EQ(Outcome(partition.Read(49, 2, buffer)), "Sector 50 lies beyond the end of the partition.");
    EXPECT_EQ(Outcome(partition.Write(50, 1, buffer)), "Sector 50 lies beyond the end of the partition.");
    EXPECT_EQ(disk.Transfers, 1);
}

}
