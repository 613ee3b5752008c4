/*
 * Turns the 256-word answer to IDENTIFY DEVICE into an AtaIdentity: it rejects a non-ATA or
 * non-LBA device, then reads the LBA48 and DMA flags, the block size for multiple-sector commands
 * and the sector count.
 */
#include "Ata.h"

AtaIdentity ParseAtaIdentify(const uint16_t* words)
{
    using namespace AtaIdentifyWord;
    AtaIdentity identity;
    // A disk without LBA is too old to serve.
    if ((words[GeneralConfiguration] & ConfigurationNotAta) || !(words[Capabilities] & CapabilityLba)) {
        identity.Problem = "not an ATA disk with LBA";
        return identity;
    }
    identity.Lba48 = words[CommandSets] & CommandSetLba48;
    identity.Dma = words[Capabilities] & CapabilityDma;
    // The largest power of two up to the disk's maximum block.
    if (uint8_t most = uint8_t(words[MultipleSectors]); most > 1) {
        identity.MultipleSectors = 1;
        // Rounds down to a power of two: a low byte of 24 gives 16, and 0 or 1 leaves 0.
        while (identity.MultipleSectors * 2 <= most)
            identity.MultipleSectors *= 2;
    }
    if (identity.Lba48) {
        // Word Lba48Sectors + 3 is shifted in first, so it ends up in the top 16 bits.
        for (int i = 3; i >= 0; --i)
            identity.SectorCount = (identity.SectorCount << 16) | words[Lba48Sectors + i];
    }
    // A zero 48-bit count, or a disk without LBA48, falls back to the two-word 28-bit count.
    if (identity.SectorCount == 0)
        identity.SectorCount = uint32_t(words[Lba28Sectors]) | uint32_t(words[Lba28Sectors + 1]) << 16;
    if (identity.SectorCount == 0)
        identity.Problem = "the disk reports no sectors";
    return identity;
}
