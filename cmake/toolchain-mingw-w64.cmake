# Cross-compiles for 64-bit Windows with Debian's mingw-w64 compiler (POSIX
# threads variant, so std::thread and std::mutex work) and runs the programs
# under Wine. Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VEXA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VEXA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEXA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VEXA_MINGW_TRIPLE}-windres)

# Libraries and headers come from the mingw tree only: a host path such as
# /usr/include would pull glibc headers into a Windows build.
# VEXA_WINDOWS_DEPS: the prefix of the libraries cross-built from Debian's
# sources (scripts/windows-deps.sh), searched as a second root.
set(CMAKE_FIND_ROOT_PATH /usr/${VEXA_MINGW_TRIPLE} ${VEXA_WINDOWS_DEPS})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEXA_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler runtime, libstdc++ and winpthread are linked in, so the .exe
# files run without any DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# CTest runs the test programs through Wine. cmake/dependencies.cmake points
# it at the build tree's own Wine prefix.
find_program(VEXA_WINE NAMES wine NO_CMAKE_FIND_ROOT_PATH)
if(VEXA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VEXA_WINE})
endif()
