# Cross-compiles for 32-bit Windows with Debian's mingw-w64 and runs the results
# under Wine (the preset win-i686).
set(_kmp_mingw_arch i686)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-x86_64.cmake)
