#include "Cpu.h"
#include "Emergency.h"
#include "X86.h"
#include "../drivers/IdentityPaging.h"
#include "../../lib/Memory.h"

namespace {

constexpr uint16_t KernelCode = 0x08;
constexpr uint16_t KernelData = 0x10;
constexpr uint16_t MainTask = 0x18;
constexpr uint16_t DoubleFaultTask = 0x20;

constexpr uint8_t IrqBase = 0x20;
constexpr int VectorCount = 48;

constexpr uint16_t PicMasterCommand = 0x20;
constexpr uint16_t PicMasterData = 0x21;
constexpr uint16_t PicSlaveCommand = 0xA0;
constexpr uint16_t PicSlaveData = 0xA1;
constexpr uint8_t PicEndOfInterrupt = 0x20;
constexpr uint8_t PicReadInService = 0x0B;

struct [[gnu::packed]] TaskState {
    uint16_t Link, Reserved0;
    uint32_t Esp0;
    uint16_t Ss0, Reserved1;
    uint32_t Esp1;
    uint16_t Ss1, Reserved2;
    uint32_t Esp2;
    uint16_t Ss2, Reserved3;
    uint32_t Cr3, Eip, Eflags, Eax, Ecx, Edx, Ebx, Esp, Ebp, Esi, Edi;
    uint16_t Es, Reserved4, Cs, Reserved5, Ss, Reserved6, Ds, Reserved7;
    uint16_t Fs, Reserved8, Gs, Reserved9, Ldt, Reserved10;
    uint16_t Trap, IoMapBase;
};
static_assert(sizeof(TaskState) == 104);

struct [[gnu::packed]] GateDescriptor {
    uint16_t OffsetLow;
    uint16_t Selector;
    uint8_t Zero;
    uint8_t TypeAttributes;
    uint16_t OffsetHigh;
};
static_assert(sizeof(GateDescriptor) == 8);

struct [[gnu::packed]] TablePointer {
    uint16_t Limit;
    uint32_t Base;
};

extern "C" uint8_t BootStackGuard[];
extern "C" uint8_t BootStackBottom[];

alignas(8) uint64_t s_gdt[5];
alignas(4096) uint32_t s_pageDirectory[1024];
alignas(8) GateDescriptor s_idt[VectorCount];
TaskState s_mainTask;
TaskState s_doubleFaultTask;
alignas(16) uint8_t s_doubleFaultStack[16 * 1024];
Cpu::IrqHandler s_irqHandlers[16];

constexpr uint64_t SegmentDescriptor(uint32_t base, uint32_t limit, uint8_t access, uint8_t flags)
{
    return (uint64_t(limit) & 0xFFFF)
        | ((uint64_t(base) & 0xFFFFFF) << 16)
        | (uint64_t(access) << 40)
        | ((uint64_t(limit >> 16) & 0x0F) << 48)
        | (uint64_t(flags & 0x0F) << 52)
        | (uint64_t(base >> 24) << 56);
}

// Takes page tables from the heap, over-allocated for their alignment; they
// are never given back.
class HeapPageTables final : public PageTableMemory {
public:
    uint32_t* AllocateTable(uint32_t& physicalAddress) override
    {
        auto raw = uintptr_t(Lib::Allocate(2 * IdentityPaging::PageSize));
        physicalAddress = uint32_t((raw + IdentityPaging::PageSize - 1) & ~uintptr_t(IdentityPaging::PageSize - 1));
        return Table(physicalAddress);
    }
    uint32_t* Table(uint32_t physicalAddress) override { return reinterpret_cast<uint32_t*>(physicalAddress); }
};

HeapPageTables s_pageTables;
IdentityPaging* s_paging;

// CPUID exists where the ID flag in EFLAGS can be changed (not on early
// i486 processors).
bool HasCpuid()
{
    constexpr uint32_t IdFlag = 1u << 21;
    uint32_t original;
    uint32_t changed;
    asm volatile(
        "pushfl\n"
        "popl %0\n"
        "movl %0, %1\n"
        "xorl %2, %1\n"
        "pushl %1\n"
        "popfl\n"
        "pushfl\n"
        "popl %1\n"
        "pushl %0\n"
        "popfl\n"
        : "=&r"(original), "=&r"(changed)
        : "i"(IdFlag)
        : "cc");
    return (original ^ changed) & IdFlag;
}

void Cpuid(uint32_t leaf, uint32_t& eax, uint32_t& ebx, uint32_t& ecx, uint32_t& edx)
{
    asm volatile("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(leaf), "c"(0));
}

// 4 MiB pages (PSE). A processor that has them also has CR4, which an i486
// may lack.
bool HasLargePages()
{
    constexpr uint32_t PageSizeExtensions = 1u << 3;
    if (!HasCpuid())
        return false;
    uint32_t maximumLeaf, ebx, ecx, edx;
    Cpuid(0, maximumLeaf, ebx, ecx, edx);
    if (maximumLeaf < 1)
        return false;
    uint32_t eax;
    Cpuid(1, eax, ebx, ecx, edx);
    return edx & PageSizeExtensions;
}

void LoadPageDirectory()
{
    // Also drops every cached translation (no page is global).
    asm volatile("movl %0, %%cr3" : : "r"(uint32_t(s_pageDirectory)) : "memory");
}

void LoadGdt()
{
    s_gdt[0] = 0;
    s_gdt[1] = SegmentDescriptor(0, 0xFFFFF, 0x9A, 0xC); // ring 0 code, 4 GiB
    s_gdt[2] = SegmentDescriptor(0, 0xFFFFF, 0x92, 0xC); // ring 0 data, 4 GiB
    s_gdt[3] = SegmentDescriptor(uint32_t(&s_mainTask), sizeof(TaskState) - 1, 0x89, 0);
    s_gdt[4] = SegmentDescriptor(uint32_t(&s_doubleFaultTask), sizeof(TaskState) - 1, 0x89, 0);

    TablePointer pointer { sizeof(s_gdt) - 1, uint32_t(&s_gdt) };
    asm volatile(
        "lgdt %0\n"
        "ljmp %1, $1f\n"
        "1:\n"
        "movw %w2, %%ax\n"
        "movw %%ax, %%ds\n"
        "movw %%ax, %%es\n"
        "movw %%ax, %%fs\n"
        "movw %%ax, %%gs\n"
        "movw %%ax, %%ss\n"
        :
        : "m"(pointer), "i"(KernelCode), "r"(uint32_t(KernelData))
        : "eax", "memory");
}

extern "C" void DoubleFaultTaskEntry();

void LoadTasks()
{
    s_mainTask.IoMapBase = sizeof(TaskState);

    auto& task = s_doubleFaultTask;
    task.IoMapBase = sizeof(TaskState);
    task.Cr3 = uint32_t(s_pageDirectory);
    task.Eip = uint32_t(&DoubleFaultTaskEntry);
    task.Eflags = 0x2; // interrupts off
    task.Esp = uint32_t(s_doubleFaultStack + sizeof(s_doubleFaultStack));
    task.Cs = KernelCode;
    task.Ss = task.Ds = task.Es = task.Fs = task.Gs = KernelData;

    asm volatile("ltr %w0" : : "r"(MainTask));
}

void SetGate(int vector, uint32_t handler)
{
    s_idt[vector] = { uint16_t(handler & 0xFFFF), KernelCode, 0, 0x8E, uint16_t(handler >> 16) };
}

extern "C" const uint32_t InterruptStubTable[VectorCount];

void LoadIdt()
{
    for (int vector = 0; vector < VectorCount; ++vector)
        SetGate(vector, InterruptStubTable[vector]);
    s_idt[8] = { 0, DoubleFaultTask, 0, 0x85, 0 }; // task gate

    TablePointer pointer { sizeof(s_idt) - 1, uint32_t(&s_idt) };
    asm volatile("lidt %0" : : "m"(pointer));
}

void RemapPics()
{
    using namespace X86;
    Out8(PicMasterCommand, 0x11); // ICW1: edge triggered, cascade, ICW4 follows
    IoWait();
    Out8(PicSlaveCommand, 0x11);
    IoWait();
    Out8(PicMasterData, IrqBase);
    IoWait();
    Out8(PicSlaveData, IrqBase + 8);
    IoWait();
    Out8(PicMasterData, 0x04); // slave on IRQ2
    IoWait();
    Out8(PicSlaveData, 0x02);
    IoWait();
    Out8(PicMasterData, 0x01); // 8086 mode
    IoWait();
    Out8(PicSlaveData, 0x01);
    IoWait();
    Out8(PicMasterData, 0xFB); // everything masked but the cascade line
    Out8(PicSlaveData, 0xFF);
}

void Unmask(uint8_t irq)
{
    uint16_t port = irq < 8 ? PicMasterData : PicSlaveData;
    X86::Out8(port, X86::In8(port) & ~(1u << (irq & 7)));
}

// IRQ 7 and 15 also arrive when a line drops before the PIC could deliver
// it; such a spurious interrupt is not in service and gets no EOI from its
// own PIC.
bool IsSpurious(uint8_t irq)
{
    if (irq != 7 && irq != 15)
        return false;
    uint16_t command = irq == 7 ? PicMasterCommand : PicSlaveCommand;
    X86::Out8(command, PicReadInService);
    bool inService = X86::In8(command) & 0x80;
    if (!inService && irq == 15)
        X86::Out8(PicMasterCommand, PicEndOfInterrupt);
    return !inService;
}

void HandleIrq(uint8_t irq)
{
    if (IsSpurious(irq))
        return;
    if (s_irqHandlers[irq])
        s_irqHandlers[irq]();
    if (irq >= 8)
        X86::Out8(PicSlaveCommand, PicEndOfInterrupt);
    X86::Out8(PicMasterCommand, PicEndOfInterrupt);
}

}

extern "C" void InterruptDispatch(InterruptFrame* frame)
{
    if (frame->Vector < IrqBase)
        Emergency::CpuFault(frame->Vector, frame->ErrorCode, frame->Eip);
    HandleIrq(uint8_t(frame->Vector - IrqBase));
}

extern "C" [[noreturn]] void DoubleFaultHandler(uint32_t errorCode)
{
    if (s_mainTask.Esp < uint32_t(BootStackBottom) + 256)
        Emergency::Stop("Kernel stack overflow.");
    Emergency::CpuFault(8, errorCode, s_mainTask.Eip);
}

namespace Cpu {

void Initialize()
{
    LoadGdt();
    LoadTasks();
    LoadIdt();
    RemapPics();
}

void EnablePaging(MemoryRanges memoryRanges)
{
    constexpr uint32_t Cr4PageSizeExtensions = 0x10;
    constexpr uint32_t Cr0Paging = 0x80000000;
    constexpr uint64_t LowRegionEnd = 4 * 1024 * 1024;

    s_paging = new IdentityPaging(s_pageDirectory, s_pageTables);
    bool largePages = HasLargePages();
    if (largePages) {
        s_paging->MapAllLarge();
    } else {
        // The first 4 MiB whole, as with large pages (the BIOS area, the
        // text screen, the kernel), then what the memory map names: RAM and
        // the firmware's ranges, its ACPI tables among them. Registers
        // elsewhere are mapped by their drivers (MapUncached).
        s_paging->Map(0, LowRegionEnd);
        memoryRanges([](uint64_t start, uint64_t end) {
            s_paging->Map(start, end);
        });
    }
    // A push into the guard page faults, that fault cannot be delivered on
    // the same stack, and the double fault task reports the overflow.
    s_paging->Unmap(uint32_t(BootStackGuard));

    if (largePages) {
        asm volatile(
            "movl %%cr4, %%eax\n"
            "orl %0, %%eax\n"
            "movl %%eax, %%cr4\n"
            :
            : "i"(Cr4PageSizeExtensions)
            : "eax", "memory");
    }
    LoadPageDirectory();
    asm volatile(
        "movl %%cr0, %%eax\n"
        "orl %0, %%eax\n"
        "movl %%eax, %%cr0\n"
        :
        : "i"(Cr0Paging)
        : "eax", "memory");
}

void MapUncached(uint32_t base, uint32_t size)
{
    s_paging->MapUncached(base, uint64_t(base) + size);
    // Entries were changed (and large pages split) under a live directory.
    LoadPageDirectory();
    // Lines of the range that the cache may already hold go too.
    asm volatile("wbinvd" : : : "memory");
}

void SetIrqHandler(uint8_t irq, IrqHandler handler)
{
    X86::InterruptGuard guard;
    s_irqHandlers[irq] = handler;
    Unmask(irq);
}

}
