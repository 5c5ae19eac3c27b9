# Cross-builds the Windows program (64-bit) with Debian's mingw-w64 compilers
# of the POSIX thread model (g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# Programs built here run on Linux through wine, which CMake uses to run the
# tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORVEXSET_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVEXSET_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVEXSET_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVEXSET_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ORVEXSET_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(ORVEXSET_WINE NAMES wine wine64)
if(ORVEXSET_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVEXSET_WINE})
endif()
