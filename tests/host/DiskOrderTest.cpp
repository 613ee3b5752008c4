// The platform's disk order: every hard disk before every optical drive,
// each kind in controller order, so that "0:\" is on the first hard disk
// wherever the boot CD sits.
#include "FatTestSupport.h"
#include "platform/File.h"
#include "platform/storage/StorageControllers.h"
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

using namespace FatTest;

namespace {

class NamedDevice final : public BlockDevice {
public:
    explicit NamedDevice(std::string name)
        : Name(std::move(name))
    {
    }

    // A name starting with "cd" marks an optical drive, which reports 2048-byte sectors; every
    // other name is a 512-byte disk.
    uint32_t SectorSize() const override { return IsOptical() ? 2048 : 512; }
    uint64_t SectorCount() const override { return 1; }
    bool IsOptical() const override { return Name.rfind("cd", 0) == 0; }
    // Reads and writes always fail, since only the order of discovery is under test.
    ErrorOr<void> Read(uint64_t, uint32_t, uint8_t*) override { return Error::WithMessage("no data"); }
    ErrorOr<void> Write(uint64_t, uint32_t, const uint8_t*) override { return Error::WithMessage("no data"); }

    std::string Name;
};

// One controller: its devices in its own order ("cd" names an optical drive).
class Controller final : public DiskProvider {
public:
    explicit Controller(const std::string& names)
    {
        // Names are split on whitespace, so an empty string gives a controller with no devices.
        std::istringstream words(names);
        for (std::string name; words >> name;)
            m_devices.push_back(std::make_unique<NamedDevice>(name));
    }

    // Hands out pointers to devices this controller owns, so the controller must outlive every use
    // of the list.
    Vector<BlockDevice*> Discover() override
    {
        Vector<BlockDevice*> devices;
        for (auto& device : m_devices)
            devices.Append(device.get());
        return devices;
    }

private:
    std::vector<std::unique_ptr<NamedDevice>> m_devices;
};

struct OrderCase {
    const char* Name;
    std::vector<std::string> Controllers; // IDE first, then AHCI in PCI order
    std::string Expected;
};

// gtest calls this to print a parameter, so failures show the case name instead of raw bytes.
void PrintTo(const OrderCase& param, std::ostream* out)
{
    *out << param.Name;
}

class DiskOrderTest : public ::testing::TestWithParam<OrderCase> {
};

TEST_P(DiskOrderTest, HardDisksComeFirst)
{
    // The controllers are owned here for the whole test, since the chain is given only a reference
    // to each.
    std::vector<std::unique_ptr<Controller>> controllers;
    DiskChain chain;
    for (auto& names : GetParam().Controllers) {
        controllers.push_back(std::make_unique<Controller>(names));
        chain.Add(*controllers.back());
    }
    std::string order;
    for (auto* device : chain.Discover())
        order += (order.empty() ? "" : " ") + static_cast<NamedDevice*>(device)->Name;
    EXPECT_EQ(order, GetParam().Expected);
}

// For example, IdeBeforeAhciForEachKind yields the three disks and then the three CD drives, each
// kind in controller order, even where a controller lists its CD first. The last argument names
// each test after its case.
INSTANTIATE_TEST_SUITE_P(Layouts, DiskOrderTest,
    ::testing::Values(
        OrderCase { "DiskOnTheSecondarySlave", { "cd-secondary-master disk-secondary-slave" }, "disk-secondary-slave cd-secondary-master" },
        OrderCase { "CdAsPrimaryMaster", { "cd-primary-master disk-primary-slave disk-secondary-master" },
            "disk-primary-slave disk-secondary-master cd-primary-master" },
        OrderCase { "DiskOnAnAddedAhciController", { "cd-ide", "disk-ahci" }, "disk-ahci cd-ide" },
        OrderCase { "Q35CdOnPortZero", { "", "cd-port0 disk-port2" }, "disk-port2 cd-port0" },
        OrderCase { "IdeBeforeAhciForEachKind", { "cd-ide disk-ide", "cd-ahci1 disk-ahci1", "disk-ahci2 cd-ahci2" },
            "disk-ide disk-ahci1 disk-ahci2 cd-ide cd-ahci1 cd-ahci2" },
        OrderCase { "OnlyTheCd", { "cd-ide" }, "cd-ide" },
        OrderCase { "NoDevices", { "", "" }, "" }),
    [](const auto& info) { return std::string(info.param.Name); });

// Through the VFS: with the CD found first, the disk's partition is still
// "0:\" and the CD comes after it.
TEST(DiskOrderVfsTest, FirstVolumeIsOnTheHardDisk)
{
    TempFolder folder;
    std::string disk = folder.File("disk.img");
    ASSERT_EQ(MakeFatImage(disk, { "Fat16", 16, 8192, 1 }), "");
    std::string disc = folder.File("disc.iso");
    WriteHostFile(disc, std::vector<uint8_t>(2048 * 20, 0));
    ImageDiskProvider ide;
    // The disc, 20 zeroed 2048-byte sectors, is added before the disk. The provider therefore
    // lists the CD first, and the chain has to move it behind the disk.
    ASSERT_FALSE(ide.AddImage(disc, 2048, true).IsError());
    ASSERT_FALSE(ide.AddImage(disk).IsError());
    DiskChain chain;
    chain.Add(ide);

    InstalledDisks disks;
    PlatformServices services = Platform::Services();
    services.Disks = &chain;
    // The chain becomes the platform's disk source before RegisterVFS, so that registration finds
    // both images through it.
    Platform::Install(services);
    CosmosVFS vfs;
    ASSERT_EQ(Outcome(VFSManager::RegisterVFS(vfs, false, false)), "ok");
    EXPECT_EQ(vfs.VolumeCount(), 2u);
    EXPECT_EQ(Outcome(File::WriteAllText("0:\\on the disk.txt", "x")), "ok");
    EXPECT_EQ(Mtools(disk, "mtype", Quote("::/on the disk.txt")).Output, "x");
}

}
