#pragma once
// The devices behind the platform services. The kernel installs its drivers
// here at start-up; the host build installs an in-memory screen, a scripted
// keyboard, disk image files and recording fakes. The shell never sees this
// file: it calls Console, Power, DateTime, VFSManager, Directory and File.
#include "../lib/Vector.h"
#include "BlockDevice.h"
#include "DateTime.h"

class TextScreen;

enum class KeyCode : uint8_t {
    None,
    Character, // a printable ASCII character in Key::Character
    Enter,
    Backspace,
    Delete,
    Left,
    Right,
    Home,
    End,
    EndOfInput, // the host's scripted keyboard has no more keys
};

struct Key {
    KeyCode Code { KeyCode::None };
    char Character { 0 };
};

class KeySource {
public:
    virtual ~KeySource() = default;
    // Blocks until a key is available.
    virtual Key ReadKey() = 0;
};

// Shows the screen model: the VGA driver copies cells and moves the
// hardware cursor; the host needs nothing.
class Display {
public:
    virtual ~Display() = default;
    virtual void Present(const TextScreen& screen) = 0;
};

class Speaker {
public:
    virtual ~Speaker() = default;
    // Plays a tone and returns when it has ended.
    virtual void Tone(uint32_t frequencyHz, uint32_t durationMs) = 0;
};

class PowerControl {
public:
    virtual ~PowerControl() = default;
    virtual void Reboot() = 0;
    // Returns only when the machine stays on.
    virtual void Shutdown() = 0;
};

class RealTimeClock {
public:
    virtual ~RealTimeClock() = default;
    virtual ErrorOr<DateTime> Read() = 0;
};

class DiskProvider {
public:
    virtual ~DiskProvider() = default;
    // Every block device, in the platform's disk order. The provider keeps
    // ownership.
    virtual Vector<BlockDevice*> Discover() = 0;
};

// Where the platform says what it passed over and why, one line at a time:
// a device that did not answer, a damaged partition table, a volume it
// could not mount. The kernel writes the lines to COM1; they never reach
// the console.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void WriteLine(StringView line) = 0;
};

struct PlatformServices {
    TextScreen* Screen { nullptr };
    Display* ScreenDisplay { nullptr };
    KeySource* Keys { nullptr };
    Speaker* Sound { nullptr };
    PowerControl* Power { nullptr };
    RealTimeClock* Clock { nullptr };
    DiskProvider* Disks { nullptr };
    LogSink* Log { nullptr };
    // Stops the machine for good: interrupts off, processor halted. The
    // host's version returns so that a test can look at the screen.
    void (*Halt)() { nullptr };
};

namespace Platform {
void Install(const PlatformServices& services);
const PlatformServices& Services();
// Writes a line to the log sink; nothing happens without one.
void Log(StringView line);
}
