/*
 * Reports a fatal kernel error and halts. Stop and CpuFault build one line of text in a fixed
 * buffer without using the heap. StopWith writes the line to the serial port and to the attached
 * text screen, or straight into VGA memory when no screen is attached. A failure while a report is
 * being written falls back to the raw screen on its last two rows.
 */
#include "Emergency.h"
#include "Serial.h"
#include "X86.h"
#include "../Services.h"
#include "../console/TextScreen.h"

namespace {

TextScreen* s_screen = nullptr;
Display* s_display = nullptr;
// Set by the first StopWith, so that a failure inside the report itself is recognised.
bool s_stopping = false;

class FixedText {
public:
    FixedText& Append(const char* text)
    {
        // Text past 319 characters is dropped, and the buffer stays zero-terminated.
        while (*text && m_length < sizeof(m_text) - 1)
            m_text[m_length++] = *text++;
        m_text[m_length] = 0;
        return *this;
    }
    FixedText& AppendDecimal(uint32_t value)
    {
        char text[String::MaxDecimalDigits + 1];
        text[String::FormatDecimal(value, text)] = 0;
        return Append(text);
    }
    FixedText& AppendHex(uint32_t value, int minimumDigits)
    {
        char text[11] = "0x";
        int digits = minimumDigits;
        // The digit count grows past minimumDigits only while higher nibbles are non-zero, up to
        // eight: AppendHex(0x1A, 1) gives "0x1A" and AppendHex(0, 1) gives "0x0".
        while (digits < 8 && (value >> (4 * digits)))
            ++digits;
        for (int i = 0; i < digits; ++i)
            text[2 + i] = "0123456789ABCDEF"[(value >> (4 * (digits - 1 - i))) & 0xF];
        text[2 + digits] = 0;
        return Append(text);
    }
    const char* Text() const { return m_text; }

private:
    char m_text[320] {};
    size_t m_length { 0 };
};

const char* FaultName(uint32_t vector)
{
    static const char* const names[32] = {
        "divide error", "debug", "non-maskable interrupt", "breakpoint",
        "overflow", "bound range exceeded", "invalid opcode", "device not available",
        "double fault", "coprocessor segment overrun", "invalid TSS", "segment not present",
        "stack-segment fault", "general protection", "page fault", "reserved",
        "x87 floating-point error", "alignment check", "machine check", "SIMD floating-point error",
        "virtualization", "control protection", "reserved", "reserved",
        "reserved", "reserved", "reserved", "reserved",
        "hypervisor injection", "VMM communication", "security", "reserved",
    };
    // Vectors of 32 or more have no entry in the table.
    return vector < 32 ? names[vector] : "unknown";
}

bool HasErrorCode(uint32_t vector)
{
    switch (vector) {
    // Only these vectors get their error code printed in the report.
    case 8: case 10: case 11: case 12: case 13: case 14: case 17: case 21: case 29: case 30:
        return true;
    default:
        return false;
    }
}

// Straight into VGA memory, white on red, from the given row on.
void WriteRaw(int row, const char* text)
{
    auto* cells = reinterpret_cast<volatile uint16_t*>(0xB8000);
    // Long text wraps onto the next row, and writing stops after row 24, so it stays inside the 80
    // by 25 screen.
    for (int column = 0; *text && row < 25; ++text) {
        cells[row * 80 + column] = uint16_t(0x4F00 | uint8_t(*text));
        if (++column == 80) {
            column = 0;
            ++row;
        }
    }
}

[[noreturn]] void StopWith(const char* line)
{
    // Interrupts go off first, so no handler runs while the report is written.
    X86::DisableInterrupts();
    constexpr const char* header = "Exception occurred while running kernel:";
    if (s_stopping) {
        // Failed while reporting a failure: the screen model may be what
        // broke, so only the raw screen is left.
        WriteRaw(23, header);
        WriteRaw(24, line);
        X86::HaltForever();
    }
    s_stopping = true;

    Serial::Write("\n");
    Serial::Write(header);
    Serial::Write("\n");
    Serial::Write(line);
    Serial::Write("\n");

    if (s_screen && s_display) {
        // Starts a fresh line, so the header does not follow half-written output.
        if (s_screen->CursorColumn() != 0)
            s_screen->Write("\n");
        s_screen->Write(header);
        s_screen->Write("\n");
        s_screen->Write(line);
        s_screen->Write("\n");
        // Presenting is needed because the halt that follows leaves nothing else to draw the
        // screen model.
        s_display->Present(*s_screen);
    } else {
        WriteRaw(0, header);
        WriteRaw(1, line);
    }
    X86::HaltForever();
}

}

namespace Emergency {

void Attach(TextScreen& screen, Display& display)
{
    s_screen = &screen;
    s_display = &display;
}

void Stop(const char* message)
{
    FixedText line;
    line.Append("Exception: ").Append(message);
    StopWith(line.Text());
}

void CpuFault(uint32_t vector, uint32_t errorCode, uint32_t instructionAddress)
{
    FixedText line;
    // This gives, for example, "Exception: CPU fault 14 (page fault) at 0x00101A2C", with the
    // address always padded to eight hex digits.
    line.Append("Exception: CPU fault ").AppendDecimal(vector).Append(" (").Append(FaultName(vector)).Append(") at ").AppendHex(instructionAddress, 8);
    if (HasErrorCode(vector))
        line.Append(", error code ").AppendHex(errorCode, 1);
    StopWith(line.Text());
}

}
