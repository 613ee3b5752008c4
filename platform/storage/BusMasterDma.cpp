/*
 * Runs one channel's bus-master DMA engine for one transfer at a time. Initialize allocates the
 * PRD table and a bounce buffer once. Then, for each transfer, Prepare fills the table and loads
 * the registers, Start sets the engine running, the caller polls Status, Stop halts the engine,
 * and after a read Finish copies bounced data back. Prepare decides between the caller's buffer
 * and the bounce buffer, and m_target and m_bytes carry that choice over to Finish.
 */
#include "BusMasterDma.h"

namespace {

// No region may cross a multiple of this; the bounce buffer is also aligned to it.
constexpr uint64_t RegionLimit = 0x10000;
// Each Region is 8 bytes, so the 32-entry table is 256 bytes.
constexpr size_t TableBytes = BusMasterDma::TableEntries * 8;

}

BusMasterDma::BusMasterDma(PortIo& ports, DmaMemory& memory, uint16_t base)
    : m_ports(ports)
    , m_memory(memory)
    , m_base(base)
{
}

BusMasterDma::~BusMasterDma()
{
    m_memory.Free(m_table);
    m_memory.Free(m_bounce);
}

bool BusMasterDma::Initialize()
{
    // A second call keeps the buffers already held.
    if (m_table)
        return true;
    // Aligned to their own sizes, neither crosses a 64 KiB boundary.
    auto* table = static_cast<Region*>(m_memory.Allocate(TableBytes, TableBytes));
    auto* bounce = static_cast<uint8_t*>(m_memory.Allocate(BounceBytes, RegionLimit));
    auto tableAddress = table ? m_memory.PhysicalAddress(table, TableBytes) : Optional<uint32_t>();
    auto bounceAddress = bounce ? m_memory.PhysicalAddress(bounce, BounceBytes) : Optional<uint32_t>();
    // Both are released together, so the engine holds either both buffers or neither.
    if (!tableAddress || !bounceAddress) {
        m_memory.Free(table);
        m_memory.Free(bounce);
        return false;
    }
    m_table = table;
    m_tableAddress = tableAddress.Value();
    m_bounce = bounce;
    m_bounceAddress = bounceAddress.Value();
    return true;
}

// Cuts [physical, physical + bytes) at every 64 KiB boundary; false when
// the table has too few entries for the spans.
bool BusMasterDma::Describe(uint32_t physical, size_t bytes)
{
    uint64_t address = physical;
    uint64_t end = address + bytes;
    uint32_t index = 0;
    while (address < end) {
        if (index == TableEntries)
            return false;
        // Ends the span at the next 64 KiB boundary or at the end. Example: 0x1F000 to 0x32000
        // gives spans ending at 0x20000, 0x30000 and 0x32000, which is three entries.
        uint64_t spanEnd = Min((address & ~(RegionLimit - 1)) + RegionLimit, end);
        m_table[index].Address = uint32_t(address);
        m_table[index].ByteCount = uint16_t(spanEnd - address); // 64 KiB wraps to 0, as it should
        m_table[index].Flags = 0;
        address = spanEnd;
        ++index;
    }
    // A zero-byte range produces no entry to mark as last.
    if (index == 0)
        return false;
    m_table[index - 1].Flags = EndOfTable;
    return true;
}

size_t BusMasterDma::Capacity(const uint8_t* buffer, size_t bytes)
{
    // 31 × 64 KiB: a buffer this long that starts partway into a page crosses 31 boundaries, so it
    // still fits in 32 entries.
    size_t direct = (TableEntries - 1) * RegionLimit;
    // An odd address cannot go in the table, so such a buffer is limited to the bounce size.
    if (!(uintptr_t(buffer) & 1) && m_memory.PhysicalAddress(buffer, Min(bytes, direct)))
        return direct;
    return BounceBytes;
}

ErrorOr<void> BusMasterDma::Prepare(uint8_t* buffer, size_t bytes, bool toMemory)
{
    if (!m_table)
        return Error::WithMessage("The DMA engine has no memory.");
    // Zero, odd or oversized counts are refused before any register is touched.
    if (bytes == 0 || (bytes & 1) || bytes > Capacity(buffer, bytes))
        return Error::WithMessage("The DMA engine cannot move " + String::NumberUnsigned(bytes) + " bytes at once.");
    m_target = nullptr;
    auto physical = (uintptr_t(buffer) & 1) ? Optional<uint32_t>() : m_memory.PhysicalAddress(buffer, bytes);
    // The direct path fails when the memory gives no single physical address for the buffer, or
    // when its spans overflow the table. The 128 KiB bounce buffer, aligned to 64 KiB, then needs
    // only two entries.
    if (!physical || !Describe(physical.Value(), bytes)) {
        if (bytes > BounceBytes || !Describe(m_bounceAddress, bytes))
            return Error::WithMessage("The DMA engine cannot reach the buffer.");
        // A read is copied back in Finish, once the device has filled the bounce buffer.
        if (toMemory)
            m_target = buffer;
        else
            Lib::CopyBytes(m_bounce, buffer, bytes);
    }
    m_bytes = bytes;
    m_direction = toMemory ? CommandToMemory : 0;
    // The table and any bounced data must be in memory before the engine is pointed at them.
    DmaBarrier();
    m_ports.Out8(m_base + CommandRegister, m_direction);
    m_ports.Out32(m_base + TableRegister, m_tableAddress);
    uint8_t status = m_ports.In8(m_base + StatusRegister);
    // Keeps bits 0x60 as read and writes ones to the error and interrupt bits, which clears them
    // for the new transfer.
    m_ports.Out8(m_base + StatusRegister, uint8_t((status & 0x60) | StatusError | StatusInterrupt));
    return {};
}

void BusMasterDma::Start()
{
    DmaBarrier();
    m_ports.Out8(m_base + CommandRegister, uint8_t(m_direction | CommandStart));
}

uint8_t BusMasterDma::Status()
{
    return m_ports.In8(m_base + StatusRegister);
}

void BusMasterDma::Stop()
{
    // Writing the direction without CommandStart halts the engine.
    m_ports.Out8(m_base + CommandRegister, m_direction);
    uint8_t status = m_ports.In8(m_base + StatusRegister);
    m_ports.Out8(m_base + StatusRegister, uint8_t((status & 0x60) | StatusError | StatusInterrupt));
    DmaBarrier();
}

void BusMasterDma::Finish()
{
    // The barrier orders the device's writes before the bounce buffer is read.
    DmaBarrier();
    if (m_target) {
        Lib::CopyBytes(m_target, m_bounce, m_bytes);
        m_target = nullptr;
    }
}
