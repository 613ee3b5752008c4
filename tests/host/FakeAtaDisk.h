#pragma once
// What the IDE, bus-master DMA and AHCI fakes share about an ATA disk: the
// words it answers IDENTIFY DEVICE with, and the task-file registers of an
// IDE channel as the driver writes them. The fakes themselves stay apart:
// each models a different path (PIO and ATAPI on both channels, one disk's
// DMA engine, an AHCI port's command list).
#include "platform/storage/Ata.h"
#include <algorithm>
#include <cstdint>
#include <vector>

struct FakeIdentity {
    uint64_t SectorCount { 0 };
    bool Lba48 { false };
    bool Dma { false };
    uint8_t MaxMultiple { 0 }; // the largest READ/WRITE MULTIPLE block; 0: none
    bool Lba { true };
};

// The IDENTIFY DEVICE words of such a disk; the LBA28 count stops at the
// largest 28-bit address, as on a real disk.
inline std::vector<uint16_t> IdentifyWords(const FakeIdentity& disk)
{
    using namespace AtaIdentifyWord;
    std::vector<uint16_t> words(Count);
    words[MultipleSectors] = uint16_t(0x8000 | disk.MaxMultiple);
    words[Capabilities] = uint16_t((disk.Lba ? CapabilityLba : 0) | (disk.Dma ? CapabilityDma : 0));
    uint32_t lba28 = uint32_t(std::min<uint64_t>(disk.SectorCount, 0x0FFFFFFF));
    words[Lba28Sectors] = uint16_t(lba28);
    words[Lba28Sectors + 1] = uint16_t(lba28 >> 16);
    if (disk.Lba48) {
        words[CommandSets] = CommandSetLba48;
        for (int i = 0; i < 4; ++i)
            words[Lba48Sectors + i] = uint16_t(disk.SectorCount >> (16 * i));
    }
    return words;
}

inline std::vector<uint8_t> IdentifyBytes(const FakeIdentity& disk)
{
    std::vector<uint8_t> bytes;
    for (uint16_t word : IdentifyWords(disk)) {
        bytes.push_back(uint8_t(word));
        bytes.push_back(uint8_t(word >> 8));
    }
    return bytes;
}

// The registers from the command base (1 to 6). An LBA48 command writes the
// sector count and the address registers twice, high bytes first, so each
// keeps its previous value too.
class FakeTaskFile {
public:
    static constexpr uint16_t SectorCount = 2, LbaLow = 3, LbaMid = 4, LbaHigh = 5, Device = 6;

    void Write(uint16_t offset, uint8_t value)
    {
        m_registers[offset][1] = m_registers[offset][0];
        m_registers[offset][0] = value;
    }
    uint8_t Current(uint16_t offset) const { return m_registers[offset][0]; }
    // The position the device register selects: 0 master, 1 slave.
    int Slave() const { return (m_registers[Device][0] >> 4) & 1; }

    uint64_t Lba(bool lba48) const
    {
        uint64_t low = m_registers[LbaLow][0] | uint64_t(m_registers[LbaMid][0]) << 8 | uint64_t(m_registers[LbaHigh][0]) << 16;
        if (!lba48)
            return low | uint64_t(m_registers[Device][0] & 0x0F) << 24;
        return low | uint64_t(m_registers[LbaLow][1]) << 24 | uint64_t(m_registers[LbaMid][1]) << 32 | uint64_t(m_registers[LbaHigh][1]) << 40;
    }

    // The sector count, where 0 stands for 256 (65536 with LBA48).
    uint32_t Count(bool lba48) const
    {
        uint32_t count = m_registers[SectorCount][0] | (lba48 ? uint32_t(m_registers[SectorCount][1]) << 8 : 0);
        return count ? count : (lba48 ? 65536 : 256);
    }

private:
    uint8_t m_registers[8][2] {}; // current and previous value
};
