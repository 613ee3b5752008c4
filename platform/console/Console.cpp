/*
 * Console output and input go through whatever Platform::Services provides: a text screen model,
 * an optional display, a key source and an optional speaker. Writing calls change the TextScreen
 * and then present it on the display when there is one. Without a screen, writes and clears are
 * dropped and the colours read back as white on black. ReadLine builds a fresh LineEditor on each
 * call, so no edit state carries over between lines.
 */
#include "../Console.h"
#include "../Services.h"
#include "LineEditor.h"
#include "TextScreen.h"

namespace {

void Present(TextScreen& screen)
{
    if (auto* display = Platform::Services().ScreenDisplay)
        display->Present(screen);
}

}

void Console::Write(StringView text)
{
    auto* screen = Platform::Services().Screen;
    if (!screen)
        return;
    screen->Write(text);
    Present(*screen);
}

void Console::WriteLine(StringView text)
{
    auto* screen = Platform::Services().Screen;
    if (!screen)
        return;
    screen->Write(text);
    // CR then LF puts the cursor at column 0 of the next row, scrolling if it was on the last row.
    screen->Write("\r\n");
    Present(*screen);
}

void Console::WriteLine()
{
    // Goes through Write, so the screen is also presented.
    Write("\r\n");
}

ErrorOr<String> Console::ReadLine()
{
    auto& services = Platform::Services();
    if (!services.Screen || !services.Keys)
        return Error::WithMessage("No console to read from.");
    LineEditor editor(*services.Screen, *services.Keys, services.ScreenDisplay, services.Sound);
    return editor.ReadLine();
}

void Console::Clear()
{
    auto* screen = Platform::Services().Screen;
    if (!screen)
        return;
    screen->Clear();
    Present(*screen);
}

ConsoleColor Console::ForegroundColor()
{
    auto* screen = Platform::Services().Screen;
    // The defaults match a screen's starting colours, foreground 15 on background 0.
    return screen ? ConsoleColor(screen->Foreground()) : ConsoleColor::White;
}

ConsoleColor Console::BackgroundColor()
{
    auto* screen = Platform::Services().Screen;
    return screen ? ConsoleColor(screen->Background()) : ConsoleColor::Black;
}

void Console::SetForegroundColor(ConsoleColor color)
{
    // Only characters written later take the new colour; cells already on the screen keep theirs.
    if (auto* screen = Platform::Services().Screen)
        screen->SetForeground(uint8_t(color));
}

void Console::SetBackgroundColor(ConsoleColor color)
{
    if (auto* screen = Platform::Services().Screen)
        screen->SetBackground(uint8_t(color));
}

void Console::Beep()
{
    if (auto* sound = Platform::Services().Sound)
        sound->Tone(800, 200);
}
