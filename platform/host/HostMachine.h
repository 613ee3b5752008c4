#pragma once
// A machine for host tests: an in-memory 80x25 screen, a scripted keyboard,
// a recording speaker and power control, a settable clock and disk image
// files. Constructing one installs it as the platform; only one at a time.
#include "../Services.h"
#include "../console/TextScreen.h"
#include <deque>
#include <string>
#include <vector>

namespace Lib {
// Single allocations above `bytes` fail (host only); size_t(-1) lifts it.
void SetHostAllocationLimit(size_t bytes);
}

class ScriptedKeySource : public KeySource {
public:
    // Queues the characters of `text` and then Enter.
    void TypeLine(const std::string& text);
    void Type(const std::string& text);
    void Press(KeyCode code);
    bool IsEmpty() const { return m_keys.empty(); }
    // When the script runs out, ReadKey returns EndOfInput.
    Key ReadKey() override;

private:
    std::deque<Key> m_keys;
};

class HostMachine : public Speaker, public PowerControl, public RealTimeClock, public DiskProvider {
public:
    HostMachine();
    ~HostMachine() override;
    HostMachine(const HostMachine&) = delete;
    HostMachine& operator=(const HostMachine&) = delete;

    TextScreen Screen;
    ScriptedKeySource Keys;

    struct ToneRecord {
        uint32_t FrequencyHz;
        uint32_t DurationMs;
    };
    std::vector<ToneRecord> Tones;
    int Reboots { 0 };
    int Shutdowns { 0 };
    bool Halted { false };
    // The clock: a date, or no valid date when ClockValid is false.
    DateTime Clock { 2023, 3, 5, 12, 0, 0 };
    bool ClockValid { true };
    std::vector<BlockDevice*> DiskList;

    // Screen helpers for assertions.
    std::string Row(int row) const;
    std::vector<std::string> Rows() const;
    // The rows from the first to the last one that holds text.
    std::vector<std::string> UsedRows() const;
    // Every row written since the machine started: those that scrolled off
    // the top, then the screen's used rows. A clearing starts it afresh.
    std::vector<std::string> Transcript() const;
    std::vector<std::string> ScrolledOff;
    uint8_t AttributeAt(int column, int row) const { return Screen.At(column, row).Attribute; }

    void Tone(uint32_t frequencyHz, uint32_t durationMs) override;
    void Reboot() override;
    void Shutdown() override;
    ErrorOr<DateTime> Read() override;
    Vector<BlockDevice*> Discover() override;

private:
    static void HaltCurrent();
    static HostMachine* s_current;
};
