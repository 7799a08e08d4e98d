# Cross-compiles for 64-bit Windows with Debian's mingw-w64 and runs the results
# under Wine. The presets win-i686 and win-x86_64 use it, with the libraries
# of deps/build.sh for the architecture.
# toolchain-mingw-i686.cmake sets _kmp_mingw_arch and includes this file, so
# both targets share one definition.
if(NOT DEFINED _kmp_mingw_arch)
  set(_kmp_mingw_arch x86_64)
endif()
set(_kmp_triple ${_kmp_mingw_arch}-w64-mingw32)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${_kmp_mingw_arch})

# The -posix variants: their libstdc++ has std::thread/std::mutex, which
# googletest (Debian's /usr/src/googletest) needs; the win32 variants lack them.
set(CMAKE_C_COMPILER ${_kmp_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_kmp_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_kmp_triple}-windres)
# gcc-ar/gcc-ranlib understand LTO objects, so static libraries of the
# project itself may hold them too (INTERPROCEDURAL_OPTIMIZATION).
set(CMAKE_AR ${_kmp_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_kmp_triple}-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_C_COMPILER_AR ${_kmp_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_CXX_COMPILER_AR ${_kmp_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_C_COMPILER_RANLIB ${_kmp_triple}-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_CXX_COMPILER_RANLIB ${_kmp_triple}-gcc-ranlib-posix CACHE FILEPATH "")

# The target's own pkg-config (mingw-w64-tools), which searches the
# target's folders and never the machine's own .pc files.
set(PKG_CONFIG_EXECUTABLE ${_kmp_triple}-pkg-config CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${_kmp_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(_kmp_mingw_arch STREQUAL "i686")
  # The static opus/opusfile builds already assume SSE2; doing the same here
  # keeps float code in x87-free, x86_64-identical rounding, and ~3x faster.
  set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
  set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
endif()

# That everything links statically is the project's rule for every MinGW
# build, native ones too, so CMakeLists.txt sets it, not this file.

# /usr/bin/wine starts 32- and 64-bit programs alike, but for a 64-bit one it
# boots its 32-bit loader first and then re-executes Debian's wine64 (not on
# PATH): ~100 ms more per test. Source tools/lib/wine.sh before ctest
# so the runs use the build tree's prefix and a persistent wineserver.
if(_kmp_mingw_arch STREQUAL "x86_64")
  find_program(KMP_WINE NAMES wine64 wine PATHS /usr/lib/wine)
else()
  find_program(KMP_WINE NAMES wine)
endif()
if(KMP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/lib/wine-run.sh ${KMP_WINE})
endif()
