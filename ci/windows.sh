#!/usr/bin/env bash
# CI stage, the Windows half of the test suite: both DLLs cross-built (the
# presets win-i686 and win-x86_64), the whole GoogleTest suite run under
# Wine for each, their export and import tables, their output against the
# Linux build's on each of libopus's paths, the 64-bit DLL linked again as
# a native MinGW build links it, their exp() and cos() against glibc's, the
# release zip, and that the release comes out the same when built again
# elsewhere. Builds all it needs, the Linux half it runs beside the DLLs
# included.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib/common.sh
need_packages "${KMP_LINUX_PACKAGES[@]}" "${KMP_DEPS_PACKAGES[@]}"
need_windows_tools

# The Linux build's part: make_fixtures encodes the tests' input files (the
# presets name it), make_sample the sample below, and its kmphost and
# plug-in are the reference the DLLs' output is compared with.
kmp_configure linux
kmp_build linux --target make_fixtures make_sample kmphost kmp_opus >/dev/null
linux=$(kmp_preset_dir linux)
for arch in i686 x86_64; do
    echo "== Windows $arch build"
    kmp_build_windows "$arch"
done

source tools/lib/wine.sh
kmp_wineserver_start
trap kmp_wineserver_stop EXIT

# The x86_64 DLL's output on both of libopus's paths: as chosen on this
# machine (the AVX2 kernels where it has AVX2), and with the SSE2 kernels
# forced, as a processor without AVX2 runs them.
kmp_processor_has avx2 || echo "note: this processor has no AVX2: every run below takes the SSE2 kernels"
for arch in i686 x86_64; do
    echo "== Windows $arch tests under Wine"
    kmp_test "win-$arch"
    dir=$(kmp_preset_dir "win-$arch")
    bash ci/check-dll.sh "$dir/kmp_opus.kpi" "$arch"
    bash ci/compare-output.sh "$arch" "$dir"
    # The i686 DLL has no AVX2 kernels (deps/patches/opus/0007).
    [ "$arch" = i686 ] || KMP_OPUS_SSE2_ONLY=1 bash ci/compare-output.sh "$arch-sse2" "$dir"
done

# A native MinGW build (MSYS2) has no prefix of the recipe: the target's own
# pkg-config finds the libraries, and CMake asks it for their static flags.
# The preset win-x86_64-pkg-config links that way, its pkg-config pointed at
# the libraries win-x86_64 links from its prefix, and must give the very DLL
# that win-x86_64 gives, and a kmphost.exe that plays the built-in sample
# with it to the bytes of the Linux build on Debian's libraries.
echo "== The x86_64 DLL linked as a native MinGW build links it, through pkg-config"
PKG_CONFIG_PATH=$(kmp_preset_cache win-x86_64 KMP_DEPS_PREFIX)/lib/pkgconfig kmp_configure win-x86_64-pkg-config
kmp_build win-x86_64-pkg-config --target kmp_opus kmphost >/dev/null
native=$(kmp_preset_dir win-x86_64-pkg-config)
release=$(kmp_preset_dir win-x86_64)
cmp "$native/kmp_opus.kpi" "$release/kmp_opus.kpi" ||
    { echo "FAIL the DLL linked through pkg-config is not the one linked from the prefix"; exit 1; }
bash ci/check-dll.sh "$native/kmp_opus.kpi" x86_64
sample=$(mktemp -d)
trap 'rm -rf "$sample"; kmp_wineserver_stop' EXIT
"$linux/make_sample" "$sample/sample.opus" >/dev/null
"$linux/kmphost" play "$linux/kmp_opus.so" "$sample/sample.opus" -o "$sample/reference.wav" >/dev/null
wine "$native/kmphost.exe" play "$native/kmp_opus.kpi" "$sample/sample.opus" -o "$sample/native.wav" | tr -d '\r' |
    grep '^Decoded:' && cmp "$sample/native.wav" "$sample/reference.wav" ||
    { echo "FAIL kmphost.exe linked through pkg-config does not play the sample as the Linux build does"; exit 1; }

echo "== The DLLs' exp and cos against glibc's, every result libopus can take"
bash ci/math-check.sh i686 x86_64

echo "== Windows release package"
zip=$(bash packaging/package.sh)
bash packaging/check-package.sh "$zip"
echo "== Windows release built twice from clean clones"
bash packaging/reproducible.sh
