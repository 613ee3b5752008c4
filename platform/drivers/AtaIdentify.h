#pragma once
// What an ATA disk tells of itself in its answer to IDENTIFY DEVICE: 256
// words, the same whether the disk sits on an IDE channel or an AHCI port.
#include "../../lib/Types.h"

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
