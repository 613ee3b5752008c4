#include "HostMachine.h"
#include <cassert>

void ScriptedKeySource::Type(const std::string& text)
{
    for (char c : text)
        m_keys.push_back({ KeyCode::Character, c });
}

void ScriptedKeySource::TypeLine(const std::string& text)
{
    Type(text);
    Press(KeyCode::Enter);
}

void ScriptedKeySource::Press(KeyCode code)
{
    m_keys.push_back({ code, 0 });
}

Key ScriptedKeySource::ReadKey()
{
    if (m_keys.empty())
        return { KeyCode::EndOfInput, 0 };
    // Keys come out in the order they were queued.
    Key key = m_keys.front();
    m_keys.pop_front();
    return key;
}

HostMachine* HostMachine::s_current = nullptr;

HostMachine::HostMachine()
{
    assert(!s_current && "one HostMachine at a time");
    s_current = this;
    PlatformServices services;
    // The observer is a plain function, so the machine travels as the context pointer.
    Screen.SetScrollObserver(
        [](void* context, const ScreenCell* row) {
            std::string text;
            for (int column = 0; column < TextScreen::Columns; ++column)
                text += row[column].Character;
            // A row of only spaces makes find_last_not_of return npos, and npos plus 1 wraps to 0,
            // so the whole row is erased and an empty string is recorded.
            text.erase(text.find_last_not_of(' ') + 1);
            static_cast<HostMachine*>(context)->ScrolledOff.push_back(text);
        },
        this);
    services.Screen = &Screen;
    services.Keys = &Keys;
    services.Sound = this;
    services.Power = this;
    services.Clock = this;
    services.Disks = this;
    // Halt takes no context, so it reaches the machine through s_current.
    services.Halt = &HostMachine::HaltCurrent;
    Platform::Install(services);
}

HostMachine::~HostMachine()
{
    // Empty services are installed before s_current is cleared, so no platform call reaches this
    // machine once it is gone.
    Platform::Install({});
    s_current = nullptr;
}

void HostMachine::HaltCurrent()
{
    if (s_current)
        s_current->Halted = true;
}

std::string HostMachine::Row(int row) const
{
    String text = Screen.RowText(row);
    return std::string(text.Characters(), text.Length());
}

std::vector<std::string> HostMachine::Rows() const
{
    std::vector<std::string> rows;
    for (int row = 0; row < TextScreen::Rows; ++row)
        rows.push_back(Row(row));
    return rows;
}

std::vector<std::string> HostMachine::UsedRows() const
{
    auto rows = Rows();
    // Only trailing blank rows are dropped; blank rows between text rows stay.
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
    return rows;
}

std::vector<std::string> HostMachine::Transcript() const
{
    // ScrolledOff is copied, so the transcript can be read repeatedly without changing the
    // recorded rows.
    auto rows = ScrolledOff;
    auto used = UsedRows();
    rows.insert(rows.end(), used.begin(), used.end());
    return rows;
}

void HostMachine::Tone(uint32_t frequencyHz, uint32_t durationMs)
{
    Tones.push_back({ frequencyHz, durationMs });
}

void HostMachine::Reboot()
{
    ++Reboots;
}

void HostMachine::Shutdown()
{
    ++Shutdowns;
}

ErrorOr<DateTime> HostMachine::Read()
{
    // Setting ClockValid to false makes every read fail with this error.
    if (!ClockValid)
        return Error::WithMessage("The real-time clock holds no valid date.");
    return Clock;
}

Vector<BlockDevice*> HostMachine::Discover()
{
    Vector<BlockDevice*> disks;
    // The pointers are handed out in DiskList's order.
    for (auto* disk : DiskList)
        disks.Append(disk);
    return disks;
}
