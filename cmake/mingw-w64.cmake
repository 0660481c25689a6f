# Cross-building for 64-bit Windows with Debian's MinGW-w64 (the POSIX-threads
# flavour, for std::thread), linked statically so that the .exe files need no
# DLL of the compiler:
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HASHBASE_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HASHBASE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HASHBASE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${HASHBASE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${HASHBASE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests of the cross-built binaries run under Wine where it is installed,
# through a script that gives Wine a Russian locale and a private prefix.
find_program(HASHBASE_WINE NAMES wine wine64)
if(HASHBASE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
endif()
