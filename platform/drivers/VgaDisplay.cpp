/*
 * Draws the console's screen model on VGA text hardware through port I/O. Initialize must run
 * first: it turns the blink bit into a bright background, sets the cursor shape and clears the
 * cached cursor position. Present then copies every cell into the text buffer and moves the
 * hardware cursor, skipping the port writes when the position is unchanged.
 */
#include "VgaDisplay.h"
#include "../console/TextScreen.h"

namespace {

constexpr uint16_t AttributeIndex = 0x3C0; // index and data writes alternate
constexpr uint16_t AttributeRead = 0x3C1;
constexpr uint16_t InputStatus1 = 0x3DA; // reading it resets the alternation
constexpr uint16_t CrtcIndex = 0x3D4;
constexpr uint16_t CrtcData = 0x3D5;

constexpr uint8_t AttributeModeControl = 0x10;
constexpr uint8_t AttributeVideoEnable = 0x20;
constexpr uint8_t BlinkEnable = 0x08;

constexpr uint8_t CursorStart = 0x0A;
constexpr uint8_t CursorEnd = 0x0B;
constexpr uint8_t CursorHigh = 0x0E;
constexpr uint8_t CursorLow = 0x0F;

}

VgaDisplay::VgaDisplay(volatile uint16_t* textBuffer, PortIo& ports)
    : m_textBuffer(textBuffer)
    , m_ports(ports)
{
}

void VgaDisplay::Initialize()
{
    // This must come first, or the index write below could be taken as data.
    m_ports.In8(InputStatus1);
    m_ports.Out8(AttributeIndex, AttributeModeControl | AttributeVideoEnable);
    uint8_t mode = m_ports.In8(AttributeRead);
    // The write after the index is taken as data: the current mode without its blink bit.
    m_ports.Out8(AttributeIndex, mode & ~BlinkEnable);

    // Cursor on, scan lines 14 to 15.
    m_ports.Out8(CrtcIndex, CursorStart);
    // The 0xC0 mask also clears bit 5, the cursor-disable bit, so the cursor shows.
    m_ports.Out8(CrtcData, (m_ports.In8(CrtcData) & 0xC0) | 14);
    m_ports.Out8(CrtcIndex, CursorEnd);
    m_ports.Out8(CrtcData, (m_ports.In8(CrtcData) & 0xE0) | 15);
    // No clamped position equals -1, so the next MoveCursor always writes the ports.
    m_cursorPosition = -1;
}

void VgaDisplay::Present(const TextScreen& screen)
{
    const ScreenCell* cells = screen.Cells();
    for (int i = 0; i < TextScreen::Columns * TextScreen::Rows; ++i)
        m_textBuffer[i] = uint16_t((cells[i].Attribute << 8) | uint8_t(cells[i].Character));
    MoveCursor(screen.CursorColumn(), screen.CursorRow());
}

void VgaDisplay::MoveCursor(int column, int row)
{
    // A position past the edge lands on the last column or row rather than wrapping.
    column = Max(0, Min(column, TextScreen::Columns - 1));
    row = Max(0, Min(row, TextScreen::Rows - 1));
    int position = row * TextScreen::Columns + column;
    if (position == m_cursorPosition)
        return;
    m_cursorPosition = position;
    m_ports.Out8(CrtcIndex, CursorLow);
    m_ports.Out8(CrtcData, uint8_t(position & 0xFF));
    m_ports.Out8(CrtcIndex, CursorHigh);
    m_ports.Out8(CrtcData, uint8_t(position >> 8));
}
