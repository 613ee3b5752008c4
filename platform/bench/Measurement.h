#pragma once
// The measurement build of the kernel (-DTARROWIN_BENCH), for the QEMU disk
// benchmark: nothing here is in the kernel that ships. It times raw disk
// transfers at start-up and marks on COM1 how long each shell command takes
// and how much of it the disk calls take; the shell itself is unchanged.
#include "../Services.h"

namespace Measurement {

// Three times over: reads 32 MiB from the first disk in one call and writes
// the same bytes back, and reports the times on COM1, with the time it took
// to get the zeroed 32 MiB buffer.
void RunDiskRounds(DiskProvider& disks);

// Puts counting wrappers around the services' disks and keys.
void Install(PlatformServices& services);

}
