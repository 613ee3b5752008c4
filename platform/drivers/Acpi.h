#pragma once
// ACPI, as far as switching the machine off and reading the clock need it.
//
// The firmware leaves its tables in memory: the root pointer (RSDP) in the
// first KiB of the extended BIOS data area or in the BIOS area 0xE0000 to
// 0xFFFFF, which points at the root table (XSDT, or the older RSDT), whose
// entries point at the other tables. The FADT ("FACP") holds the ports of
// the PM1 control blocks, the CMOS index of the clock's century and the
// address of the DSDT, whose AML byte code defines the \_S5 package: the
// sleep types that, written with SLP_EN to the PM1 control blocks, switch
// the machine off.
//
// Every table's signature and checksum is checked and nothing is read past
// its length or past the memory the reader allows. A missing or damaged
// table is an error value: the shutdown does not happen and the caller goes
// on.
#include "../../lib/Error.h"
#include "../Services.h"
#include "PortIo.h"

// Read access to physical memory.
class PhysicalMemory {
public:
    virtual ~PhysicalMemory() = default;
    // Copies `count` bytes from `address`. False, with the destination
    // undefined, when any of them lies outside the readable memory.
    virtual bool Read(uint64_t address, void* destination, size_t count) = 0;
};

// The kernel's reader: paging maps addresses to themselves (the firmware's
// ranges included), so a physical address is a pointer. Readable is
// everything from address 1 below `limit`.
class IdentityMappedMemory : public PhysicalMemory {
public:
    explicit IdentityMappedMemory(uint64_t limit = 0x100000000ull)
        : m_limit(limit)
    {
    }
    bool Read(uint64_t address, void* destination, size_t count) override;

private:
    uint64_t m_limit;
};

struct AcpiSleepType {
    uint8_t TypeA { 0 }; // SLP_TYPa
    uint8_t TypeB { 0 }; // SLP_TYPb
};

// What the FADT gives; 0 stands for a field that is absent.
struct FadtInfo {
    uint16_t Pm1aControlPort { 0 };
    uint16_t Pm1bControlPort { 0 };
    // Writing AcpiEnable to this port hands power management from the
    // firmware to the system; 0 on machines that are always in ACPI mode.
    uint16_t SmiCommandPort { 0 };
    uint8_t AcpiEnable { 0 };
    uint8_t CenturyRegister { 0 };
    uint32_t Dsdt { 0 };
    uint64_t ExtendedDsdt { 0 }; // X_DSDT, preferred when it holds a valid table
};

class AcpiTables {
public:
    // Finds the RSDP and walks the XSDT (when there is a valid one) or else
    // the RSDT to the FADT.
    static ErrorOr<AcpiTables> Load(PhysicalMemory& memory);
    // The address of the first valid RSDP: the EBDA's first KiB, then the
    // BIOS area, on 16-byte boundaries.
    static ErrorOr<uint64_t> FindRsdp(PhysicalMemory& memory);
    // The FADT's century register for the clock; 0 when there is no valid
    // FADT or it names none.
    static uint8_t FindCenturyRegister(PhysicalMemory& memory);
    // The sleep types of the \_S5 package in an AML byte stream.
    static ErrorOr<AcpiSleepType> FindS5(const uint8_t* aml, size_t length);

    const FadtInfo& Fadt() const { return m_fadt; }
    // Loads the DSDT and reads its \_S5 package.
    ErrorOr<AcpiSleepType> ReadS5() const;

private:
    AcpiTables(PhysicalMemory& memory, const FadtInfo& fadt)
        : m_memory(&memory)
        , m_fadt(fadt)
    {
    }

    PhysicalMemory* m_memory;
    FadtInfo m_fadt;
};

// Power control for the kernel: ACPI soft-off, with the power-off ports of
// the common emulators as a fallback; restarting is the boot code's.
class AcpiPowerControl : public PowerControl {
public:
    // reboot restarts the machine and does not return; sleepMs waits the
    // given milliseconds. Either may be null.
    AcpiPowerControl(PortIo& io, PhysicalMemory& memory, void (*reboot)(), void (*sleepMs)(uint32_t milliseconds));

    void Reboot() override;
    // Tries ACPI, then the emulator ports; returns when the machine is
    // still on.
    void Shutdown() override;

    // Enters S5 as the firmware's tables describe it. Fails when a table is
    // missing or damaged (nothing is then written) or when the machine is
    // still on after the write.
    ErrorOr<void> ShutdownThroughAcpi();
    // The power-off ports of QEMU (newer and older machine types), Bochs and
    // VirtualBox. Meaningless on real hardware, so only ever tried after
    // ACPI has failed.
    void ShutdownThroughEmulatorPorts();

    // The wait for the firmware to hand over to ACPI mode, in polls 10 ms
    // apart, and the wait for the power to go after the sleep write.
    static constexpr int AcpiEnablePollLimit = 300;
    static constexpr uint32_t PowerOffWaitMs = 250;

private:
    void Sleep(uint32_t milliseconds);
    void EnableAcpiMode(const FadtInfo& fadt);
    void WriteSleepType(uint16_t port, uint8_t sleepType);

    PortIo& m_io;
    PhysicalMemory& m_memory;
    void (*m_reboot)();
    void (*m_sleepMs)(uint32_t);
};
