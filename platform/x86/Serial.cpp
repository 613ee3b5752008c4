#include "Serial.h"
#include "X86.h"

namespace {

constexpr uint16_t Com1 = 0x3F8;
bool s_present = false;

bool TransmitterEmpty() { return X86::In8(Com1 + 5) & 0x20; }

void Put(char c)
{
    for (int attempt = 0; attempt < 100000 && !TransmitterEmpty(); ++attempt) { }
    X86::Out8(Com1, uint8_t(c));
}

}

namespace Serial {

void Initialize()
{
    using namespace X86;
    Out8(Com1 + 1, 0x00); // no interrupts
    Out8(Com1 + 3, 0x80); // divisor follows
    Out8(Com1 + 0, 0x01); // 115200 baud
    Out8(Com1 + 1, 0x00);
    Out8(Com1 + 3, 0x03); // 8 bits, no parity, one stop bit
    Out8(Com1 + 2, 0xC7); // FIFO on and cleared
    Out8(Com1 + 4, 0x03); // DTR, RTS
    // A missing port reads back as all ones.
    s_present = In8(Com1 + 5) != 0xFF;
}

void Write(const char* text)
{
    if (!s_present)
        return;
    for (; *text; ++text) {
        if (*text == '\n')
            Put('\r');
        Put(*text);
    }
}

}
