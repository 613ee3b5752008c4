#include <gtest/gtest.h>
#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "platform/drivers/Ps2Keyboard.h"

namespace {

// An 8042 keyboard controller: bytes from the keyboard wait in its output
// buffer, and the configuration byte is read and written through commands
// 0x20 and 0x60.
class FakeController : public PortIo {
public:
    std::deque<uint8_t> Output;
    uint8_t Configuration { 0x10 }; // first port's clock off, no interrupt, no translation
    std::vector<uint8_t> Commands;
    bool Present { true };

    uint8_t In8(uint16_t port) override
    {
        if (!Present)
            return 0xFF;
        if (port == 0x64)
            return Output.empty() ? 0 : 1;
        if (port == 0x60 && !Output.empty()) {
            uint8_t byte = Output.front();
            Output.pop_front();
            return byte;
        }
        return 0;
    }
    void Out8(uint16_t port, uint8_t value) override
    {
        if (!Present)
            return;
        if (port == 0x64) {
            Commands.push_back(value);
            if (value == 0x20)
                Output.push_back(Configuration);
            m_writingConfiguration = value == 0x60;
        } else if (port == 0x60 && m_writingConfiguration) {
            Configuration = value;
            m_writingConfiguration = false;
        }
    }
    uint16_t In16(uint16_t) override { return 0; }
    uint32_t In32(uint16_t) override { return 0; }
    void Out16(uint16_t, uint16_t) override { }
    void Out32(uint16_t, uint32_t) override { }

private:
    bool m_writingConfiguration { false };
};

// Set 1 make and break codes for a lower-case letter or digit.
std::vector<uint8_t> Typed(const std::string& text)
{
    static const std::string layout = "1234567890-=..qwertyuiop[]..asdfghjkl;'`.\\zxcvbnm,./";
    std::vector<uint8_t> bytes;
    for (char c : text) {
        uint8_t code = uint8_t(layout.find(c) + 2);
        bytes.push_back(code);
        bytes.push_back(code | 0x80);
    }
    return bytes;
}

class Ps2KeyboardTest : public ::testing::Test {
protected:
    static void NoWait() { }

    // Each byte arrives with its own interrupt, as on the machine.
    void Arrive(const std::vector<uint8_t>& bytes)
    {
        for (uint8_t byte : bytes) {
            controller.Output.push_back(byte);
            keyboard.HandleInterrupt();
        }
    }

    std::string Read(size_t count)
    {
        std::string text;
        for (size_t i = 0; i < count; ++i) {
            Key key = keyboard.ReadKey();
            text += key.Code == KeyCode::Character ? key.Character : '?';
        }
        return text;
    }

    FakeController controller;
    Ps2Keyboard keyboard { controller, NoWait };
};

TEST_F(Ps2KeyboardTest, KeysTypedWhileNobodyReadsAreKeptInOrder)
{
    // Far more than the controller itself could hold.
    std::string text = "the quick brown fox jumps over the lazy dog 0123456789";
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    Arrive(Typed(text));

    EXPECT_TRUE(controller.Output.empty());
    EXPECT_EQ(Read(text.size()), text);
}

TEST_F(Ps2KeyboardTest, FullQueueKeepsTheOldestBytes)
{
    std::string text(200, 'a'); // 400 bytes: more than the queue holds
    Arrive(Typed(text));
    Arrive(Typed("zz"));

    // 256 bytes: the first 128 presses survive, the later ones are lost.
    EXPECT_EQ(Read(128), std::string(128, 'a'));
    Arrive(Typed("b"));
    EXPECT_EQ(Read(1), "b");
}

// The machine's wait: halt until an interrupt, here the keyboard's on the
// third wait.
struct InterruptAfterWaits {
    static inline FakeController* s_controller = nullptr;
    static inline Ps2Keyboard* s_keyboard = nullptr;
    static inline int s_waits = 0;

    static void Wait()
    {
        if (++s_waits < 3)
            return;
        for (uint8_t byte : Typed("k")) {
            s_controller->Output.push_back(byte);
            s_keyboard->HandleInterrupt();
        }
    }
};

TEST_F(Ps2KeyboardTest, ReadKeyWaitsForTheNextInterruptWhenEmpty)
{
    InterruptAfterWaits::s_waits = 0;
    Ps2Keyboard waitingKeyboard(controller, InterruptAfterWaits::Wait);
    InterruptAfterWaits::s_controller = &controller;
    InterruptAfterWaits::s_keyboard = &waitingKeyboard;

    Key key = waitingKeyboard.ReadKey();

    EXPECT_EQ(key.Code, KeyCode::Character);
    EXPECT_EQ(key.Character, 'k');
    EXPECT_EQ(InterruptAfterWaits::s_waits, 3);
}

TEST_F(Ps2KeyboardTest, ControllerSetUpTurnsOnInterruptAndTranslation)
{
    controller.Output = { 0x1E, 0x9E, 0xFA }; // stale bytes from before

    keyboard.InitializeController();

    EXPECT_TRUE(controller.Output.empty());
    EXPECT_EQ(controller.Configuration & 0x01, 0x01); // first port interrupt on
    EXPECT_EQ(controller.Configuration & 0x02, 0x00); // second port interrupt off
    EXPECT_EQ(controller.Configuration & 0x10, 0x00); // first port clock on
    EXPECT_EQ(controller.Configuration & 0x40, 0x40); // translation to set 1 on
    ASSERT_FALSE(controller.Commands.empty());
    EXPECT_EQ(controller.Commands.back(), 0xAE); // first port enabled last
}

TEST_F(Ps2KeyboardTest, MissingControllerIsLeftAlone)
{
    controller.Present = false;

    keyboard.InitializeController();

    EXPECT_TRUE(controller.Commands.empty());
}

}
