#include <gtest/gtest.h>
#include <map>
#include <vector>

#include "platform/console/TextScreen.h"
#include "platform/drivers/VgaDisplay.h"

namespace {

// The VGA registers the driver touches: the attribute controller (index and
// data alternate on 0x3C0, reset by reading 0x3DA) and the CRT controller
// (index 0x3D4, data 0x3D5).
class FakeVga : public PortIo {
public:
    std::map<uint8_t, uint8_t> Attribute { { 0x10, 0x0C } }; // blinking on, as the BIOS leaves it
    std::map<uint8_t, uint8_t> Crtc { { 0x0A, 0x20 }, { 0x0B, 0x00 } }; // cursor off
    int CrtcWrites { 0 };

    uint8_t In8(uint16_t port) override
    {
        if (port == 0x3DA)
            m_attributeIndexNext = true;
        if (port == 0x3C1)
            return Attribute[m_attributeIndex];
        if (port == 0x3D5)
            return Crtc[m_crtcIndex];
        return 0;
    }
    void Out8(uint16_t port, uint8_t value) override
    {
        if (port == 0x3C0) {
            if (m_attributeIndexNext)
                m_attributeIndex = value & 0x1F;
            else
                Attribute[m_attributeIndex] = value;
            m_attributeIndexNext = !m_attributeIndexNext;
        } else if (port == 0x3D4) {
            m_crtcIndex = value;
        } else if (port == 0x3D5) {
            Crtc[m_crtcIndex] = value;
            ++CrtcWrites;
        }
    }
    uint16_t In16(uint16_t) override { return 0; }
    uint32_t In32(uint16_t) override { return 0; }
    void Out16(uint16_t, uint16_t) override { }
    void Out32(uint16_t, uint32_t) override { }

    int CursorPosition() { return Crtc[0x0E] << 8 | Crtc[0x0F]; }

private:
    bool m_attributeIndexNext { false };
    uint8_t m_attributeIndex { 0 };
    uint8_t m_crtcIndex { 0 };
};

class VgaDisplayTest : public ::testing::Test {
protected:
    FakeVga vga;
    std::vector<uint16_t> buffer = std::vector<uint16_t>(80 * 25, 0xFFFF);
    VgaDisplay display { buffer.data(), vga };
    TextScreen screen;
};

TEST_F(VgaDisplayTest, InitializeStopsBlinkingAndShowsTheCursor)
{
    display.Initialize();

    EXPECT_EQ(vga.Attribute[0x10], 0x04); // only the blink bit cleared
    EXPECT_EQ(vga.Crtc[0x0A] & 0x20, 0);  // cursor on
    EXPECT_EQ(vga.Crtc[0x0A] & 0x1F, 14);
    EXPECT_EQ(vga.Crtc[0x0B] & 0x1F, 15);
}

TEST_F(VgaDisplayTest, PresentCopiesCellsAndMovesTheCursor)
{
    screen.SetForeground(14);
    screen.SetBackground(9); // shows as 1, never blinking
    screen.Write("Hi\nthere");

    display.Present(screen);

    EXPECT_EQ(buffer[0], 0x1E00 | 'H');
    EXPECT_EQ(buffer[1], 0x1E00 | 'i');
    EXPECT_EQ(buffer[80], 0x1E00 | 't');
    EXPECT_EQ(buffer[2], 0x0F00 | ' '); // untouched cells in the first colours
    EXPECT_EQ(vga.CursorPosition(), 80 + 5);

    int writes = vga.CrtcWrites;
    display.Present(screen);
    EXPECT_EQ(vga.CrtcWrites, writes); // the cursor did not move
}

}
