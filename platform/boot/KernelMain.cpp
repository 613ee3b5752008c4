// From the boot loader to the shell: KernelEntry sets up the processor
// tables, the heap and the global objects; KernelMain brings up the devices,
// installs them as the platform services and runs the one Kernel.
#include "../x86/Cpu.h"
#include "../x86/Emergency.h"
#include "KernelHeap.h"
#include "../bench/Measurement.h"
#include "Multiboot.h"
#include "../x86/Pit.h"
#include "../x86/Serial.h"
#include "../x86/X86.h"
#include "../Console.h"
#include "../Services.h"
#include "../console/TextScreen.h"
#include "../drivers/Acpi.h"
#include "../storage/Ahci.h"
#include "../drivers/Cmos.h"
#include "../drivers/DmaMemory.h"
#include "../storage/IdeController.h"
#include "../drivers/PcReset.h"
#include "../drivers/PcSpeaker.h"
#include "../drivers/Ps2Keyboard.h"
#include "../storage/StorageControllers.h"
#include "../drivers/VgaDisplay.h"
#include "../../kernel/Kernel.h"

extern "C" void (*__init_array_start[])();
extern "C" void (*__init_array_end[])();

namespace {

[[noreturn]] void TripleFault()
{
    // With an empty interrupt table the breakpoint cannot be delivered, nor
    // can the faults that follow: the processor resets.
    struct [[gnu::packed]] {
        uint16_t Limit;
        uint32_t Base;
    } empty { 0, 0 };
    asm volatile("cli; lidt %0; int3" : : "m"(empty));
    X86::HaltForever();
}

X86PortIo s_ports;
IdentityMappedMemory s_physicalMemory;
TextScreen s_screen;
VgaDisplay s_display(reinterpret_cast<volatile uint16_t*>(0xB8000), s_ports);
#ifdef TARROWIN_BENCH
// The measurement build waits for keys without halting: in a virtual
// machine the first milliseconds after an idle stretch run slower, which
// the disk rounds timed back to back at start-up would not pay.
Ps2Keyboard s_keyboard(s_ports, [] { asm volatile("sti; pause" : : : "memory"); });
#else
Ps2Keyboard s_keyboard(s_ports, X86::WaitForInterrupt);
#endif
PitClock s_clock;
PcSpeaker s_speaker(s_ports, Pit::Sleep);
PcReset s_reset(s_ports, TripleFault);
IdentityDmaMemory s_dmaMemory;
DiskChain s_disks;

// The platform's log goes to COM1 only.
class SerialLog final : public LogSink {
public:
    void WriteLine(StringView line) override
    {
        Serial::Write(String(line).Characters());
        Serial::Write("\n");
    }
};
SerialLog s_log;

void RebootMachine()
{
    X86::DisableInterrupts();
    s_reset.Restart();
    TripleFault();
}

void HaltMachine()
{
    X86::HaltForever();
}

void Progress(StringView text)
{
    Console::WriteLine(text);
    Serial::Write(String(text).Characters());
    Serial::Write("\n");
}

// An AHCI controller's registers: the host control block and the registers
// of up to 32 ports.
constexpr uint32_t AhciRegisterBytes = 0x100 + 32 * 0x80;

// IDE (with bus-master DMA when the PCI IDE controller has it), then every
// AHCI controller. The controllers live as long as the machine runs.
void SetUpDisks()
{
    PciBus pci(s_ports);
    auto controllers = FindStorageControllers(pci);
    IdeController* ide = controllers.BusMasterBase
        ? new IdeController(s_ports, s_clock, s_dmaMemory, controllers.BusMasterBase.Value())
        : new IdeController(s_ports, s_clock);
    s_disks.Add(*ide);
    for (uint32_t base : controllers.AhciBases) {
        Cpu::MapUncached(base, AhciRegisterBytes);
        auto* registers = new IdentityRegisterWindow(base);
        s_disks.Add(*new AhciController(*registers, s_dmaMemory, s_clock));
    }
}

void RunGlobalConstructors()
{
    for (auto* constructor = __init_array_start; constructor != __init_array_end; ++constructor)
        (*constructor)();
}

[[noreturn]] void KernelMain()
{
    s_display.Initialize();
    Emergency::Attach(s_screen, s_display);
    Pit::Initialize();
    s_keyboard.InitializeController();
    Cpu::SetIrqHandler(1, [] { s_keyboard.HandleInterrupt(); });

    static Cmos clock(s_ports, AcpiTables::FindCenturyRegister(s_physicalMemory));
    static AcpiPowerControl power(s_ports, s_physicalMemory, RebootMachine, Pit::Sleep);

    PlatformServices services;
    services.Screen = &s_screen;
    services.ScreenDisplay = &s_display;
    services.Keys = &s_keyboard;
    services.Sound = &s_speaker;
    services.Power = &power;
    services.Clock = &clock;
    services.Disks = &s_disks;
    services.Log = &s_log;
#ifdef TARROWIN_BENCH
    Measurement::Install(services);
#endif
    services.Halt = HaltMachine;
    // The log first: setting up the controllers may already write to it.
    Platform::Install(services);
    SetUpDisks();

    Console::SetForegroundColor(ConsoleColor::White);
    Console::SetBackgroundColor(ConsoleColor::Black);
    Console::Clear();
    Progress("Tarrowin platform: " + String::NumberUnsigned(KernelHeap::Instance().FreeBytes() / 1024) + " KiB of memory free");
    X86::EnableInterrupts();
#ifdef TARROWIN_BENCH
    Measurement::RunDiskRounds(s_disks);
#endif
    Progress("Tarrowin platform: timer, keyboard and console ready; starting the kernel");

    {
        Kernel kernel;
        kernel.Start();
    }
    HaltMachine();
    X86::HaltForever();
}

}

namespace {

// Where the boot loader left its information, for the paging set-up.
uint32_t s_multibootInformation = 0;

}

extern "C" [[noreturn]] void KernelEntry(uint32_t magic, uint32_t information)
{
    Serial::Initialize();
    Cpu::Initialize();
    if (magic != Multiboot::LoaderMagic)
        Emergency::Stop("The kernel was not started by a Multiboot2 loader.");
    Multiboot::AddFreeMemory(KernelHeap::Instance(), information);
    s_multibootInformation = information;
    Cpu::EnablePaging([](void (*visit)(uint64_t, uint64_t)) {
        Multiboot::ForEachMemoryRange(s_multibootInformation, visit);
    });
    RunGlobalConstructors();
    KernelMain();
}
