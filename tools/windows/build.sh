#!/usr/bin/env bash
# Cross-builds the plug-in, the command-line host and the test suite for one
# Windows architecture into build-win/ARCH (ARCH: i686 or x86_64), after the
# static, patched opusfile, libopus and libogg it links (deps/build.sh,
# cached in build-deps/ARCH).
# With TARGETs it builds only those (package.sh: just the DLL, kmp_opus).
# With KMP_DEPS_ROOT it links the libraries another checkout's deps/build.sh
# made in KMP_DEPS_ROOT/ARCH, as they are (tools/windows/reproducible.sh).
# Needs tools/windows/setup.sh to have run once.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/deps.sh
arch=${1:?usage: build.sh i686|x86_64 [TARGET...]}
shift

deps_root=${KMP_DEPS_ROOT:-$PWD/build-deps}
[ -n "${KMP_DEPS_ROOT:-}" ] || bash deps/build.sh "$arch"

# The tests' input files are encoded by the build machine's make_fixtures.
if [ $# -eq 0 ]; then
    [ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j "$(kmp_jobs)" --target make_fixtures >/dev/null
else
    set -- --target "$@"
fi

# No link-time optimisation of the project's own code: it would drop the
# entries that only the module-definition file names. (The libraries' own
# archives still optimise across each other at link time.)
cmake -S . -B "build-win/$arch" \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DKMP_DEPS_PREFIX="$deps_root/$arch" \
    -DKMP_WERROR=ON -DKMP_MAKE_FIXTURES="$PWD/build/make_fixtures" >/dev/null
cmake --build "build-win/$arch" -j "$(kmp_jobs)" "$@"
