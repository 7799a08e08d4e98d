# Builds the plug-in and kmphost for 32-bit x86 Linux with Debian's multilib
# gcc (-m32), on the libraries of `deps/build.sh linux-i686`: the i686 DLL's
# code, to be profiled and timed natively (the preset linux-i686). The tests
# and the benchmarks need 32-bit packages Debian does not install beside the
# 64-bit ones, so only the plug-in and the host are built
# (bench/profile.sh does this).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# The i686 DLL's code generation (toolchain-mingw-x86_64.cmake, deps/build.sh).
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
# The libraries' code is not position-independent, as a 32-bit DLL's is not
# (position-independent code holds the table of globals in a register, one
# of seven): the code that link-time optimisation makes for the plug-in,
# which gcc makes position-independent for a shared object unless told
# otherwise, neither; the plug-in's text relocations are meant.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32 -fno-pic -Wl,-z,notext")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32 -fno-pic -Wl,-z,notext")
set(CMAKE_AR gcc-ar CACHE FILEPATH "")
set(CMAKE_RANLIB gcc-ranlib CACHE FILEPATH "")
set(CMAKE_C_COMPILER_AR gcc-ar CACHE FILEPATH "")
set(CMAKE_CXX_COMPILER_AR gcc-ar CACHE FILEPATH "")
set(CMAKE_C_COMPILER_RANLIB gcc-ranlib CACHE FILEPATH "")
set(CMAKE_CXX_COMPILER_RANLIB gcc-ranlib CACHE FILEPATH "")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
