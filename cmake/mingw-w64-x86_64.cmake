# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the POSIX
# threads flavour, which the C++ standard library's threads need):
#
#   cmake -S . -B build-windows --toolchain cmake/mingw-w64-x86_64.cmake
#
# scripts/build-windows does this, builds and packs the zip.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ROLLFWD_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ROLLFWD_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ROLLFWD_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ROLLFWD_MINGW_PREFIX}-windres)

# Libraries and headers come from the cross toolchain only; programs (gzip,
# the shell) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ROLLFWD_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
