#pragma once
// What an ATAPI drive is to the file system, whether it sits on an IDE
// channel or an AHCI port: the medium's size and reads of 2048-byte sectors
// by READ(10) packets. The medium is never written.
//
// The disc can be changed while the system runs. A drive tells of a new
// disc (and of a reset) once, by failing a packet with the sense key UNIT
// ATTENTION, and may go on failing every packet until REQUEST SENSE has
// fetched that sense; an empty drive fails with NOT READY, "medium not
// present"; a drive still spinning up fails with NOT READY, "becoming
// ready". CheckMedium deals with all three: it ends the unit attention,
// counts the change and reads the capacity again; it gives a drive that is
// becoming ready a bounded time. A read that meets a change fails, as its
// sectors may belong to another disc than the caller thinks.
#include "../BlockDevice.h"
#include "../drivers/MonotonicClock.h"

class OpticalDrive : public BlockDevice {
public:
    static constexpr uint32_t SectorBytes = 2048;

    explicit OpticalDrive(MonotonicClock& clock)
        : m_clock(clock)
    {
    }

    ErrorOr<uint32_t> CheckMedium() final;
    uint32_t SectorSize() const final { return SectorBytes; }
    // The size of the disc last seen; 0 before one was.
    uint64_t SectorCount() const final { return m_sectorCount; }
    bool IsOptical() const final { return true; }
    ErrorOr<void> Read(uint64_t sector, uint32_t count, uint8_t* buffer) final;
    ErrorOr<void> Write(uint64_t sector, uint32_t count, const uint8_t* buffer) final;

protected:
    // Sends one 12-byte packet; `length` bytes of answer come into `buffer`.
    // When the drive itself ends the packet with an error (CHECK CONDITION),
    // `checkCondition` is set besides the failure: the drive then holds
    // sense data that tells why.
    virtual ErrorOr<void> Packet(const uint8_t* packet, uint8_t* buffer, size_t length, bool& checkCondition) = 0;
    // How many of `count` sectors one READ(10) may bring into `buffer`
    // (one at least).
    virtual uint32_t SectorsPerRead(const uint8_t* buffer, uint32_t count) = 0;

private:
    struct Sense {
        uint8_t Key { 0 }; // 0: the drive told nothing
        uint8_t Code { 0 };
    };

    ErrorOr<void> Send(const uint8_t* packet, uint8_t* buffer, size_t length, Sense& sense);
    void Pause(uint32_t milliseconds);
    void MediumChanged();

    MonotonicClock& m_clock;
    uint64_t m_sectorCount { 0 };
    uint32_t m_medium { 0 };
    // The drive has answered READ CAPACITY for the disc in it, and nothing
    // has told of a change since.
    bool m_ready { false };
};
