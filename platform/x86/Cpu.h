#pragma once
// Processor tables and interrupt routing: a flat GDT, identity paging with a
// guard page under the boot stack (4 MiB pages where the processor has
// them, which the first i486 processors do not), an IDT whose first 32 vectors report CPU
// faults and stop the machine (the double fault as a task of its own, so
// that it is reported even without a usable stack), and the two 8259 PICs
// remapped to vectors 0x20-0x2F. Device drivers register IRQ handlers here.
#include "../../lib/Types.h"

struct InterruptFrame {
    uint32_t Gs, Fs, Es, Ds;
    uint32_t Edi, Esi, Ebp, EspAtEntry, Ebx, Edx, Ecx, Eax; // as pushal leaves them
    uint32_t Vector, ErrorCode;
    uint32_t Eip, Cs, Eflags; // pushed by the processor
};

namespace Cpu {

// GDT, TSS, IDT and PICs; every IRQ line masked until a handler is set.
void Initialize();
// The memory map as the boot loader gave it: calls `visit` for each range.
using MemoryRanges = void (*)(void (*visit)(uint64_t start, uint64_t end));
// Turns paging on, once the heap has memory for page tables. Without large
// pages, what is mapped is the first 4 MiB and the ranges of the memory map.
void EnablePaging(MemoryRanges memoryRanges);
// Maps memory-mapped registers with caching off (a PCI memory BAR): where
// the firmware does not set such a range uncached, a cached read could see
// a stale value and writes could be held back or merged.
void MapUncached(uint32_t base, uint32_t size);

using IrqHandler = void (*)();
// Installs the handler and unmasks the line. Runs with interrupts off; the
// end-of-interrupt is sent after it returns.
void SetIrqHandler(uint8_t irq, IrqHandler handler);

}
