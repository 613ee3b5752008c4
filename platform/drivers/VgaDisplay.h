#pragma once
// The VGA text screen: shows the console's screen model by copying its cells
// into the 80x25 text buffer and moving the hardware cursor there. The
// buffer is passed in (0xB8000 in the kernel, an array in the host tests).
#include "../Services.h"
#include "PortIo.h"

class VgaDisplay final : public Display {
public:
    VgaDisplay(volatile uint16_t* textBuffer, PortIo& ports);

    // Turns attribute bit 7 into a bright background instead of blinking
    // (the screen model never sets it, but the BIOS may have left blinking
    // on) and shows the cursor as an underline.
    void Initialize();

    void Present(const TextScreen& screen) override;

private:
    void MoveCursor(int column, int row);

    volatile uint16_t* m_textBuffer;
    PortIo& m_ports;
    int m_cursorPosition { -1 };
};
