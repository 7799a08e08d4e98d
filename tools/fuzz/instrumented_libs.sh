#!/usr/bin/env bash
# instrumented_libs.sh DIR: builds libogg and opusfile from this machine's
# Debian sources with clang, libFuzzer coverage, ASan and UBSan, and installs
# them as shared libraries into DIR/prefix.
#
# The fuzz targets load the plug-in as the player does, and the plug-in then
# loads these in place of the system's builds: the fuzzer sees which paths of
# the Ogg and Opus container parsing an input takes, and the sanitizers check
# those libraries' memory accesses too. libopus stays the system's: the codec
# is fuzzed upstream, and instrumenting it would spend the fuzzer's time there.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/deps.sh
dir=$1
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
prefix=$dir/prefix
jobs=$(kmp_jobs)

# Pointer arithmetic on a null pointer is left recoverable in the libraries
# (and so open to tools/suppressions/ubsan.supp): libogg offsets its buffer pointer
# by zero before it has a buffer, which is undefined but reads nothing.
# Every other report still ends the run.
flags="-g -O2 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
flags+=" -fsanitize-recover=pointer-overflow"
flags+=" -fsanitize-coverage-ignorelist=$PWD/tools/fuzz/coverage_ignore.txt"
stamp="$flags $(clang --version | head -1) $(md5sum <tools/fuzz/coverage_ignore.txt)"
if [ -f "$prefix/.built" ] && [ "$(cat "$prefix/.built")" = "$stamp" ]; then exit 0; fi

bash tools/fuzz/debian_source.sh "$dir/src" libogg opusfile
rm -rf "$prefix" "$dir/obj"
# Built out of the source tree, so that the unpacked sources stay pristine.
build() {
    local name=$1; shift
    mkdir -p "$dir/obj/$name"
    (cd "$dir/obj/$name" &&
     "$dir/src/$name/configure" -q --prefix="$prefix" --disable-static \
         CC=clang CFLAGS="$flags" LDFLAGS="-fsanitize=address,undefined" \
         PKG_CONFIG_PATH="$prefix/lib/pkgconfig" "$@" >/dev/null &&
     make -s -j "$jobs" >/dev/null &&
     make -s install >/dev/null)
}
echo "== Instrumented libogg and opusfile" >&2
build libogg
# Only the file API is used: no HTTP, examples or documentation.
build opusfile --disable-http --disable-examples --disable-doc
echo "$stamp" >"$prefix/.built"
