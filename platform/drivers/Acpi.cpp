/*
 * Finds the ACPI root pointer in low memory, loads the XSDT or RSDT, finds the FADT in it and
 * keeps its ports and DSDT addresses in FadtInfo. Every read goes through PhysicalMemory; each
 * table is copied into a ByteBuffer and its signature, length and checksum are checked before it
 * is used. AcpiTables::ReadS5 loads the DSDT and scans its AML for the \_S5 package that gives the
 * sleep type for power-off. AcpiPowerControl::Shutdown loads the tables, switches the firmware
 * into ACPI mode if needed, writes the sleep type with SLP_EN into the PM1 control blocks and
 * waits; when any of that fails it writes to the fixed emulator ports instead.
 */
#include "Acpi.h"
#include "../../lib/ByteBuffer.h"
#include "../../lib/Endian.h"
#include "../../lib/Optional.h"

namespace {

// Every system table starts with this header; its length is at offset 4, and the checksum covers
// the whole table.
constexpr size_t HeaderLength = 36;
constexpr size_t RsdpV1Length = 20;
// Revision 2 and later extend the pointer to 36 bytes, with its own length at offset 20 and the
// XSDT address at offset 24.
constexpr size_t RsdpV2Length = 36;
// No firmware table comes near this; a larger length is a damaged header.
constexpr uint32_t MaxTableLength = 4 * 1024 * 1024;
constexpr uint64_t FourGiB = 0x100000000ull;

// This BIOS data area word holds the EBDA segment; shifting it left by 4 gives its address, so
// 0x9FC0 becomes 0x9FC00.
constexpr uint64_t EbdaSegmentPointer = 0x40E;
constexpr size_t EbdaSearchLength = 1024;
// The pointer may also lie anywhere in 0xE0000..0xFFFFF.
constexpr uint64_t BiosAreaStart = 0xE0000;
constexpr size_t BiosAreaLength = 0x20000;

// FADT field offsets.
constexpr size_t FadtDsdt = 40;
constexpr size_t FadtSmiCommand = 48;
constexpr size_t FadtAcpiEnable = 52;
constexpr size_t FadtPm1aControl = 64;
constexpr size_t FadtPm1bControl = 68;
constexpr size_t FadtCentury = 108;
constexpr size_t FadtExtendedDsdt = 140;
constexpr size_t FadtExtendedPm1aControl = 172; // generic address structures
constexpr size_t FadtExtendedPm1bControl = 184;
// Address space byte of a generic address structure; only I/O-space blocks can be reached with
// port writes.
constexpr uint8_t SystemIoSpace = 1;

// PM1 control register bits: SCI_EN at bit 0, SLP_TYP at bits 10..12, SLP_EN at bit 13.
constexpr uint16_t SciEnable = 1 << 0;
constexpr uint16_t SleepTypeMask = 7 << 10;
constexpr uint16_t SleepEnable = 1 << 13;

// AML opcodes.
constexpr uint8_t ZeroOp = 0x00;
constexpr uint8_t OneOp = 0x01;
constexpr uint8_t NameOp = 0x08;
constexpr uint8_t BytePrefix = 0x0A;
constexpr uint8_t WordPrefix = 0x0B;
constexpr uint8_t DWordPrefix = 0x0C;
constexpr uint8_t PackageOp = 0x12;
constexpr uint8_t RootChar = '\\';

bool SumsToZero(const uint8_t* bytes, size_t length)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum = uint8_t(sum + bytes[i]);
    // The sum is taken modulo 256, so a valid table's bytes, checksum byte included, add up to 0.
    return sum == 0;
}

bool HasSignature(const uint8_t* bytes, StringView signature)
{
    return Lib::CompareBytes(bytes, signature.Characters(), signature.Length()) == 0;
}

// A whole table, its signature, length and checksum checked.
ErrorOr<ByteBuffer> LoadTable(PhysicalMemory& memory, uint64_t address, StringView signature)
{
    auto problem = [&](StringView what) {
        return Error::WithMessage(StringView("The ACPI table ") + signature + " " + what);
    };
    if (address == 0 || address >= FourGiB)
        return problem("is missing.");
    uint8_t header[HeaderLength];
    // Only the header is read first, so the length can be checked before allocating.
    if (!memory.Read(address, header, HeaderLength))
        return problem("cannot be read.");
    if (!HasSignature(header, signature))
        return problem("is missing.");
    uint32_t length = Endian::Le32(header + 4);
    if (length < HeaderLength)
        return problem("is shorter than its header.");
    if (length > MaxTableLength)
        return problem("is too long.");
    auto table = TRY(ByteBuffer::Create(length));
    // The second read copies the whole table, header included, since the checksum covers it all.
    if (!memory.Read(address, table.Data(), length))
        return problem("runs past the readable memory.");
    if (!SumsToZero(table.Data(), length))
        return problem("is damaged (checksum).");
    return table;
}

// 0 when the field lies past the table's end.
uint8_t Field8(const ByteBuffer& table, size_t offset)
{
    // Older, shorter FADTs simply lack later fields, so a field past the end reads as 0, meaning
    // absent.
    return offset + 1 <= table.Size() ? table[offset] : 0;
}

uint32_t Field32(const ByteBuffer& table, size_t offset)
{
    return offset + 4 <= table.Size() ? Endian::Le32(table.Data() + offset) : 0;
}

uint64_t Field64(const ByteBuffer& table, size_t offset)
{
    return offset + 8 <= table.Size() ? Endian::Le64(table.Data() + offset) : 0;
}

uint16_t AsPort(uint64_t value)
{
    // A value that cannot be an I/O port becomes 0, which callers treat as no port.
    return value <= 0xFFFF ? uint16_t(value) : 0;
}

// A PM1 control block port: the 32-bit field, or, when that is 0, the
// extended one if it is in I/O space.
uint16_t ControlPort(const ByteBuffer& fadt, size_t legacyOffset, size_t extendedOffset)
{
    if (uint32_t port = Field32(fadt, legacyOffset))
        return AsPort(port);
    // A generic address structure is 12 bytes: the address space at byte 0 and the 64-bit address
    // at byte 4.
    if (extendedOffset + 12 <= fadt.Size() && fadt[extendedOffset] == SystemIoSpace)
        return AsPort(Field64(fadt, extendedOffset + 4));
    return 0;
}

ErrorOr<FadtInfo> ParseFadt(const ByteBuffer& fadt)
{
    // The table must reach the end of the PM1b field (72 bytes); fields beyond it read as 0 when
    // missing.
    if (fadt.Size() < FadtPm1bControl + 4)
        return Error::WithMessage("The ACPI table FACP is too short.");
    FadtInfo info;
    info.Pm1aControlPort = ControlPort(fadt, FadtPm1aControl, FadtExtendedPm1aControl);
    info.Pm1bControlPort = ControlPort(fadt, FadtPm1bControl, FadtExtendedPm1bControl);
    info.SmiCommandPort = AsPort(Field32(fadt, FadtSmiCommand));
    info.AcpiEnable = Field8(fadt, FadtAcpiEnable);
    info.CenturyRegister = Field8(fadt, FadtCentury);
    info.Dsdt = Field32(fadt, FadtDsdt);
    info.ExtendedDsdt = Field64(fadt, FadtExtendedDsdt);
    return info;
}

// The first entry of a root table that leads to a valid FADT. Entries are
// 4 bytes (RSDT) or 8 bytes (XSDT); those above 4 GiB are out of reach.
ErrorOr<ByteBuffer> FindFadt(PhysicalMemory& memory, const ByteBuffer& root, size_t entrySize)
{
    Optional<Error> firstProblem;
    for (size_t offset = HeaderLength; offset + entrySize <= root.Size(); offset += entrySize) {
        uint64_t address = entrySize == 8 ? Endian::Le64(root.Data() + offset) : Endian::Le32(root.Data() + offset);
        uint8_t signature[4];
        if (address == 0 || address >= FourGiB || !memory.Read(address, signature, sizeof(signature)))
            continue;
        // Only the signature is read before loading, so other tables are never copied in full.
        if (!HasSignature(signature, "FACP"))
            continue;
        auto fadt = LoadTable(memory, address, "FACP");
        if (!fadt.IsError())
            return fadt.ReleaseValue();
        // The first failure is kept, so a damaged FACP reports its own problem instead of
        // "missing".
        if (!firstProblem.HasValue())
            firstProblem = fadt.ReleaseError();
    }
    if (firstProblem.HasValue())
        return firstProblem.Value();
    return Error::WithMessage("The ACPI table FACP is missing.");
}

bool IsValidRsdp(PhysicalMemory& memory, uint64_t address)
{
    uint8_t rsdp[RsdpV2Length];
    // The first 20 bytes carry the signature and the checksum that every revision has.
    if (!memory.Read(address, rsdp, RsdpV1Length) || !HasSignature(rsdp, "RSD PTR ") || !SumsToZero(rsdp, RsdpV1Length))
        return false;
    // Byte 15 is the revision; below 2 there is no extended part to check.
    if (rsdp[15] < 2)
        return true;
    if (!memory.Read(address, rsdp, RsdpV2Length))
        return false;
    uint32_t length = Endian::Le32(rsdp + 20);
    // The extended length must cover at least the 36-byte structure, and at most 1024 bytes are
    // read.
    if (length < RsdpV2Length || length > 1024)
        return false;
    auto whole = ByteBuffer::Create(length);
    if (whole.IsError() || !memory.Read(address, whole.Value().Data(), length))
        return false;
    return SumsToZero(whole.Value().Data(), length);
}

Optional<uint64_t> ScanForRsdp(PhysicalMemory& memory, uint64_t start, size_t length)
{
    // The pointer always starts on a 16-byte boundary.
    for (size_t offset = 0; offset + RsdpV1Length <= length; offset += 16) {
        if (IsValidRsdp(memory, start + offset))
            return start + offset;
    }
    return {};
}

ErrorOr<uint8_t> ReadPackageInteger(const uint8_t* aml, size_t end, size_t& position)
{
    auto truncated = Error::WithMessage("The \\_S5 package is truncated.");
    if (position >= end)
        return truncated;
    uint8_t op = aml[position++];
    size_t width;
    switch (op) {
    case ZeroOp:
    case OneOp:
        // ZeroOp and OneOp are the values 0 and 1 themselves.
        return op;
    case BytePrefix:
        width = 1;
        break;
    case WordPrefix:
        width = 2;
        break;
    case DWordPrefix:
        width = 4;
        break;
    default:
        // Some firmware writes the sleep type as a bare byte.
        if (op <= 7)
            return op;
        return Error::WithMessage("The \\_S5 package holds no sleep type.");
    }
    if (position + width > end)
        return truncated;
    // Only the low byte is kept, since a sleep type fits in 3 bits: WordPrefix, 0x05, 0x00 gives 5
    // and advances position by 2.
    uint8_t value = aml[position];
    position += width;
    return value;
}

// The package that follows "_S5_" at `position`: PackageOp, PkgLength,
// NumElements, then SLP_TYPa and SLP_TYPb.
ErrorOr<AcpiSleepType> ParseS5Package(const uint8_t* aml, size_t length, size_t position)
{
    auto truncated = Error::WithMessage("The \\_S5 package is truncated.");
    if (position >= length)
        return truncated;
    if (aml[position] != PackageOp)
        return Error::WithMessage("The \\_S5 object is no package.");
    // lengthStart marks the first PkgLength byte, which the package length counts from.
    size_t lengthStart = ++position;
    if (position >= length)
        return truncated;
    uint8_t lead = aml[position++];
    // The lead byte's top two bits give how many more length bytes follow, 0 to 3.
    size_t followingBytes = lead >> 6;
    if (position + followingBytes > length)
        return truncated;
    // With following bytes, the lead contributes only its low 4 bits; otherwise its low 6 bits are
    // the whole length.
    size_t packageLength = followingBytes ? (lead & 0x0F) : (lead & 0x3F);
    for (size_t i = 0; i < followingBytes; ++i)
        packageLength |= size_t(aml[position++]) << (4 + 8 * i);
    // The package length counts from its own first byte.
    size_t end = lengthStart + packageLength;
    if (end > length || position >= end)
        return truncated;
    uint8_t elementCount = aml[position++];
    if (elementCount == 0)
        return Error::WithMessage("The \\_S5 package is empty.");
    AcpiSleepType sleepType;
    sleepType.TypeA = TRY(ReadPackageInteger(aml, end, position));
    // A package with one element uses it for both PM1a and PM1b.
    sleepType.TypeB = elementCount >= 2 ? TRY(ReadPackageInteger(aml, end, position)) : sleepType.TypeA;
    return sleepType;
}

// X_DSDT when it holds a valid table, else DSDT.
ErrorOr<ByteBuffer> LoadDsdt(PhysicalMemory& memory, const FadtInfo& fadt)
{
    if (fadt.ExtendedDsdt) {
        auto dsdt = LoadTable(memory, fadt.ExtendedDsdt, "DSDT");
        // When X_DSDT fails and DSDT is 0, the X_DSDT error is returned, since there is nothing to
        // fall back to.
        if (!dsdt.IsError() || fadt.Dsdt == 0)
            return dsdt;
    }
    return LoadTable(memory, fadt.Dsdt, "DSDT");
}

}

bool IdentityMappedMemory::Read(uint64_t address, void* destination, size_t count)
{
    // Address 0 would be a null pointer; no table lives there.
    if (address == 0 || address > m_limit || count > m_limit - address)
        return false;
    // Volatile makes each byte a separate read from memory.
    auto* source = reinterpret_cast<const volatile uint8_t*>(uintptr_t(address));
    auto* bytes = static_cast<uint8_t*>(destination);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = source[i];
    return true;
}

ErrorOr<uint64_t> AcpiTables::FindRsdp(PhysicalMemory& memory)
{
    uint8_t segment[2];
    if (memory.Read(EbdaSegmentPointer, segment, sizeof(segment))) {
        uint64_t ebda = uint64_t(Endian::Le16(segment)) << 4;
        if (ebda) {
            if (auto found = ScanForRsdp(memory, ebda, EbdaSearchLength))
                return *found;
        }
    }
    // Without a usable EBDA, the BIOS area is searched.
    if (auto found = ScanForRsdp(memory, BiosAreaStart, BiosAreaLength))
        return *found;
    return Error::WithMessage("No ACPI root pointer found.");
}

ErrorOr<AcpiTables> AcpiTables::Load(PhysicalMemory& memory)
{
    uint64_t rsdpAddress = TRY(FindRsdp(memory));
    uint8_t rsdp[RsdpV2Length];
    if (!memory.Read(rsdpAddress, rsdp, RsdpV1Length))
        return Error::WithMessage("No ACPI root pointer found.");
    // The extended fields are used only from revision 2 on, and only when all 36 bytes can be
    // read.
    bool extended = rsdp[15] >= 2 && memory.Read(rsdpAddress, rsdp, RsdpV2Length);

    if (extended) {
        auto xsdt = LoadTable(memory, Endian::Le64(rsdp + 24), "XSDT");
        // Any failure on the XSDT path short of a found FADT falls back to the RSDT; a FADT found
        // there but too short ends the load with its error.
        if (!xsdt.IsError()) {
            auto fadt = FindFadt(memory, xsdt.Value(), 8);
            if (!fadt.IsError())
                return AcpiTables(memory, TRY(ParseFadt(fadt.Value())));
        }
    }
    // The RSDT address is the 32-bit field at offset 16.
    auto rsdt = TRY(LoadTable(memory, Endian::Le32(rsdp + 16), "RSDT"));
    auto fadt = TRY(FindFadt(memory, rsdt, 4));
    return AcpiTables(memory, TRY(ParseFadt(fadt)));
}

uint8_t AcpiTables::FindCenturyRegister(PhysicalMemory& memory)
{
    auto tables = Load(memory);
    // Any failure gives 0, meaning no century register.
    return tables.IsError() ? 0 : tables.Value().Fadt().CenturyRegister;
}

ErrorOr<AcpiSleepType> AcpiTables::FindS5(const uint8_t* aml, size_t length)
{
    Optional<Error> firstProblem;
    for (size_t i = 0; i + 4 <= length; ++i) {
        if (aml[i] != '_' || aml[i + 1] != 'S' || aml[i + 2] != '5' || aml[i + 3] != '_')
            continue;
        // Only a name definition counts: "_S5_" directly after NameOp, or after NameOp and the
        // root prefix.
        bool named = (i >= 1 && aml[i - 1] == NameOp) || (i >= 2 && aml[i - 1] == RootChar && aml[i - 2] == NameOp);
        if (!named)
            continue;
        auto sleepType = ParseS5Package(aml, length, i + 4);
        if (!sleepType.IsError())
            return sleepType.ReleaseValue();
        if (!firstProblem.HasValue())
            firstProblem = sleepType.ReleaseError();
    }
    if (firstProblem.HasValue())
        return firstProblem.Value();
    return Error::WithMessage("The DSDT has no \\_S5 package.");
}

ErrorOr<AcpiSleepType> AcpiTables::ReadS5() const
{
    auto dsdt = TRY(LoadDsdt(*m_memory, m_fadt));
    // AML starts after the 36-byte header; LoadTable has already ensured the table is at least
    // that long.
    return FindS5(dsdt.Data() + HeaderLength, dsdt.Size() - HeaderLength);
}

AcpiPowerControl::AcpiPowerControl(PortIo& io, PhysicalMemory& memory, void (*reboot)(), void (*sleepMs)(uint32_t milliseconds))
    : m_io(io)
    , m_memory(memory)
    , m_reboot(reboot)
    , m_sleepMs(sleepMs)
{
}

void AcpiPowerControl::Reboot()
{
    if (m_reboot)
        m_reboot();
}

void AcpiPowerControl::Sleep(uint32_t milliseconds)
{
    if (m_sleepMs)
        m_sleepMs(milliseconds);
}

void AcpiPowerControl::EnableAcpiMode(const FadtInfo& fadt)
{
    // SCI_EN already set means the firmware is in ACPI mode.
    if (m_io.In16(fadt.Pm1aControlPort) & SciEnable)
        return;
    // Without an SMI command port or an enable value, the switch cannot be requested, and the
    // sleep write follows anyway.
    if (!fadt.SmiCommandPort || !fadt.AcpiEnable)
        return;
    m_io.Out8(fadt.SmiCommandPort, fadt.AcpiEnable);
    // Polls up to AcpiEnablePollLimit times, 10 ms apart, for SCI_EN to come on.
    for (int poll = 0; poll < AcpiEnablePollLimit; ++poll) {
        if (m_io.In16(fadt.Pm1aControlPort) & SciEnable)
            return;
        Sleep(10);
    }
}

void AcpiPowerControl::WriteSleepType(uint16_t port, uint8_t sleepType)
{
    // The block's other bits, SCI_EN among them, stay as they are.
    uint16_t value = m_io.In16(port) & ~(SleepTypeMask | SleepEnable);
    // Sleep type 5 gives value | 0x1400 | 0x2000, so SLP_TYP and SLP_EN arrive in one write.
    m_io.Out16(port, uint16_t(value | (sleepType & 7) << 10 | SleepEnable));
}

ErrorOr<void> AcpiPowerControl::ShutdownThroughAcpi()
{
    auto tables = TRY(AcpiTables::Load(m_memory));
    const FadtInfo& fadt = tables.Fadt();
    if (!fadt.Pm1aControlPort)
        return Error::WithMessage("The ACPI table FACP names no PM1a control block.");
    auto sleepType = TRY(tables.ReadS5());

    // Firmware that does not hand over in time still gets the sleep write:
    // most chipsets act on SLP_EN in either mode.
    EnableAcpiMode(fadt);
    WriteSleepType(fadt.Pm1aControlPort, sleepType.TypeA);
    if (fadt.Pm1bControlPort)
        WriteSleepType(fadt.Pm1bControlPort, sleepType.TypeB);

    // Reaching the return means the machine stayed on through the wait.
    Sleep(PowerOffWaitMs);
    return Error::WithMessage("The machine did not switch off.");
}

void AcpiPowerControl::ShutdownThroughEmulatorPorts()
{
    m_io.Out16(0x604, 0x2000);
    m_io.Out16(0xB004, 0x2000);
    m_io.Out16(0x4004, 0x3400);
    // Returns after the wait, whether or not the machine switched off.
    Sleep(PowerOffWaitMs);
}

void AcpiPowerControl::Shutdown()
{
    // Any ACPI failure, including a machine that stayed on, leads to the emulator ports.
    if (ShutdownThroughAcpi().IsError())
        ShutdownThroughEmulatorPorts();
}
