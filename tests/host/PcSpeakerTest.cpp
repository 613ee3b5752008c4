/*
 * Checks PcSpeaker by logging, as text, each port access and sleep it makes into one shared log,
 * then comparing whole sequences. The fixture clears the log before each test; tests outside it
 * clear the log themselves. It covers Tone's port sequence, rests, zero lengths and a missing
 * sleep function, and how DivisorFor turns a frequency into a timer divisor.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/drivers/PcSpeaker.h"

namespace {

// Every port access and wait, in order, as text: "out8 43 b6", "in8 61",
// "sleep 200".
std::vector<std::string> s_log;

void Record(const char* format, unsigned a, unsigned b = 0)
{
    char line[48];
    std::snprintf(line, sizeof(line), format, a, b);
    s_log.push_back(line);
}

void RecordingSleep(uint32_t milliseconds)
{
    Record("sleep %u", milliseconds);
}

class RecordingPorts : public PortIo {
public:
    // Out8 stores writes to port 0x61, so Tone's second read sees its first write and the test can
    // tell whether bits 4 and 5 survive.
    uint8_t SpeakerControl { 0x30 }; // other bits of port 0x61 that must stay

    uint8_t In8(uint16_t port) override
    {
        Record("in8 %x", port);
        return port == 0x61 ? SpeakerControl : 0;
    }
    void Out8(uint16_t port, uint8_t value) override
    {
        Record("out8 %x %x", port, value);
        if (port == 0x61)
            SpeakerControl = value;
    }
    // Wider accesses fail the test: the speaker should touch byte ports only.
    uint16_t In16(uint16_t) override { ADD_FAILURE(); return 0; }
    uint32_t In32(uint16_t) override { ADD_FAILURE(); return 0; }
    void Out16(uint16_t, uint16_t) override { ADD_FAILURE(); }
    void Out32(uint16_t, uint32_t) override { ADD_FAILURE(); }
};

class PcSpeakerTest : public testing::Test {
protected:
    void SetUp() override { s_log.clear(); }
    RecordingPorts ports;
    PcSpeaker speaker { ports, RecordingSleep };
};

TEST_F(PcSpeakerTest, BeepProgramsChannel2AndGatesTheSpeakerForItsLength)
{
    speaker.Tone(800, 200);
    const std::vector<std::string> expected = {
        "out8 43 b6",
        "out8 42 d3", // 1193182 / 800 = 1491 = 0x05D3
        "out8 42 5",
        "in8 61",
        "out8 61 33",
        "sleep 200",
        "in8 61",
        "out8 61 30",
    };
    EXPECT_EQ(s_log, expected);
    // Tone ORs the two low bits into 0x61 (0x30 becomes 0x33) and afterwards clears only those,
    // which gives back 0x30.
    EXPECT_EQ(ports.SpeakerControl, 0x30);
}

TEST_F(PcSpeakerTest, ARestOnlyWaits)
{
    speaker.Tone(0, 50);
    EXPECT_EQ(s_log, std::vector<std::string> { "sleep 50" });
}

TEST_F(PcSpeakerTest, AToneOfNoLengthTouchesNothing)
{
    speaker.Tone(800, 0);
    EXPECT_TRUE(s_log.empty());
}

TEST(PcSpeaker, WithoutATimerStaysSilent)
{
    s_log.clear();
    RecordingPorts ports;
    PcSpeaker speaker(ports, nullptr);
    speaker.Tone(800, 200);
    EXPECT_TRUE(s_log.empty());
}

TEST(PcSpeaker, DivisorsClampToWhatTheTimerCanCount)
{
    struct Case {
        uint32_t frequency;
        uint16_t divisor;
    };
    // Divisions truncate: 1193182 / 440 is 2711.8 and gives 2711. At 18 Hz the quotient 66287
    // needs more than 16 bits and clamps to 65535; above 1193182 Hz it would be 0 and clamps to 1.
    const Case cases[] = {
        { 800, 1491 },
        { 1000, 1193 },
        { 440, 2711 },
        { 19, 62799 },
        { 18, 65535 }, // 66287 does not fit
        { 1, 65535 },
        { 1193182, 1 },
        { 5000000, 1 },
    };
    for (auto& c : cases)
        EXPECT_EQ(PcSpeaker::DivisorFor(c.frequency), c.divisor) << c.frequency;
}

}
