#pragma once
// PCI configuration space through the legacy mechanism: the address of a
// register (bus, device, function, offset) goes to port 0xCF8 with bit 31
// set, its 32-bit value comes and goes through port 0xCFC. A function that
// is not there reads vendor 0xFFFF.
//
// Enumeration tries every device number of every bus (0 to 255, a bounded
// 8192 probes) and the functions 1 to 7 only of multi-function devices.
#include "../../lib/Optional.h"
#include "../../lib/Vector.h"
#include "PortIo.h"

struct PciAddress {
    uint8_t Bus { 0 };
    uint8_t Device { 0 };
    uint8_t Function { 0 };
};

struct PciFunction {
    PciAddress Address;
    uint16_t VendorId { 0 };
    uint16_t DeviceId { 0 };
    uint8_t ClassCode { 0 };
    uint8_t Subclass { 0 };
    uint8_t ProgrammingInterface { 0 };
    uint8_t HeaderType { 0 }; // without the multi-function bit
};

namespace PciClass {
constexpr uint8_t MassStorage = 0x01;
constexpr uint8_t IdeSubclass = 0x01;
constexpr uint8_t SataSubclass = 0x06;
constexpr uint8_t AhciInterface = 0x01;
}

class PciBus {
public:
    static constexpr uint16_t AddressPort = 0xCF8;
    static constexpr uint16_t DataPort = 0xCFC;

    static constexpr uint8_t CommandRegister = 0x04;
    static constexpr uint16_t CommandIoSpace = 1 << 0;
    static constexpr uint16_t CommandMemorySpace = 1 << 1;
    static constexpr uint16_t CommandBusMaster = 1 << 2;

    explicit PciBus(PortIo& ports)
        : m_ports(ports)
    {
    }

    uint32_t Read32(PciAddress address, uint8_t offset);
    void Write32(PciAddress address, uint8_t offset, uint32_t value);
    uint16_t Read16(PciAddress address, uint8_t offset);
    void Write16(PciAddress address, uint8_t offset, uint16_t value);

    // Base address register 0 to 5 of a type 0 header, as stored.
    uint32_t Bar(PciAddress address, int index) { return Read32(address, uint8_t(0x10 + index * 4)); }
    // Sets bits of the command register (I/O, memory, bus master).
    void Enable(PciAddress address, uint16_t commandBits);

    // Every function present, in bus, device, function order.
    Vector<PciFunction> Enumerate();

private:
    Optional<PciFunction> Probe(PciAddress address);

    PortIo& m_ports;
};
