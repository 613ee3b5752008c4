# Host build: the shared code plus the host's stand-ins for the hardware
# (platform/host), as a library the tests link against.
file(GLOB TARROWIN_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/host/*.cpp)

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
