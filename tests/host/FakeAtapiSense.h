#pragma once
// The medium state of a fake ATAPI drive, shared by the IDE and AHCI fakes:
// which packets fail, and the sense data REQUEST SENSE then returns. It
// follows what QEMU's drive does when a disc is changed: the first packet
// afterwards fails with NOT READY, "medium not present" (the tray was
// open), the next with UNIT ATTENTION, "medium may have changed", and that
// unit attention fails every packet until REQUEST SENSE has fetched it.
#include <cstdint>
#include <vector>

struct FakeAtapiSense {
    static constexpr uint8_t NotReady = 2, UnitAttention = 6;
    static constexpr uint8_t BecomingReady = 0x04, MediumChanged = 0x28, ResetOccurred = 0x29, MediumNotPresent = 0x3A;

    bool HasMedium { true };
    int BecomingReadyPackets { 0 }; // the next packets fail as becoming ready
    uint8_t Key { 0 };
    uint8_t Code { 0 };

    void Eject()
    {
        HasMedium = false;
        m_changed = 1;
    }
    void Insert()
    {
        HasMedium = true;
        m_changed = 1;
    }
    void RaiseUnitAttention(uint8_t code)
    {
        Key = UnitAttention;
        Code = code;
    }

    // For a packet other than REQUEST SENSE: the sense key it fails with,
    // 0 when it runs.
    uint8_t Check()
    {
        if (Key == UnitAttention)
            return Key;
        if (HasMedium && m_changed == 1) {
            m_changed = 2;
            return Set(NotReady, MediumNotPresent);
        }
        if (HasMedium && m_changed == 2) {
            m_changed = 0;
            return Set(UnitAttention, MediumChanged);
        }
        if (!HasMedium)
            return Set(NotReady, MediumNotPresent);
        if (BecomingReadyPackets > 0) {
            --BecomingReadyPackets;
            return Set(NotReady, BecomingReady);
        }
        Set(0, 0);
        return 0;
    }

    // Fixed-format sense data; fetching it ends the condition.
    std::vector<uint8_t> RequestSense()
    {
        std::vector<uint8_t> data(18);
        data[0] = 0xF0; // valid, current
        data[2] = Key;
        data[7] = 10;
        data[12] = Code;
        Set(0, 0);
        return data;
    }

private:
    uint8_t Set(uint8_t key, uint8_t code)
    {
        Key = key;
        Code = code;
        return key;
    }

    int m_changed { 0 };
};
