/*
 * Every register access writes the encoded address to AddressPort and then moves data through
 * DataPort, so each Read32 or Write32 is a two-step pair that must not be interleaved with another
 * access. The 16-bit accessors and Enable are built on that pair, and Enumerate finds functions by
 * calling Probe at each address.
 */
#include "Pci.h"

namespace {

constexpr uint32_t EnableBit = 0x80000000u;
constexpr uint8_t HeaderMultiFunction = 0x80;

uint32_t ConfigAddress(PciAddress address, uint8_t offset)
{
    // The offset is rounded down to a dword; bus 0, device 31, function 3, offset 0x10 encodes as
    // 0x8000FB10.
    return EnableBit | uint32_t(address.Bus) << 16 | uint32_t(address.Device & 0x1F) << 11
        | uint32_t(address.Function & 0x07) << 8 | (offset & 0xFC);
}

}

uint32_t PciBus::Read32(PciAddress address, uint8_t offset)
{
    m_ports.Out32(AddressPort, ConfigAddress(address, offset));
    return m_ports.In32(DataPort);
}

void PciBus::Write32(PciAddress address, uint8_t offset, uint32_t value)
{
    m_ports.Out32(AddressPort, ConfigAddress(address, offset));
    m_ports.Out32(DataPort, value);
}

uint16_t PciBus::Read16(PciAddress address, uint8_t offset)
{
    // Offsets 2 and 6 within a dword select its upper half, a shift of 16.
    return uint16_t(Read32(address, offset) >> ((offset & 2) * 8));
}

// A 16-bit write through the 32-bit window keeps the other half as read.
// The status register beside the command register clears the bits written
// as 1, so the command register is written with its status half zero.
void PciBus::Write16(PciAddress address, uint8_t offset, uint16_t value)
{
    uint32_t old = Read32(address, offset);
    uint32_t shift = (offset & 2) * 8;
    uint32_t keep = (offset & 0xFC) == CommandRegister ? 0 : (old & ~(0xFFFFu << shift));
    Write32(address, offset, keep | uint32_t(value) << shift);
}

void PciBus::Enable(PciAddress address, uint16_t commandBits)
{
    uint16_t command = Read16(address, CommandRegister);
    // Writes only when a requested bit is missing, so a function already enabled is left
    // untouched.
    if ((command & commandBits) != commandBits)
        Write16(address, CommandRegister, command | commandBits);
}

Optional<PciFunction> PciBus::Probe(PciAddress address)
{
    uint32_t ids = Read32(address, 0x00);
    // Vendor 0 is rejected as well as the floating 0xFFFF.
    if ((ids & 0xFFFF) == 0xFFFF || (ids & 0xFFFF) == 0)
        return {};
    uint32_t classes = Read32(address, 0x08);
    PciFunction function;
    function.Address = address;
    function.VendorId = uint16_t(ids);
    function.DeviceId = uint16_t(ids >> 16);
    function.ClassCode = uint8_t(classes >> 24);
    function.Subclass = uint8_t(classes >> 16);
    function.ProgrammingInterface = uint8_t(classes >> 8);
    function.HeaderType = uint8_t(Read32(address, 0x0C) >> 16) & 0x7F;
    return function;
}

Vector<PciFunction> PciBus::Enumerate()
{
    Vector<PciFunction> functions;
    // bus is 32-bit so the loop can reach 256; an 8-bit counter would wrap and never end.
    for (uint32_t bus = 0; bus < 256; ++bus) {
        for (uint8_t device = 0; device < 32; ++device) {
            PciAddress first { uint8_t(bus), device, 0 };
            auto found = Probe(first);
            if (!found)
                continue;
            functions.Append(found.Value());
            // Bit 7 of the header type byte (bits 16 to 23 at offset 0x0C) marks a multi-function
            // device; without it functions 1 to 7 are not probed.
            bool multiFunction = (uint8_t(Read32(first, 0x0C) >> 16) & HeaderMultiFunction) != 0;
            if (!multiFunction)
                continue;
            for (uint8_t function = 1; function < 8; ++function) {
                auto more = Probe({ uint8_t(bus), device, function });
                if (more)
                    functions.Append(more.Value());
            }
        }
    }
    return functions;
}
