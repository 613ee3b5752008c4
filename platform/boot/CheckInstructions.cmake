# Fails the build when the kernel image holds an instruction that an i486
# lacks. The compiler is told to build for the i486, but inline assembly, the
# assembly files and anything linked in could still bring one in, and on an
# older processor it stops the machine with an invalid-opcode fault.
# CPUID is an i486 instruction here: the code runs it only after finding that
# the processor has it.
# Usage: cmake -DOBJDUMP=objdump -DIMAGE=tarrowin.elf -P CheckInstructions.cmake
execute_process(
    COMMAND ${OBJDUMP} -d --no-show-raw-insn ${IMAGE}
    OUTPUT_VARIABLE listing
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${IMAGE}")
endif()

# The Pentium's and later processors' instructions, the multi-byte and hint
# NOPs (0F 1F, 0F 1E: endbr32) among them, and any MMX or SSE register.
set(newer "cmov[a-z]*|fcmov[a-z]*|f?u?comip?|rdtscp?|rdmsr|wrmsr|rdpmc|rsm|cmpxchg8b|sys(enter|exit|call|ret)|nop[wl]|endbr32|popcnt|lzcnt|tzcnt|movbe|[lms]fence|prefetch[a-z0-9]*|clflush[a-z]*|fx(save|rstor)|rdrand|rdseed")
# A prefix (lock, rep, a segment or size override) may stand before one.
set(prefixes "((lock|rep[a-z]*|data16|addr16|addr32|[cdefgs]s) +)*")
string(REGEX MATCHALL "\n +[0-9a-f]+:\t${prefixes}(${newer})[ \n][^\n]*" found "${listing}")
string(REGEX MATCHALL "\n +[0-9a-f]+:\t[^\n]*%x?mm[0-9][^\n]*" registers "${listing}")
list(APPEND found ${registers})
if(found)
    list(LENGTH found count)
    list(SUBLIST found 0 10 shown)
    string(REPLACE ";" "" shown "${shown}")
    message(FATAL_ERROR "${IMAGE} has ${count} instruction(s) that an i486 lacks:${shown}")
endif()
