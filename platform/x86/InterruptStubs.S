/* Entry stubs for the CPU exceptions (vectors 0-31) and the remapped PIC
   interrupts (32-47). Each stub brings the stack to one layout, an
   InterruptFrame (Cpu.h), and calls InterruptDispatch with a pointer to it. */

    .section .text

.macro STUB_NO_ERROR vector
    .global InterruptStub\vector
InterruptStub\vector:
    pushl $0
    pushl $\vector
    jmp InterruptCommon
.endm

/* The processor has already pushed an error code. */
.macro STUB_ERROR vector
    .global InterruptStub\vector
InterruptStub\vector:
    pushl $\vector
    jmp InterruptCommon
.endm

InterruptCommon:
    pushal
    pushl %ds
    pushl %es
    pushl %fs
    pushl %gs
    movw $0x10, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %fs
    movw %ax, %gs
    cld
    movl %esp, %eax
    pushl %eax
    call InterruptDispatch
    addl $4, %esp
    popl %gs
    popl %fs
    popl %es
    popl %ds
    popal
    addl $8, %esp
    iret

STUB_NO_ERROR 0
STUB_NO_ERROR 1
STUB_NO_ERROR 2
STUB_NO_ERROR 3
STUB_NO_ERROR 4
STUB_NO_ERROR 5
STUB_NO_ERROR 6
STUB_NO_ERROR 7
STUB_ERROR    8
STUB_NO_ERROR 9
STUB_ERROR    10
STUB_ERROR    11
STUB_ERROR    12
STUB_ERROR    13
STUB_ERROR    14
STUB_NO_ERROR 15
STUB_NO_ERROR 16
STUB_ERROR    17
STUB_NO_ERROR 18
STUB_NO_ERROR 19
STUB_NO_ERROR 20
STUB_ERROR    21
STUB_NO_ERROR 22
STUB_NO_ERROR 23
STUB_NO_ERROR 24
STUB_NO_ERROR 25
STUB_NO_ERROR 26
STUB_NO_ERROR 27
STUB_NO_ERROR 28
STUB_ERROR    29
STUB_ERROR    30
STUB_NO_ERROR 31
STUB_NO_ERROR 32
STUB_NO_ERROR 33
STUB_NO_ERROR 34
STUB_NO_ERROR 35
STUB_NO_ERROR 36
STUB_NO_ERROR 37
STUB_NO_ERROR 38
STUB_NO_ERROR 39
STUB_NO_ERROR 40
STUB_NO_ERROR 41
STUB_NO_ERROR 42
STUB_NO_ERROR 43
STUB_NO_ERROR 44
STUB_NO_ERROR 45
STUB_NO_ERROR 46
STUB_NO_ERROR 47

/* The table of stub addresses, indexed by vector, for the IDT set-up. */
    .section .rodata
    .align 4
    .global InterruptStubTable
InterruptStubTable:
.irp vector, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47
    .long InterruptStub\vector
.endr

/* The double fault runs as its own task (a task gate in the IDT), on a
   stack of its own, so that it is reported even when the kernel stack is
   unusable. The processor has pushed the error code. */
    .section .text
    .global DoubleFaultTaskEntry
DoubleFaultTaskEntry:
    call DoubleFaultHandler
1:
    cli
    hlt
    jmp 1b
