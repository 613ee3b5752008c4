/* The first code that runs: the Multiboot2 header that GRUB looks for, and
   the entry point, which sets up the boot stack and hands the loader's
   magic value and information block to KernelEntry (KernelMain.cpp). */

#define MULTIBOOT2_MAGIC        0xE85250D6
#define MULTIBOOT2_ARCH_I386    0
#define MULTIBOOT2_TAG_END      0
#define MULTIBOOT2_TAG_CONSOLE  4
#define CONSOLE_EGA_TEXT        2

#define STACK_SIZE              (256 * 1024)

    .section .multiboot, "a"
    .align 8
header_start:
    .long MULTIBOOT2_MAGIC
    .long MULTIBOOT2_ARCH_I386
    .long header_end - header_start
    .long -(MULTIBOOT2_MAGIC + MULTIBOOT2_ARCH_I386 + (header_end - header_start))

    /* We draw on the VGA text screen. */
    .align 8
    .short MULTIBOOT2_TAG_CONSOLE
    .short 0
    .long 12
    .long CONSOLE_EGA_TEXT

    .align 8
    .short MULTIBOOT2_TAG_END
    .short 0
    .long 8
header_end:

    /* The lowest part of the image (Linker.ld). Paging leaves the page
       below the stack unmapped (Cpu.cpp), so that an overflow faults instead
       of running into other memory. */
    .section .bootstack, "aw", @nobits
    .align 4096
    .global BootStackGuard
BootStackGuard:
    .skip 4096
    .global BootStackBottom
BootStackBottom:
    .skip STACK_SIZE
    .global BootStackTop
BootStackTop:

    .section .text.entry, "ax"
    .global _start
    .type _start, @function
_start:
    cli
    cld
    movl $BootStackTop, %esp
    xorl %ebp, %ebp
    pushl $0                /* keeps the stack 16-byte aligned at the call */
    pushl $0
    pushl %ebx              /* information block */
    pushl %eax              /* loader magic */
    call KernelEntry
1:
    cli
    hlt
    jmp 1b
    .size _start, . - _start
