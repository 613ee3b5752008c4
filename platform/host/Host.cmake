# Host build: the shared code plus the host's stand-ins for the hardware
# (platform/host), as a library the tests link against.
file(GLOB_RECURSE TARROWIN_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/host/*.cpp)

add_library(tarrowin_core STATIC ${TARROWIN_SHARED_SOURCES} ${TARROWIN_HOST_SOURCES})
target_include_directories(tarrowin_core PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(tarrowin_core PRIVATE ${TARROWIN_WARNINGS})
target_compile_definitions(tarrowin_core PUBLIC TARROWIN_HOST=1)

option(TARROWIN_SANITIZE "Build the host code with ASan and UBSan" OFF)
if(TARROWIN_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    target_compile_options(tarrowin_core PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(tarrowin_core PUBLIC -fsanitize=address,undefined)
endif()

enable_testing()
add_subdirectory(tests)

# Fuzz targets (tests/fuzz): the host code built by clang for libFuzzer, with
# ASan and UBSan; configure a build folder of its own with
# -DTARROWIN_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++.
option(TARROWIN_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(TARROWIN_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "TARROWIN_FUZZ needs clang++ as the C++ compiler")
    endif()
    target_compile_options(tarrowin_core PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(tarrowin_core PUBLIC -fsanitize=address,undefined)
    add_subdirectory(tests/fuzz)
endif()

# The FAT benchmark (tools/benchmark), built on request.
option(TARROWIN_BENCH "Build the FAT benchmark" OFF)
if(TARROWIN_BENCH)
    add_subdirectory(tools/benchmark)
endif()
