#pragma once
// The disk controllers on the PCI bus, and the platform's disk order: every
// hard disk before every optical drive, so that the first volume is on a
// hard disk whenever there is one and the boot CD does not push it back.
// Within each kind, the legacy IDE positions come first (primary master,
// primary slave, secondary master, secondary slave), then the ports of each
// AHCI controller in PCI order, port by port.
#include "../../lib/Optional.h"
#include "../Services.h"
#include "../drivers/Pci.h"

struct StorageControllers {
    // The bus-master base (BAR4) of the PCI IDE controller that serves the
    // legacy ports; nothing when there is none or it has no engine.
    Optional<uint16_t> BusMasterBase;
    // ABAR (BAR5) of every AHCI controller.
    Vector<uint32_t> AhciBases;
};

// Finds the controllers and lets each of them master the bus (and decode
// its I/O ports or memory).
StorageControllers FindStorageControllers(PciBus& pci);

// Several providers seen as one: their hard disks in the order the
// providers were added (and each provider's own order), then their optical
// drives in the same order.
class DiskChain final : public DiskProvider {
public:
    void Add(DiskProvider& provider) { m_providers.Append(&provider); }
    Vector<BlockDevice*> Discover() override;

private:
    Vector<DiskProvider*> m_providers;
};
