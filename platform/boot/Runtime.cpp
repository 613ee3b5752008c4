// What a freestanding C++ kernel needs from a runtime: the memory functions
// the compiler may call, operator new and delete on the kernel heap, the
// ABI hooks for pure virtual calls and static destructors, and the library's
// allocation and panic functions, and the 64-bit division helpers that the
// compiler calls (the kernel links no libgcc, which is built for newer
// processors).
#include "../x86/Emergency.h"
#include "KernelHeap.h"
#include "../x86/X86.h"
#include "../../lib/Division.h"
#include "../../lib/Memory.h"

extern "C" {

void* memcpy(void* destination, const void* source, size_t count)
{
    void* result = destination;
    // rep movsb copies count bytes upward from source to destination; the registers are read-write
    // operands because the instruction advances them.
    asm volatile("rep movsb" : "+D"(destination), "+S"(source), "+c"(count) : : "memory");
    return result;
}

void* memmove(void* destination, const void* source, size_t count)
{
    // When the destination lies below the source or past its end, a forward copy never reads a
    // byte it has already overwritten.
    if (destination <= source || static_cast<uint8_t*>(destination) >= static_cast<const uint8_t*>(source) + count)
        return memcpy(destination, source, count);
    // Overlapping with the destination above: copy from the end down.
    void* result = destination;
    // Pointers to the last byte of each range; with count 0 the rep prefix copies nothing, so they
    // are never used.
    auto* last = static_cast<uint8_t*>(destination) + count - 1;
    auto* sourceLast = static_cast<const uint8_t*>(source) + count - 1;
    // std makes movsb walk downward; cld restores the clear direction flag that the forward string
    // routines here depend on.
    asm volatile("std; rep movsb; cld" : "+D"(last), "+S"(sourceLast), "+c"(count) : : "memory");
    return result;
}

void* memset(void* destination, int value, size_t count)
{
    void* result = destination;
    // rep stosb stores the low byte of EAX, so only value's low 8 bits are written.
    asm volatile("rep stosb" : "+D"(destination), "+c"(count) : "a"(value) : "memory");
    return result;
}

int memcmp(const void* a, const void* b, size_t count)
{
    auto* left = static_cast<const uint8_t*>(a);
    auto* right = static_cast<const uint8_t*>(b);
    for (size_t i = 0; i < count; ++i) {
        if (left[i] != right[i])
            return left[i] < right[i] ? -1 : 1;
    }
    return 0;
}

size_t strlen(const char* text)
{
    size_t length = 0;
    while (text[length])
        ++length;
    return length;
}

void __cxa_pure_virtual()
{
    Emergency::Stop("A pure virtual function was called.");
}

// The kernel never ends, so static destructors never run.
int __cxa_atexit(void (*)(void*), void*, void*)
{
    // Returning 0 reports the registration as done while nothing is recorded.
    return 0;
}

// Its address is passed to __cxa_atexit when static objects are registered.
void* __dso_handle = nullptr;

// The compiler calls these helpers for 64-bit division and remainder; the remainder pointer may be
// null, in which case the remainder is dropped.
uint64_t __udivmoddi4(uint64_t dividend, uint64_t divisor, uint64_t* remainder)
{
    uint64_t rest;
    uint64_t quotient = Lib::DivideUnsigned64(dividend, divisor, rest);
    if (remainder)
        *remainder = rest;
    return quotient;
}

uint64_t __udivdi3(uint64_t dividend, uint64_t divisor)
{
    uint64_t rest;
    return Lib::DivideUnsigned64(dividend, divisor, rest);
}

uint64_t __umoddi3(uint64_t dividend, uint64_t divisor)
{
    uint64_t rest;
    Lib::DivideUnsigned64(dividend, divisor, rest);
    return rest;
}

int64_t __divmoddi4(int64_t dividend, int64_t divisor, int64_t* remainder)
{
    int64_t rest;
    int64_t quotient = Lib::DivideSigned64(dividend, divisor, rest);
    if (remainder)
        *remainder = rest;
    return quotient;
}

int64_t __divdi3(int64_t dividend, int64_t divisor)
{
    int64_t rest;
    return Lib::DivideSigned64(dividend, divisor, rest);
}

int64_t __moddi3(int64_t dividend, int64_t divisor)
{
    int64_t rest;
    Lib::DivideSigned64(dividend, divisor, rest);
    return rest;
}

}

namespace Lib {

void* TryAllocate(size_t size)
{
    X86::InterruptGuard guard;
    return KernelHeap::Instance().TryAllocate(size);
}

void Free(void* pointer)
{
    // Freeing null does nothing, as standard delete requires.
    if (!pointer)
        return;
    X86::InterruptGuard guard;
    // Free returns false for a pointer it does not recognise, and that stops the kernel rather
    // than continuing on a damaged heap.
    if (!KernelHeap::Instance().Free(pointer))
        Emergency::Stop("Heap corruption: a block was freed twice or was never allocated.");
}

void Panic(const char* message)
{
    Emergency::Stop(message);
}

}

void* operator new(size_t size) { return Lib::Allocate(size); }
void* operator new[](size_t size) { return Lib::Allocate(size); }
// The nothrow forms go to TryAllocate, so their caller gets its result instead of Allocate's.
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Lib::TryAllocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Lib::TryAllocate(size); }

void* operator new(size_t size, std::align_val_t alignment)
{
    // Requests up to 16 bytes of alignment go to the ordinary allocator; anything stricter stops
    // the kernel.
    if (size_t(alignment) > 16)
        Emergency::Stop("An allocation asked for more than 16-byte alignment.");
    return Lib::Allocate(size);
}

void operator delete(void* pointer) noexcept { Lib::Free(pointer); }
void operator delete[](void* pointer) noexcept { Lib::Free(pointer); }
// Every delete form ends in Lib::Free; the size and alignment arguments are unused.
void operator delete(void* pointer, size_t) noexcept { Lib::Free(pointer); }
void operator delete[](void* pointer, size_t) noexcept { Lib::Free(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { Lib::Free(pointer); }
void operator delete(void* pointer, size_t, std::align_val_t) noexcept { Lib::Free(pointer); }

namespace {

PhysicalHeap s_heap;

}

// Every caller of Instance shares this one file-local heap.
PhysicalHeap& KernelHeap::Instance()
{
    return s_heap;
}
