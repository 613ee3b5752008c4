# Kernel build: the shared code and the kernel's own code (platform/boot,
# platform/x86, platform/bench) compiled freestanding for the i486 with the
# host's GCC in 32-bit mode, linked at 1 MiB into a Multiboot2 ELF image, and
# packed with GRUB into a bootable ISO.
set(TARROWIN_ISO "${CMAKE_SOURCE_DIR}/build/tarrowin.iso" CACHE FILEPATH "Where the kernel build writes its bootable ISO")

find_program(GRUB_MKRESCUE grub-mkrescue REQUIRED)

set(TARROWIN_BOOT_DIR ${CMAKE_CURRENT_LIST_DIR})
# The kernel's own code: start-up (boot), the processor and its port-level
# devices (x86), and the measuring code of the disk benchmark (bench, which
# compiles to nothing unless TARROWIN_BENCH is defined).
file(GLOB_RECURSE TARROWIN_BOOT_SOURCES CONFIGURE_DEPENDS
    ${TARROWIN_BOOT_DIR}/*.cpp ${TARROWIN_BOOT_DIR}/*.S
    ${CMAKE_SOURCE_DIR}/platform/x86/*.cpp ${CMAKE_SOURCE_DIR}/platform/x86/*.S
    ${CMAKE_SOURCE_DIR}/platform/bench/*.cpp)
set(TARROWIN_LINKER_SCRIPT ${TARROWIN_BOOT_DIR}/Linker.ld)

add_executable(tarrowin_kernel ${TARROWIN_SHARED_SOURCES} ${TARROWIN_BOOT_SOURCES})
set_target_properties(tarrowin_kernel PROPERTIES
    OUTPUT_NAME tarrowin.elf
    SUFFIX ""
    LINK_DEPENDS ${TARROWIN_LINKER_SCRIPT})
target_include_directories(tarrowin_kernel PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(tarrowin_kernel PRIVATE TARROWIN_KERNEL=1)

# The oldest processor it runs on is the i486 (scheduled for current ones);
# the assembler is held to it too, for inline assembly, the assembly files and
# its own padding. No floating point and no vector registers: nothing saves
# them on an interrupt, and the kernel has no use for them.
set(TARROWIN_KERNEL_FLAGS
    -m32 -march=i486 -mtune=generic -Wa,-march=i486 -ffreestanding -fno-pic -fno-stack-protector
    -mno-red-zone -mno-sse -mno-mmx -mno-80387 -fno-omit-frame-pointer -O2
    # Physical addresses below 4 KiB (BIOS data, ACPI pointers) are real
    # memory here, not null pointers with an offset.
    --param=min-pagesize=0)
target_compile_options(tarrowin_kernel PRIVATE
    ${TARROWIN_KERNEL_FLAGS}
    $<$<COMPILE_LANGUAGE:CXX>:${TARROWIN_WARNINGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-asynchronous-unwind-tables>)
# The memory functions must not be turned into calls to themselves.
set_source_files_properties(${TARROWIN_BOOT_DIR}/Runtime.cpp PROPERTIES
    COMPILE_OPTIONS -fno-tree-loop-distribute-patterns)

target_link_options(tarrowin_kernel PRIVATE
    -m32 -nostdlib -static -no-pie
    -T ${TARROWIN_LINKER_SCRIPT}
    -Wl,--build-id=none -Wl,-z,max-page-size=0x1000 -Wl,-z,noexecstack)
# No libgcc (-nostdlib): the distribution's is built for newer processors.
# The few helpers the compiler calls are in Runtime.cpp.

# The finished image must hold no instruction that an i486 lacks.
add_custom_command(TARGET tarrowin_kernel POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DIMAGE=$<TARGET_FILE:tarrowin_kernel>
        -P ${TARROWIN_BOOT_DIR}/CheckInstructions.cmake
    VERBATIM)

# The ISO: GRUB (BIOS) loads the image through its Multiboot2 header.
set(TARROWIN_ISO_ROOT ${CMAKE_CURRENT_BINARY_DIR}/iso-root)
get_filename_component(TARROWIN_ISO_DIR ${TARROWIN_ISO} DIRECTORY)
add_custom_command(
    OUTPUT ${TARROWIN_ISO}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${TARROWIN_ISO_ROOT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TARROWIN_ISO_ROOT}/boot/grub
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tarrowin_kernel> ${TARROWIN_ISO_ROOT}/boot/tarrowin.elf
    COMMAND ${CMAKE_COMMAND} -E copy ${TARROWIN_BOOT_DIR}/grub.cfg ${TARROWIN_ISO_ROOT}/boot/grub/grub.cfg
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TARROWIN_ISO_DIR}
    COMMAND ${GRUB_MKRESCUE} -o ${TARROWIN_ISO} ${TARROWIN_ISO_ROOT}
    DEPENDS tarrowin_kernel ${TARROWIN_BOOT_DIR}/grub.cfg
    COMMENT "Building the bootable ISO ${TARROWIN_ISO}"
    VERBATIM)
add_custom_target(iso ALL DEPENDS ${TARROWIN_ISO})
