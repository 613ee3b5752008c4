/*
 * Scans the PCI functions for mass-storage controllers. It keeps the bus-master base of the first
 * IDE controller whose channels sit at the legacy ports and the ABAR of every AHCI controller, and
 * switches on decoding and bus mastering for each one it keeps. DiskChain then merges the devices
 * of several providers, hard disks first.
 */
#include "StorageControllers.h"

namespace {

// Programming interface bits of an IDE controller: a channel in native
// mode takes its ports from BARs 0 to 3 instead of the legacy ones.
constexpr uint8_t PrimaryNative = 0x01;
constexpr uint8_t SecondaryNative = 0x04;
constexpr uint8_t BusMasterCapable = 0x80;

constexpr uint32_t BarIoSpace = 0x01;

}

StorageControllers FindStorageControllers(PciBus& pci)
{
    StorageControllers found;
    for (auto& function : pci.Enumerate()) {
        if (function.ClassCode != PciClass::MassStorage || function.HeaderType != 0)
            continue;
        // Once a base has been found, later IDE functions are no longer considered.
        if (function.Subclass == PciClass::IdeSubclass && !found.BusMasterBase) {
            uint8_t interface = function.ProgrammingInterface;
            // A channel in native mode would not use the legacy ports, and bit 7 clear means there
            // is no engine. Such a controller is skipped, so a later IDE function can still supply
            // the base.
            if ((interface & (PrimaryNative | SecondaryNative)) || !(interface & BusMasterCapable))
                continue;
            uint32_t bar = pci.Bar(function.Address, 4);
            // The low two bits of an I/O BAR are flags, and an I/O address fits in 16 bits.
            uint32_t base = bar & 0xFFFC;
            if (!(bar & BarIoSpace) || base == 0)
                continue;
            pci.Enable(function.Address, PciBus::CommandIoSpace | PciBus::CommandBusMaster);
            found.BusMasterBase = uint16_t(base);
        } else if (function.Subclass == PciClass::SataSubclass && function.ProgrammingInterface == PciClass::AhciInterface) {
            uint32_t bar = pci.Bar(function.Address, 5);
            uint32_t base = bar & 0xFFFFFFF0u;
            // ABAR must be a memory BAR; an I/O-space BAR or a zero base means the controller is
            // skipped and nothing is enabled on it.
            if ((bar & BarIoSpace) || base == 0)
                continue;
            pci.Enable(function.Address, PciBus::CommandMemorySpace | PciBus::CommandBusMaster);
            found.AhciBases.Append(base);
        }
    }
    return found;
}

Vector<BlockDevice*> DiskChain::Discover()
{
    Vector<BlockDevice*> disks;
    Vector<BlockDevice*> drives;
    for (auto* provider : m_providers) {
        for (auto* device : provider->Discover())
            (device->IsOptical() ? drives : disks).Append(device);
    }
    // The drives are appended after all the disks, keeping the order in which they were
    // discovered.
    for (auto* drive : drives)
        disks.Append(drive);
    return disks;
}
