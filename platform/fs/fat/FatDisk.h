#pragma once
// A FAT volume's sectors on its device, with the layout that says where
// things are. A volume sector may span several device sectors, and a long
// transfer is cut into calls that the device takes.
#include "../../../lib/Vector.h"
#include "../../BlockDevice.h"
#include "FatLayout.h"

class FatDisk {
public:
    FatDisk(BlockDevice& device, const FatLayout& layout)
        : m_device(device)
        , m_layout(layout)
    {
    }

    const FatLayout& Layout() const { return m_layout; }

    ErrorOr<void> ReadSectors(uint64_t sector, uint32_t count, uint8_t* buffer);
    ErrorOr<void> WriteSectors(uint64_t sector, uint32_t count, const uint8_t* buffer);
    ErrorOr<void> ZeroClusters(const Vector<uint32_t>& clusters);

private:
    template<typename Call>
    ErrorOr<void> InDeviceCalls(uint64_t sector, uint32_t count, Call call);

    BlockDevice& m_device;
    FatLayout m_layout;
};

// The failure for a volume whose structures contradict each other.
Error FatDamaged(StringView what);
