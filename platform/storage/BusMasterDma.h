#pragma once
// The bus-master DMA engine of a PCI IDE controller (class 01:01), one per
// channel: BAR4 holds the I/O base, the primary channel's registers at +0,
// the secondary's at +8. The engine follows a physical region descriptor
// (PRD) table: entries of a 32-bit address, a byte count (0 meaning 64 KiB)
// and an end-of-table bit. No region may cross a 64 KiB boundary, and the
// table itself is 4-byte aligned and within one 64 KiB page.
//
// A buffer that the memory can hand to the hardware as it is (contiguous,
// below 4 GiB, even address) is described directly; any other goes through
// a bounce buffer of the engine's own.
#include "../../lib/Error.h"
#include "../drivers/DmaMemory.h"
#include "../drivers/PortIo.h"

class BusMasterDma {
public:
    static constexpr uint16_t CommandRegister = 0;
    static constexpr uint16_t StatusRegister = 2;
    static constexpr uint16_t TableRegister = 4;

    static constexpr uint8_t CommandStart = 0x01;
    static constexpr uint8_t CommandToMemory = 0x08; // the device is read
    static constexpr uint8_t StatusActive = 0x01;
    static constexpr uint8_t StatusError = 0x02;
    static constexpr uint8_t StatusInterrupt = 0x04;

    static constexpr uint32_t TableEntries = 32;
    static constexpr uint32_t BounceBytes = 128 * 1024;

    BusMasterDma(PortIo& ports, DmaMemory& memory, uint16_t base);
    ~BusMasterDma();
    BusMasterDma(const BusMasterDma&) = delete;
    BusMasterDma& operator=(const BusMasterDma&) = delete;

    // Allocates the table and the bounce buffer; false when memory is short.
    bool Initialize();

    // The most bytes one transfer of `buffer` may move: any amount the table
    // can describe when the buffer goes directly, the bounce buffer's size
    // when it does not.
    size_t Capacity(const uint8_t* buffer, size_t bytes);

    // Describes `bytes` (even, at most Capacity) at `buffer` in the table,
    // loads the table's address and direction and clears the status. For a
    // write the data is copied into the bounce buffer first when needed.
    ErrorOr<void> Prepare(uint8_t* buffer, size_t bytes, bool toMemory);
    void Start();
    uint8_t Status();
    // Stops the engine and clears its error and interrupt bits.
    void Stop();
    // After a read: copies the bounce buffer to the caller's buffer when
    // it was used.
    void Finish();

private:
    struct [[gnu::packed]] Region {
        uint32_t Address;
        uint16_t ByteCount;
        uint16_t Flags;
    };
    static constexpr uint16_t EndOfTable = 0x8000;

    bool Describe(uint32_t physical, size_t bytes);

    PortIo& m_ports;
    DmaMemory& m_memory;
    uint16_t m_base;
    Region* m_table { nullptr };
    uint32_t m_tableAddress { 0 };
    uint8_t* m_bounce { nullptr };
    uint32_t m_bounceAddress { 0 };
    uint8_t m_direction { 0 };
    uint8_t* m_target { nullptr }; // where a bounced read goes; null when direct
    size_t m_bytes { 0 };
};
