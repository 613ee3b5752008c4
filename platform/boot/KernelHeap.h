#pragma once
// The one kernel heap, filled from the Multiboot2 memory map at start.
#include "../drivers/PhysicalHeap.h"

namespace KernelHeap {

PhysicalHeap& Instance();

}
