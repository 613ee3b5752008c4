#pragma once
// What the IDE and AHCI drivers both say to an ATA device and read from
// it: the command codes, the status bits, and the answer to IDENTIFY
// DEVICE (256 words).
// Over AHCI the same task file travels in a register FIS.
#include "../../lib/Types.h"

// The EXT forms take 48-bit addresses and counts.
namespace AtaCommand {

constexpr uint8_t ReadSectors = 0x20;
constexpr uint8_t ReadSectorsExt = 0x24;
constexpr uint8_t WriteSectors = 0x30;
constexpr uint8_t WriteSectorsExt = 0x34;
constexpr uint8_t ReadMultiple = 0xC4;
constexpr uint8_t ReadMultipleExt = 0x29;
constexpr uint8_t WriteMultiple = 0xC5;
constexpr uint8_t WriteMultipleExt = 0x39;
constexpr uint8_t SetMultipleMode = 0xC6;
constexpr uint8_t ReadDma = 0xC8;
constexpr uint8_t ReadDmaExt = 0x25;
constexpr uint8_t WriteDma = 0xCA;
constexpr uint8_t WriteDmaExt = 0x35;
constexpr uint8_t Packet = 0xA0;
constexpr uint8_t IdentifyPacket = 0xA1;
constexpr uint8_t FlushCache = 0xE7;
constexpr uint8_t FlushCacheExt = 0xEA;
constexpr uint8_t Identify = 0xEC;

}

// The status register (over AHCI, the low byte of a port's task file), and
// the bit of the error register that says the command was refused.
namespace AtaStatus {

constexpr uint8_t Error = 0x01;
constexpr uint8_t DataRequest = 0x08;
constexpr uint8_t DeviceFault = 0x20;
constexpr uint8_t Busy = 0x80;

}

constexpr uint8_t AtaErrorAbort = 0x04;

// In the device register: the address is a logical block number (with
// LBA28, bits 24-27 of it go in the register's low nibble).
constexpr uint8_t AtaDeviceLba = 0x40;

namespace AtaIdentifyWord {

constexpr size_t Count = 256;

// The words read, by number.
constexpr size_t GeneralConfiguration = 0;
constexpr size_t MultipleSectors = 47;
constexpr size_t Capabilities = 49;
constexpr size_t Lba28Sectors = 60; // two words, low first
constexpr size_t CommandSets = 83;
constexpr size_t Lba48Sectors = 100; // four words, low first

constexpr uint16_t ConfigurationNotAta = 1 << 15;
constexpr uint16_t CapabilityDma = 1 << 8;
constexpr uint16_t CapabilityLba = 1 << 9;
constexpr uint16_t CommandSetLba48 = 1 << 10;

}

struct AtaIdentity {
    bool Lba48 { false };
    bool Dma { false }; // the disk answers READ/WRITE DMA
    // The most sectors READ/WRITE MULTIPLE may move per data request, a
    // power of two; 0 when the disk has no such commands.
    uint8_t MultipleSectors { 0 };
    uint64_t SectorCount { 0 };
    // Set when the device cannot be served as a disk, saying why.
    const char* Problem { nullptr };
};

// Reads the answer to IDENTIFY DEVICE. A device that is not ATA, or an ATA
// disk without LBA or without sectors, comes back with a Problem.
AtaIdentity ParseAtaIdentify(const uint16_t* words);
