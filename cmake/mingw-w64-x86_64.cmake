# Cross build for 64-bit Windows with Debian's MinGW-w64 (the POSIX thread model, which gives
# std::thread and std::jthread). Programs run on this machine through Wine: tests use it as the
# cross-compiling emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DOLM_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DOLM_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DOLM_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${DOLM_MINGW_PREFIX}-windres)

# Look for libraries and headers only in the MinGW sysroot; programs come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${DOLM_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: no MinGW run-time DLLs to ship beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(DOLM_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${DOLM_WINE})
