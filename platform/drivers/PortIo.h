#pragma once
// x86 I/O port access, passed into drivers so that their polling, timeout
// and decoding paths run on the host against a scripted fake.
#include "../../lib/Types.h"

class PortIo {
public:
    virtual ~PortIo() = default;
    virtual uint8_t In8(uint16_t port) = 0;
    virtual uint16_t In16(uint16_t port) = 0;
    virtual uint32_t In32(uint16_t port) = 0;
    virtual void Out8(uint16_t port, uint8_t value) = 0;
    virtual void Out16(uint16_t port, uint16_t value) = 0;
    virtual void Out32(uint16_t port, uint32_t value) = 0;
};
