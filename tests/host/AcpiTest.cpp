/*
 * Checks the ACPI driver against a machine built in memory. ImageMemory holds firmware tables laid
 * out and checksummed the way firmware lays them out. Chipset answers the PM1 and SMI ports and
 * logs each port write and each sleep into s_log. AcpiMachine's SetUp builds one working machine;
 * each test then breaks or replaces one table and compares either the log or the error message
 * with what the driver must do. A final table-driven test feeds FindS5 raw AML in each encoding of
 * the \_S5 package and in many truncated forms.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/drivers/Acpi.h"

namespace {

// Physical memory as a byte array: the first MiB with its BIOS areas and
// room above it for the tables a test builds. Reads past `Readable` fail.
class ImageMemory : public PhysicalMemory {
public:
    // Sized to reach past the first MiB, so a test can place tables at 0x100000 and above as well
    // as in the BIOS areas below.
    std::vector<uint8_t> Bytes = std::vector<uint8_t>(0x110000);
    size_t Readable { Bytes.size() };

    bool Read(uint64_t address, void* destination, size_t count) override
    {
        // Comparing count with Readable - address, instead of address + count with Readable,
        // cannot overflow for huge counts. A read that ends exactly at Readable succeeds, which
        // the revision 1 FADT test depends on.
        if (address > Readable || count > Readable - address)
            return false;
        std::memcpy(destination, Bytes.data() + address, count);
        return true;
    }

    // Ignores Readable, so tests can also place bytes that the driver is then not allowed to read.
    void Put(uint64_t address, const std::vector<uint8_t>& bytes)
    {
        std::memcpy(Bytes.data() + address, bytes.data(), bytes.size());
    }
    void Put16(uint64_t address, uint16_t value) { Put(address, { uint8_t(value), uint8_t(value >> 8) }); }
    void Put32(uint64_t address, uint32_t value) { Put(address, Le(value, 4)); }
    void Put64(uint64_t address, uint64_t value) { Put(address, Le(value, 8)); }

    // The low width bytes of value, least significant first; for example, Le(0x1234, 4) gives 34
    // 12 00 00.
    static std::vector<uint8_t> Le(uint64_t value, int width)
    {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < width; ++i)
            bytes.push_back(uint8_t(value >> (8 * i)));
        return bytes;
    }

    // Makes the bytes [address, address + length) sum to zero through the
    // byte at checksumOffset.
    void FixChecksum(uint64_t address, size_t length, size_t checksumOffset)
    {
        // The checksum byte is cleared first so its old value does not take part in the sum. If
        // the other bytes add up to 0x37, it becomes 0xC9, and the whole range sums to 0x100,
        // which is zero in a byte.
        Bytes[address + checksumOffset] = 0;
        uint8_t sum = 0;
        for (size_t i = 0; i < length; ++i)
            sum = uint8_t(sum + Bytes[address + i]);
        Bytes[address + checksumOffset] = uint8_t(-sum);
    }

    void PutTable(uint64_t address, const char* signature, const std::vector<uint8_t>& body)
    {
        // The 36-byte ACPI header has the signature at 0, the total length (header included) at 4,
        // revision 2 at 8, the checksum at 9 and the OEM ID at 10.
        std::vector<uint8_t> header(36, 0);
        std::memcpy(header.data(), signature, 4);
        auto length = Le(36 + body.size(), 4);
        std::copy(length.begin(), length.end(), header.begin() + 4);
        header[8] = 2;
        std::memcpy(header.data() + 10, "TARROW", 6);
        Put(address, header);
        Put(address + 36, body);
        FixChecksum(address, 36 + body.size(), 9);
    }

    void PutRsdp(uint64_t address, uint8_t revision, uint32_t rsdt, uint64_t xsdt = 0)
    {
        // Revisions below 2 get the 20-byte form; revision 2 and above get the 36-byte form with
        // length, XSDT address and extended checksum.
        std::vector<uint8_t> rsdp(revision >= 2 ? 36 : 20, 0);
        std::memcpy(rsdp.data(), "RSD PTR ", 8);
        std::memcpy(rsdp.data() + 9, "TARROW", 6);
        rsdp[15] = revision;
        Put(address, rsdp);
        Put32(address + 16, rsdt);
        if (revision >= 2) {
            Put32(address + 20, 36);
            Put64(address + 24, xsdt);
        }
        // The first checksum covers bytes 0 to 19 and must be set before the extended one at 32,
        // which covers all 36 bytes including byte 8. Byte 32 lies outside the first range, so the
        // second fix leaves the first sum intact.
        FixChecksum(address, 20, 8);
        if (revision >= 2)
            FixChecksum(address, 36, 32);
    }

    void PutRoot(uint64_t address, const char* signature, const std::vector<uint64_t>& entries)
    {
        // XSDT entries are 64-bit addresses and RSDT entries 32-bit, so in an RSDT an entry above
        // 4 GiB keeps only its low four bytes.
        int width = std::strcmp(signature, "XSDT") == 0 ? 8 : 4;
        std::vector<uint8_t> body;
        for (uint64_t entry : entries) {
            auto bytes = Le(entry, width);
            body.insert(body.end(), bytes.begin(), bytes.end());
        }
        PutTable(address, signature, body);
    }
};

// FADT values a test can change. The defaults describe the QEMU-like machine: PM1a control at
// 0x604, SMI command port 0xB2 taking 0xF1 to enable ACPI, CMOS century register 0x32, and a full
// 244-byte table.
struct FadtFields {
    uint32_t Dsdt { 0 };
    uint64_t ExtendedDsdt { 0 };
    uint32_t Pm1a { 0x604 };
    uint32_t Pm1b { 0 };
    uint32_t SmiCommand { 0xB2 };
    uint8_t AcpiEnable { 0xF1 };
    uint8_t Century { 0x32 };
    size_t Length { 244 };
};

std::vector<uint8_t> FadtBody(const FadtFields& fields)
{
    // Fields are written at whole-table offsets, header included, into at least 244 bytes so that
    // each one fits. The buffer is then cut to Length and its first 36 bytes dropped, since
    // PutTable writes the header. Length 116 keeps the century byte at 108 but loses X_DSDT at
    // 140; length 60 ends before PM1a at 64.
    std::vector<uint8_t> table(std::max<size_t>(fields.Length, 244), 0);
    auto put = [&](size_t offset, uint64_t value, int width) {
        for (int i = 0; i < width; ++i)
            table[offset + i] = uint8_t(value >> (8 * i));
    };
    put(40, fields.Dsdt, 4);
    put(48, fields.SmiCommand, 4);
    put(52, fields.AcpiEnable, 1);
    put(64, fields.Pm1a, 4);
    put(68, fields.Pm1b, 4);
    // PM1_CNT_LEN: each PM1 control block is two bytes wide.
    put(89, 2, 1);
    put(108, fields.Century, 1);
    put(140, fields.ExtendedDsdt, 8);
    table.resize(fields.Length);
    return std::vector<uint8_t>(table.begin() + 36, table.end());
}

// AML for Name(_S5, Package(count) { elements }), with a PkgLength of
// lengthBytes bytes.
std::vector<uint8_t> S5Name(const std::vector<uint8_t>& elements, uint8_t count = 4, int lengthBytes = 1, bool rooted = false)
{
    std::vector<uint8_t> aml { 0x08 };
    if (rooted)
        aml.push_back('\\');
    aml.insert(aml.end(), { '_', 'S', '5', '_', 0x12 });
    // PkgLength counts its own bytes, the NumElements byte and the elements, but not the
    // PackageOp. For example, { 0x0A, 5, 0x0A, 5, 0, 0 } in the one-byte form gives 1 + 1 + 6 = 8.
    size_t length = size_t(lengthBytes) + 1 + elements.size();
    if (lengthBytes == 1) {
        aml.push_back(uint8_t(length));
    } else {
        // In the longer forms the lead byte holds the number of following bytes in bits 7:6 and
        // the low four bits of the length; each following byte carries the next eight bits. Two
        // bytes with a length of 7 give 0x47, then 0x00.
        aml.push_back(uint8_t((lengthBytes - 1) << 6 | (length & 0x0F)));
        for (int i = 1; i < lengthBytes; ++i)
            aml.push_back(uint8_t(length >> (4 + 8 * (i - 1))));
    }
    aml.push_back(count);
    aml.insert(aml.end(), elements.begin(), elements.end());
    return aml;
}

// Other AML around the package: a scope with a method that mentions _S5_
// without naming it (StoreOp) and a name whose value is "_S5_" text.
std::vector<uint8_t> Surrounded(const std::vector<uint8_t>& s5)
{
    // ScopeOp, then _S5_ following StoreOp (0x70) rather than NameOp, so a scanner that matched
    // the four characters alone would pick the wrong bytes. The Name(_S4_) package appended after
    // the real one must not be read as part of it.
    std::vector<uint8_t> aml { 0x10, 0x0A, '\\', '_', 'S', 'B', '_', 0x70, '_', 'S', '5', '_', 0x60, 0xFF };
    aml.insert(aml.end(), s5.begin(), s5.end());
    aml.insert(aml.end(), { 0x08, '_', 'S', '4', '_', 0x12, 0x06, 0x04, 0x01, 0x01, 0x00, 0x00 });
    return aml;
}

// The port side of the chipset: PM1 control registers that keep what is
// written, an SMI command port that switches SCI_EN on (unless the
// firmware never answers), and a log of every write and wait.
std::vector<std::string> s_log;

void RecordingSleep(uint32_t milliseconds)
{
    s_log.push_back("sleep " + std::to_string(milliseconds));
}

// Counts calls of the reboot function handed to AcpiPowerControl; SetUp resets it because some
// tests run SetUp again.
int s_reboots = 0;
void RecordingReboot()
{
    ++s_reboots;
}

// Lowercase hex without a prefix: a 16-bit write of 0x3401 to port 0x604 is logged as "out16 604
// 3401", the form the tests compare against.
std::string Hex(const char* what, unsigned port, unsigned value)
{
    char line[48];
    std::snprintf(line, sizeof(line), "%s %x %x", what, port, value);
    return line;
}

class Chipset : public PortIo {
public:
    // One 16-bit register per possible port, indexed by port number; a port never written reads as
    // zero.
    uint16_t Pm1Value[0x10000] {};
    bool FirmwareAnswers { true };
    uint16_t Pm1aPort { 0x604 };

    uint8_t In8(uint16_t) override { return 0; }
    uint16_t In16(uint16_t port) override { return Pm1Value[port]; }
    uint32_t In32(uint16_t) override { return 0; }
    void Out8(uint16_t port, uint8_t value) override
    {
        s_log.push_back(Hex("out8", port, value));
        // The SMI handshake: writing the default ACPI_ENABLE value to the default SMI port sets
        // SCI_EN (bit 0) at Pm1aPort. Pm1aPort stays 0x604 even in tests that move PM1a, so those
        // tests set SCI_EN themselves.
        if (port == 0xB2 && value == 0xF1 && FirmwareAnswers)
            Pm1Value[Pm1aPort] |= 1;
    }
    void Out16(uint16_t port, uint16_t value) override
    {
        s_log.push_back(Hex("out16", port, value));
        Pm1Value[port] = value;
    }
    void Out32(uint16_t port, uint32_t value) override { s_log.push_back(Hex("out32", port, value)); }
};

// All tables lie above the first MiB inside ImageMemory. BiosRsdp is 16-byte aligned in the
// 0xE0000 BIOS area, and Ebda is just below 640 KiB.
constexpr uint64_t Rsdt = 0x100000;
constexpr uint64_t Xsdt = 0x100100;
constexpr uint64_t Fadt = 0x101000;
constexpr uint64_t Dsdt = 0x102000;
constexpr uint64_t OtherFadt = 0x103000;
constexpr uint64_t OtherDsdt = 0x104000;
constexpr uint64_t BiosRsdp = 0xE1230;
constexpr uint64_t Ebda = 0x9FC00;

// A QEMU-like machine: RSDP v1 in the BIOS area, RSDT, FADT and a DSDT
// whose \_S5 is Package { 5, 5, 0, 0 }. ACPI mode is already on.
class AcpiMachine : public testing::Test {
protected:
    // Tests that run several cases call this again, so every piece of shared state, s_log and
    // s_reboots included, is reset here rather than left to construction.
    void SetUp() override
    {
        s_log.clear();
        s_reboots = 0;
        std::fill(memory.Bytes.begin(), memory.Bytes.end(), 0);
        memory.Readable = memory.Bytes.size();
        std::fill(std::begin(chipset.Pm1Value), std::end(chipset.Pm1Value), 0);
        chipset.FirmwareAnswers = true;
        memory.PutRsdp(BiosRsdp, 0, Rsdt);
        memory.PutRoot(Rsdt, "RSDT", { Fadt });
        FadtFields fields;
        fields.Dsdt = Dsdt;
        memory.PutTable(Fadt, "FACP", FadtBody(fields));
        memory.PutTable(Dsdt, "DSDT", Surrounded(S5Name({ 0x0A, 0x05, 0x0A, 0x05, 0x00, 0x00 })));
        // SCI_EN is already set in PM1a, so the driver finds ACPI mode on and writes nothing to
        // the SMI port.
        chipset.Pm1Value[0x604] = 0x0001;
    }

    ErrorOr<void> ShutDown() { return power.ShutdownThroughAcpi(); }

    ImageMemory memory;
    Chipset chipset;
    // Reboot and sleep go to the recording functions, so no test really waits and every wait shows
    // up in s_log.
    AcpiPowerControl power { chipset, memory, RecordingReboot, RecordingSleep };
};

TEST_F(AcpiMachine, WritesTheS5SleepTypeWithSleepEnableToPm1a)
{
    auto result = ShutDown();
    ASSERT_TRUE(result.IsError());
    EXPECT_EQ(std::string(result.GetError().Message().Characters()), "The machine did not switch off.");
    // SLP_TYP 5 << 10 | SLP_EN, with SCI_EN kept.
    EXPECT_EQ(s_log, (std::vector<std::string> { "out16 604 3401", "sleep 250" }));
}

TEST_F(AcpiMachine, FindsTheRootPointerInTheEbdaFirst)
{
    // The BIOS data area word at 0x40E holds the EBDA's segment, hence the shift by four bits. The
    // RSDP placed 0x20 into the EBDA must win over the one still in the BIOS area; the shutdown
    // write landing on 0x1004 shows that its RSDT and FADT were the ones used.
    memory.Put16(0x40E, uint16_t(Ebda >> 4));
    memory.PutRsdp(Ebda + 0x20, 0, 0x105000);
    memory.PutRoot(0x105000, "RSDT", { OtherFadt });
    FadtFields fields;
    fields.Dsdt = Dsdt;
    fields.Pm1a = 0x1004;
    memory.PutTable(OtherFadt, "FACP", FadtBody(fields));
    chipset.Pm1Value[0x1004] = 0x0001;

    auto rsdp = AcpiTables::FindRsdp(memory);
    ASSERT_FALSE(rsdp.IsError());
    EXPECT_EQ(rsdp.Value(), Ebda + 0x20);
    (void)ShutDown();
    EXPECT_EQ(s_log.front(), "out16 1004 3401");
}

TEST_F(AcpiMachine, SkipsRootPointerCandidatesWithBadChecksums)
{
    // A copy placed before BiosRsdp, with its checksum byte spoiled, must be passed over in favour
    // of the valid pointer that follows.
    memory.PutRsdp(0xE0000, 0, OtherFadt);
    memory.Bytes[0xE0000 + 8] ^= 0x55;
    auto rsdp = AcpiTables::FindRsdp(memory);
    ASSERT_FALSE(rsdp.IsError());
    EXPECT_EQ(rsdp.Value(), BiosRsdp);
}

TEST_F(AcpiMachine, PrefersTheXsdtOfARevision2RootPointer)
{
    memory.PutRsdp(BiosRsdp, 2, Rsdt, Xsdt);
    // The XSDT's first entry lies above 4 GiB and is passed over.
    memory.PutRoot(Xsdt, "XSDT", { 0x100000000ull + Fadt, OtherFadt });
    FadtFields fields;
    fields.Dsdt = Dsdt;
    fields.Pm1a = 0xB004;
    memory.PutTable(OtherFadt, "FACP", FadtBody(fields));
    chipset.Pm1Value[0xB004] = 0x0001;

    (void)ShutDown();
    // Only the second entry's FADT names port 0xB004, so a write there proves that the XSDT was
    // read and its first entry skipped.
    EXPECT_EQ(s_log.front(), "out16 b004 3401");
}

TEST_F(AcpiMachine, FallsBackToTheRsdtWhenTheXsdtIsDamaged)
{
    memory.PutRsdp(BiosRsdp, 2, Rsdt, Xsdt);
    memory.PutRoot(Xsdt, "XSDT", { OtherFadt });
    // The flipped byte, the XSDT's first entry, breaks its checksum, so the RSDT from SetUp, whose
    // FADT uses 0x604, must be used instead.
    memory.Bytes[Xsdt + 36] ^= 0x01;
    (void)ShutDown();
    EXPECT_EQ(s_log.front(), "out16 604 3401");
}

TEST_F(AcpiMachine, PrefersAValidXDsdtOverTheDsdt)
{
    // This DSDT's \_S5 gives sleep type 7, and 7 << 10 | SLP_EN (0x2000) | SCI_EN gives 0x3c01.
    memory.PutTable(OtherDsdt, "DSDT", S5Name({ 0x0A, 0x07, 0x0A, 0x07 }, 2));
    FadtFields fields;
    fields.Dsdt = Dsdt;
    fields.ExtendedDsdt = OtherDsdt;
    memory.PutTable(Fadt, "FACP", FadtBody(fields));
    (void)ShutDown();
    EXPECT_EQ(s_log.front(), "out16 604 3c01");

    s_log.clear();
    memory.Bytes[OtherDsdt + 40] ^= 0x01; // X_DSDT's table damaged: DSDT it is
    (void)ShutDown();
    EXPECT_EQ(s_log.front(), "out16 604 3401");
}

TEST_F(AcpiMachine, WritesBothPm1BlocksWithTheirOwnSleepTypes)
{
    FadtFields fields;
    fields.Dsdt = Dsdt;
    fields.Pm1b = 0x608;
    memory.PutTable(Fadt, "FACP", FadtBody(fields));
    // TypeA is 6 (BytePrefix) and TypeB is 1 (OneOp). PM1a gets 6 << 10 | 0x2000 | 1 = 0x3801 with
    // its SCI_EN kept; PM1b reads zero and gets 1 << 10 | 0x2000 = 0x2400. Each block keeps its
    // own bits and takes its own type.
    memory.PutTable(Dsdt, "DSDT", S5Name({ 0x0A, 0x06, 0x01 }, 2));
    (void)ShutDown();
    EXPECT_EQ(s_log, (std::vector<std::string> { "out16 604 3801", "out16 608 2400", "sleep 250" }));
}

TEST_F(AcpiMachine, HandsOverToAcpiModeBeforeTheSleepWrite)
{
    // With SCI_EN clear the driver must first write ACPI_ENABLE to the SMI port. The chipset
    // answers at once, so no poll sleep appears in the log.
    chipset.Pm1Value[0x604] = 0;
    (void)ShutDown();
    EXPECT_EQ(s_log, (std::vector<std::string> { "out8 b2 f1", "out16 604 3401", "sleep 250" }));
}

TEST_F(AcpiMachine, FirmwareThatNeverHandsOverIsWaitedForBoundedly)
{
    chipset.Pm1Value[0x604] = 0;
    chipset.FirmwareAnswers = false;
    (void)ShutDown();
    // One SMI write, one 10 ms sleep per poll up to AcpiEnablePollLimit, then the sleep write and
    // the final 250 ms wait. The write is 0x3400 because SCI_EN never came on.
    ASSERT_EQ(s_log.size(), 1u + AcpiPowerControl::AcpiEnablePollLimit + 2);
    EXPECT_EQ(s_log.front(), "out8 b2 f1");
    EXPECT_EQ(s_log[1], "sleep 10");
    EXPECT_EQ(s_log[s_log.size() - 2], "out16 604 3400");
}

TEST_F(AcpiMachine, ReadsARevision1FadtEndingAtTheEndOfReadableMemory)
{
    FadtFields fields;
    fields.Dsdt = Dsdt;
    fields.Length = 116;
    fields.Century = 0x48;
    // Placed so the 116-byte table ends exactly at Readable. The driver must read only the
    // revision 1 length, not the 244 bytes of a later FADT, and still find the century byte at 108
    // and the DSDT through the 32-bit field.
    uint64_t fadt = 0x10F000;
    memory.PutTable(fadt, "FACP", FadtBody(fields));
    memory.PutRoot(Rsdt, "RSDT", { fadt });
    memory.Readable = fadt + 116;
    EXPECT_EQ(AcpiTables::FindCenturyRegister(memory), 0x48);
    (void)ShutDown();
    EXPECT_EQ(s_log.front(), "out16 604 3401");
}

TEST_F(AcpiMachine, GivesTheClockTheFadtCenturyRegister)
{
    EXPECT_EQ(AcpiTables::FindCenturyRegister(memory), 0x32);

    FadtFields fields;
    fields.Dsdt = Dsdt;
    fields.Length = 100; // ends before the century field
    memory.PutTable(Fadt, "FACP", FadtBody(fields));
    // A table that ends before the century byte, like a memory with no root pointer at all, yields
    // 0 rather than an error.
    EXPECT_EQ(AcpiTables::FindCenturyRegister(memory), 0);

    ImageMemory empty;
    EXPECT_EQ(AcpiTables::FindCenturyRegister(empty), 0);
}

struct Breakage {
    const char* name;
    void (*apply)(ImageMemory&);
    const char* message;
};

TEST_F(AcpiMachine, RefusesMissingAndDamagedTablesWithoutWriting)
{
    // Each case starts from a freshly built machine, breaks exactly one thing, and must be refused
    // with its own message before any port write or sleep, so s_log stays empty.
    const Breakage cases[] = {
        { "RSDP checksum", [](ImageMemory& m) { m.Bytes[BiosRsdp + 16] ^= 0x01; }, "No ACPI root pointer found." },
        { "RSDP v2 extended checksum", [](ImageMemory& m) {
              m.PutRsdp(BiosRsdp, 2, Rsdt, 0);
              // Byte 33 lies past the first 20 bytes, so only the extended checksum notices the
              // change.
              m.Bytes[BiosRsdp + 33] ^= 0x01;
          },
            "No ACPI root pointer found." },
        { "no RSDP", [](ImageMemory& m) { m.Bytes[BiosRsdp] = 0; }, "No ACPI root pointer found." },
        { "RSDT checksum", [](ImageMemory& m) { m.Bytes[Rsdt + 20] ^= 0x01; }, "The ACPI table RSDT is damaged (checksum)." },
        { "RSDT signature", [](ImageMemory& m) { m.Bytes[Rsdt] = 'X'; }, "The ACPI table RSDT is missing." },
        { "FADT checksum", [](ImageMemory& m) { m.Bytes[Fadt + 64] ^= 0x01; }, "The ACPI table FACP is damaged (checksum)." },
        { "no FADT", [](ImageMemory& m) { m.PutRoot(Rsdt, "RSDT", { Dsdt }); }, "The ACPI table FACP is missing." },
        { "FADT too short for the PM1 blocks", [](ImageMemory& m) {
              FadtFields fields;
              fields.Dsdt = Dsdt;
              fields.Length = 60;
              m.PutTable(Fadt, "FACP", FadtBody(fields));
          },
            "The ACPI table FACP is too short." },
        { "FADT without PM1a", [](ImageMemory& m) {
              FadtFields fields;
              fields.Dsdt = Dsdt;
              fields.Pm1a = 0;
              m.PutTable(Fadt, "FACP", FadtBody(fields));
          },
            "The ACPI table FACP names no PM1a control block." },
        { "DSDT checksum", [](ImageMemory& m) { m.Bytes[Dsdt + 40] ^= 0x01; }, "The ACPI table DSDT is damaged (checksum)." },
        { "table shorter than its header", [](ImageMemory& m) {
              // The length drops to 20 and the checksum is redone over those 20 bytes, so the
              // short length, not the checksum, is what gets refused.
              m.Put32(Rsdt + 4, 20);
              m.FixChecksum(Rsdt, 20, 9);
          },
            "The ACPI table RSDT is shorter than its header." },
        { "table longer than readable memory", [](ImageMemory& m) {
              // One byte more than ImageMemory holds from the DSDT onward, so the table's end lies
              // just past the readable bytes.
              m.Put32(Dsdt + 4, uint32_t(m.Bytes.size() - Dsdt + 1));
          },
            "The ACPI table DSDT runs past the readable memory." },
        { "absurd table length", [](ImageMemory& m) { m.Put32(Dsdt + 4, 0xFFFFFFF0); }, "The ACPI table DSDT is too long." },
        { "DSDT without _S5", [](ImageMemory& m) {
              m.PutTable(Dsdt, "DSDT", { 0x08, '_', 'S', '4', '_', 0x12, 0x06, 0x04, 0x01, 0x01, 0x00, 0x00 });
          },
            "The DSDT has no \\_S5 package." },
        { "truncated _S5 package", [](ImageMemory& m) {
              auto aml = S5Name({ 0x0A, 0x05, 0x0A, 0x05, 0x00, 0x00 });
              // Dropping the last three bytes leaves the PkgLength, still 8, pointing past the end
              // of the table.
              aml.erase(aml.end() - 3, aml.end());
              m.PutTable(Dsdt, "DSDT", aml);
          },
            "The \\_S5 package is truncated." },
    };
    for (auto& c : cases) {
        SetUp();
        c.apply(memory);
        auto result = ShutDown();
        ASSERT_TRUE(result.IsError()) << c.name;
        EXPECT_EQ(std::string(result.GetError().Message().Characters()), c.message) << c.name;
        EXPECT_TRUE(s_log.empty()) << c.name;
    }
}

TEST_F(AcpiMachine, FallsBackToTheEmulatorPortsWhenTheMachineStaysOn)
{
    // Shutdown, unlike ShutdownThroughAcpi, carries on when the ACPI write leaves the machine on:
    // it writes fixed values to three fixed ports and waits again.
    power.Shutdown();
    EXPECT_EQ(s_log, (std::vector<std::string> {
                         "out16 604 3401", "sleep 250",
                         "out16 604 2000", "out16 b004 2000", "out16 4004 3400", "sleep 250" }));

    SetUp();
    // Byte 9 is the FADT checksum itself. With the table refused, no ACPI write happens and the
    // fixed ports are tried at once.
    memory.Bytes[Fadt + 9] ^= 0x01;
    power.Shutdown();
    EXPECT_EQ(s_log, (std::vector<std::string> { "out16 604 2000", "out16 b004 2000", "out16 4004 3400", "sleep 250" }));
}

TEST_F(AcpiMachine, RebootGoesToTheGivenFunction)
{
    power.Reboot();
    EXPECT_EQ(s_reboots, 1);
    EXPECT_TRUE(s_log.empty());
}

struct S5Case {
    const char* name;
    std::vector<uint8_t> aml;
    int typeA; // -1: an error is expected
    int typeB;
};

TEST(AcpiS5, ReadsTheSleepTypesInTheirEncodings)
{
    // A two-byte PkgLength around TypeA 3 and TypeB 4, both in BytePrefix form.
    std::vector<uint8_t> longPackage = S5Name({ 0x0A, 0x03, 0x0A, 0x04 }, 2, 2);
    // MethodOp (0x14) instead of NameOp: _S5_ defined as a control method is not a package FindS5
    // can read.
    std::vector<uint8_t> methodOnly { 0x14, 0x08, '_', 'S', '5', '_', 0x00, 0xA4, 0x00 };
    // ZeroOp and OneOp stand for 0 and 1, and a bare byte stands for itself. WordPrefix (0x0B) and
    // DWordPrefix (0x0C) give the constant that follows, and a one-element package gives TypeB
    // equal to TypeA. The error cases end a field early or put a PkgLength past the data; for
    // example, 0xC6 announces three more length bytes where only one remains.
    const S5Case cases[] = {
        { "BytePrefix", S5Name({ 0x0A, 0x05, 0x0A, 0x05, 0x00, 0x00 }), 5, 5 },
        { "ZeroOp and OneOp", S5Name({ 0x00, 0x01 }, 2), 0, 1 },
        { "bare bytes", S5Name({ 0x07, 0x02 }, 2), 7, 2 },
        { "WordPrefix", S5Name({ 0x0B, 0x05, 0x00, 0x0C, 0x06, 0x00, 0x00, 0x00 }, 2), 5, 6 },
        { "rooted name", S5Name({ 0x0A, 0x02, 0x0A, 0x03 }, 2, 1, true), 2, 3 },
        { "two-byte PkgLength", longPackage, 3, 4 },
        { "four-byte PkgLength", S5Name({ 0x01, 0x00 }, 2, 4), 1, 0 },
        { "one element", S5Name({ 0x0A, 0x05 }, 1), 5, 5 },
        { "in the middle of other AML", Surrounded(S5Name({ 0x0A, 0x01, 0x0A, 0x02 }, 2)), 1, 2 },
        { "QEMU's form", { 0x08, 0x5F, 0x53, 0x35, 0x5F, 0x12, 0x06, 0x04, 0x00, 0x00, 0x00, 0x00 }, 0, 0 },
        { "no _S5", Surrounded({}), -1, 0 },
        { "_S5 as a method", methodOnly, -1, 0 },
        { "no package after the name", { 0x08, '_', 'S', '5', '_', 0x0A, 0x05 }, -1, 0 },
        { "name at the very end", { 0x08, '_', 'S', '5', '_' }, -1, 0 },
        { "PkgLength past the end", { 0x08, '_', 'S', '5', '_', 0x12, 0x0A, 0x02, 0x0A, 0x05 }, -1, 0 },
        { "PkgLength bytes cut off", { 0x08, '_', 'S', '5', '_', 0x12, 0xC6, 0x01 }, -1, 0 },
        { "BytePrefix cut off", { 0x08, '_', 'S', '5', '_', 0x12, 0x04, 0x02, 0x0A, 0x05, 0x0A }, -1, 0 },
        { "second element missing", S5Name({ 0x0A, 0x05 }, 2), -1, 0 },
        { "empty package", S5Name({}, 0), -1, 0 },
        { "a string where the type belongs", S5Name({ 0x0D, 'x', 0x00, 0x01 }, 2), -1, 0 },
    };
    for (auto& c : cases) {
        auto result = AcpiTables::FindS5(c.aml.data(), c.aml.size());
        // For the error cases only the failure is checked, not its message.
        if (c.typeA < 0) {
            EXPECT_TRUE(result.IsError()) << c.name;
            continue;
        }
        ASSERT_FALSE(result.IsError()) << c.name << ": " << result.GetError().Message().Characters();
        EXPECT_EQ(result.Value().TypeA, c.typeA) << c.name;
        EXPECT_EQ(result.Value().TypeB, c.typeB) << c.name;
    }
}

}
