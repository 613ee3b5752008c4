/*
 * Runs PcReset's Restart against fake ports that record writes and never reset the machine. It
 * checks that the keyboard controller command comes first, then the two chipset values, and only
 * after them one call of the last-resort function. LastResort reads the recording through s_ports,
 * so each pass must point it at its own ports first.
 */
#include <gtest/gtest.h>
#include <utility>
#include <vector>

#include "platform/drivers/PcReset.h"

namespace {

// Records port writes; the machine never resets, so every way is tried.
class RecordingPorts : public PortIo {
public:
    std::vector<std::pair<uint16_t, uint8_t>> Writes;
    uint8_t KeyboardStatus { 0 };

    uint8_t In8(uint16_t port) override { return port == 0x64 ? KeyboardStatus : 0xFF; }
    void Out8(uint16_t port, uint8_t value) override { Writes.emplace_back(port, value); }
    uint16_t In16(uint16_t) override { return 0xFFFF; }
    uint32_t In32(uint16_t) override { return 0xFFFFFFFF; }
    void Out16(uint16_t, uint16_t) override { }
    void Out32(uint16_t, uint32_t) override { }
};

size_t s_lastResortCalls = 0;
// Taken inside LastResort, so it shows how many port writes came before the last resort ran.
size_t s_writesBeforeLastResort = 0;
RecordingPorts* s_ports = nullptr;

void LastResort()
{
    ++s_lastResortCalls;
    s_writesBeforeLastResort = s_ports->Writes.size();
}

TEST(PcResetTest, TriesKeyboardControllerThenChipsetThenLastResort)
{
    // A controller that never takes a byte must not keep the restart waiting.
    for (uint8_t keyboardStatus : { uint8_t(0x00), uint8_t(0x02) }) {
        SCOPED_TRACE(int(keyboardStatus));
        RecordingPorts ports;
        ports.KeyboardStatus = keyboardStatus;
        s_ports = &ports;
        s_lastResortCalls = 0;

        PcReset(ports, LastResort).Restart();

        using Write = std::pair<uint16_t, uint8_t>;
        std::vector<Write> expected { { 0x64, 0xFE }, { 0xCF9, 0x02 }, { 0xCF9, 0x06 } };
        EXPECT_EQ(ports.Writes, expected);
        EXPECT_EQ(s_lastResortCalls, 1u);
        // Equal to the full count: the last resort ran after all three writes, not between them.
        EXPECT_EQ(s_writesBeforeLastResort, expected.size());
    }
}

}
