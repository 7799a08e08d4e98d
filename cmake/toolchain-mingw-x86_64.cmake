# Cross-compiles for 64-bit Windows with Debian's mingw-w64 and runs the results
# under Wine:  cmake -B build-win/x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake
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

# Everything static: the DLL and the test programs must not need
# libgcc_s_*.dll, libstdc++-6.dll or libwinpthread-1.dll beside them.
# The static opus/opusfile archives carry LTO bytecode, and GCC's linker
# plugin optimises it across libraries at every link that pulls them in,
# -flto given or not; -flto=auto only spreads that over all cores (a link
# takes ~5 s instead of ~9 s). A target that wants a quick link and can do
# without the ~2% can add -fno-lto to its link options.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -flto=auto")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -flto=auto")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -flto=auto")

# /usr/bin/wine starts 32- and 64-bit programs alike, but for a 64-bit one it
# boots its 32-bit loader first and then re-executes Debian's wine64 (not on
# PATH): ~100 ms more per test. Source tools/windows/wine-env.sh before ctest
# so the runs use the build tree's prefix and a persistent wineserver.
if(_kmp_mingw_arch STREQUAL "x86_64")
  find_program(KMP_WINE NAMES wine64 wine PATHS /usr/lib/wine)
else()
  find_program(KMP_WINE NAMES wine)
endif()
if(KMP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/windows/wine-run.sh ${KMP_WINE})
endif()

# The static, patched libraries of deps/build.sh for this architecture.
get_filename_component(_kmp_repo "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(KMP_DEPS_PREFIX "${_kmp_repo}/build-deps/${_kmp_mingw_arch}" CACHE PATH "")
