#pragma once
// What the Multiboot2 loader hands over: a magic value in EAX and the
// address of an information block made of tags. The kernel reads the memory
// map from it and keeps the block itself, the loaded modules and the kernel
// image out of the heap.
#include "../drivers/PhysicalHeap.h"

namespace Multiboot {

constexpr uint32_t LoaderMagic = 0x36D76289;

// Gives the heap every available range of the memory map above 1 MiB and
// below 4 GiB, less the kernel image, the information block and the modules.
void AddFreeMemory(PhysicalHeap& heap, uint32_t informationAddress);

// Calls `visit(start, end)` for every range of the memory map, whatever its
// type; without a map, for the basic memory counts below and above 1 MiB.
void ForEachMemoryRange(uint32_t informationAddress, void (*visit)(uint64_t start, uint64_t end));

}
