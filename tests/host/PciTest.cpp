#include <gtest/gtest.h>
#include <array>
#include <map>
#include <tuple>

#include "platform/drivers/Pci.h"
#include "platform/storage/StorageControllers.h"

namespace {

// Configuration space behind ports 0xCF8/0xCFC: the functions a test puts
// in, 0xFFFFFFFF for everything else. The status half of the command
// register clears the bits written as 1, as on real hardware.
class FakePci final : public PortIo {
public:
    using Key = std::tuple<int, int, int>;
    std::map<Key, std::array<uint32_t, 64>> Functions;
    int AddressWrites { 0 };
    // A device that decodes only the device number answers for every
    // function number when it is not a multi-function device.
    bool AliasFunctions { false };

    std::array<uint32_t, 64>& Add(int bus, int device, int function, uint16_t vendor, uint8_t classCode, uint8_t subclass,
        uint8_t interface, bool multiFunction = false)
    {
        auto& space = Functions[{ bus, device, function }];
        space.fill(0);
        space[0] = 0x1234u << 16 | vendor;
        space[2] = uint32_t(classCode) << 24 | uint32_t(subclass) << 16 | uint32_t(interface) << 8;
        space[3] = (multiFunction ? 0x80u : 0u) << 16;
        space[1] = 0x02800000; // status bits that a careless write would clear
        return space;
    }

    uint8_t In8(uint16_t) override { return 0xFF; }
    uint16_t In16(uint16_t) override { return 0xFFFF; }
    uint32_t In32(uint16_t port) override
    {
        if (port != PciBus::DataPort || !(m_address & 0x80000000u))
            return 0xFFFFFFFF;
        auto* space = Find();
        return space ? (*space)[(m_address & 0xFC) / 4] : 0xFFFFFFFF;
    }
    void Out8(uint16_t, uint8_t) override { }
    void Out16(uint16_t, uint16_t) override { }
    void Out32(uint16_t port, uint32_t value) override
    {
        if (port == PciBus::AddressPort) {
            m_address = value;
            ++AddressWrites;
            return;
        }
        auto* space = Find();
        if (port != PciBus::DataPort || !space)
            return;
        uint32_t index = (m_address & 0xFC) / 4;
        if (index == 1)
            value = (value & 0xFFFF) | (((*space)[1] & 0xFFFF0000u) & ~(value & 0xFFFF0000u));
        (*space)[index] = value;
    }

private:
    std::array<uint32_t, 64>* Find()
    {
        int bus = (m_address >> 16) & 0xFF, device = (m_address >> 11) & 0x1F, function = (m_address >> 8) & 7;
        auto found = Functions.find({ bus, device, function });
        if (found != Functions.end())
            return &found->second;
        if (AliasFunctions) {
            found = Functions.find({ bus, device, 0 });
            if (found != Functions.end() && !((found->second[3] >> 16) & 0x80))
                return &found->second;
        }
        return nullptr;
    }

    uint32_t m_address { 0 };
};

TEST(PciTest, EnumeratesEveryBusAndOnlyTheFunctionsOfMultiFunctionDevices)
{
    FakePci pci;
    pci.AliasFunctions = true;
    pci.Add(0, 0, 0, 0x8086, 0x06, 0x00, 0x00);
    pci.Add(0, 1, 0, 0x8086, 0x06, 0x01, 0x00, true);
    pci.Add(0, 1, 1, 0x8086, 0x01, 0x01, 0x80);
    pci.Add(0, 1, 3, 0x8086, 0x06, 0x80, 0x00);
    pci.Add(255, 31, 0, 0x1AF4, 0x02, 0x00, 0x00);
    PciBus bus(pci);

    auto functions = bus.Enumerate();

    std::vector<std::tuple<int, int, int, int>> seen;
    for (auto& function : functions)
        seen.emplace_back(function.Address.Bus, function.Address.Device, function.Address.Function, function.ClassCode << 8 | function.Subclass);
    std::vector<std::tuple<int, int, int, int>> expected {
        { 0, 0, 0, 0x0600 }, { 0, 1, 0, 0x0601 }, { 0, 1, 1, 0x0101 }, { 0, 1, 3, 0x0680 }, { 255, 31, 0, 0x0200 }
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(functions[2].ProgrammingInterface, 0x80);
    EXPECT_EQ(functions[2].VendorId, 0x8086);
    EXPECT_EQ(functions[2].DeviceId, 0x1234);
    // Every device number of every bus is asked once, plus the few extra
    // reads of the functions found: the scan is bounded.
    EXPECT_LT(pci.AddressWrites, 256 * 32 + 100);
}

TEST(PciTest, CommandRegisterWritesKeepTheStatusBits)
{
    FakePci pci;
    auto& space = pci.Add(0, 3, 0, 0x8086, 0x01, 0x06, 0x01);
    PciBus bus(pci);
    bus.Enable({ 0, 3, 0 }, PciBus::CommandMemorySpace | PciBus::CommandBusMaster);
    EXPECT_EQ(space[1] & 0xFFFF, 0x0006u);
    EXPECT_EQ(space[1] >> 16, 0x0280u);
}

TEST(PciTest, FindsTheLegacyIdeBusMasterAndEveryAhciController)
{
    FakePci pci;
    pci.Add(0, 1, 0, 0x8086, 0x06, 0x01, 0x00, true); // the ISA bridge beside it
    auto& ide = pci.Add(0, 1, 1, 0x8086, 0x01, 0x01, 0x80);
    ide[4 + 4] = 0xC041; // BAR4, I/O
    auto& native = pci.Add(0, 4, 0, 0x1095, 0x01, 0x01, 0x85);
    native[4 + 4] = 0xD001;
    auto& ahci1 = pci.Add(0, 3, 0, 0x8086, 0x01, 0x06, 0x01);
    ahci1[4 + 5] = 0xFEBF1000;
    pci.Add(0, 31, 0, 0x8086, 0x06, 0x01, 0x00, true); // as on q35: LPC bridge, then the SATA controller
    auto& ahci2 = pci.Add(0, 31, 2, 0x8086, 0x01, 0x06, 0x01);
    ahci2[4 + 5] = 0xFEBF5000;
    pci.Add(0, 5, 0, 0x8086, 0x01, 0x06, 0x00); // SATA in IDE emulation: not AHCI
    PciBus bus(pci);

    auto found = FindStorageControllers(bus);

    ASSERT_TRUE(found.BusMasterBase.HasValue());
    EXPECT_EQ(found.BusMasterBase.Value(), 0xC040);
    ASSERT_EQ(found.AhciBases.Size(), 2u);
    EXPECT_EQ(found.AhciBases[0], 0xFEBF1000u);
    EXPECT_EQ(found.AhciBases[1], 0xFEBF5000u);
    EXPECT_EQ(ide[1] & 0x5, 0x5u);     // I/O and bus master
    EXPECT_EQ(ahci1[1] & 0x6, 0x6u);   // memory and bus master
    EXPECT_EQ(native[1] & 0xFFFF, 0u); // left alone
}

TEST(PciTest, NoControllersOnAnEmptyBus)
{
    FakePci pci;
    PciBus bus(pci);
    auto found = FindStorageControllers(bus);
    EXPECT_FALSE(found.BusMasterBase.HasValue());
    EXPECT_TRUE(found.AhciBases.IsEmpty());
}

}
