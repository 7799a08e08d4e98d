#!/usr/bin/env bash
# sanitized_libs.sh DIR fuzz|asan: builds libogg and opusfile from this
# machine's Debian sources, instrumented, and installs them as shared
# libraries into DIR/prefix, for a build that points pkg-config there.
#   fuzz  clang with libFuzzer coverage, ASan and UBSan, for the fuzz targets:
#         the fuzzer then sees which paths of the Ogg and Opus container
#         parsing an input takes.
#   asan  gcc with ASan and UBSan, for the sanitized test suite.
# Either way the sanitizers check those libraries' memory accesses too, and
# LeakSanitizer can tell by name which of their functions lost a block: the
# system's builds have neither frame pointers nor symbols for their internal
# functions. libopus stays the system's: the codec is fuzzed upstream, and
# instrumenting it would spend the fuzzer's time there.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/deps.sh
dir=$1 flavor=$2
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
prefix=$dir/prefix

# Pointer arithmetic on a null pointer is left recoverable in the libraries,
# and so open to tools/suppressions/ubsan.supp: libogg offsets its buffer
# pointer by zero before it has a buffer, which is undefined but reads
# nothing. Every other report still ends the run.
flags="-g -O2 -fno-omit-frame-pointer -fno-sanitize-recover=all -fsanitize-recover=pointer-overflow"
case $flavor in
    fuzz)
        cc=clang
        flags+=" -fsanitize=fuzzer-no-link,address,undefined"
        flags+=" -fsanitize-coverage-ignorelist=$PWD/tools/fuzz/coverage_ignore.txt"
        extra=$(md5sum <tools/fuzz/coverage_ignore.txt) ;;
    asan)
        cc=gcc
        flags+=" -fsanitize=address,undefined"
        extra= ;;
    *) echo "usage: sanitized_libs.sh DIR fuzz|asan" >&2; exit 2 ;;
esac
stamp="$flags $($cc --version | head -1) $extra"
if [ -f "$prefix/.built" ] && [ "$(cat "$prefix/.built")" = "$stamp" ]; then exit 0; fi

bash tools/debian_source.sh "$dir/src" libogg opusfile
rm -rf "$prefix" "$dir/obj"
# Built out of the source tree, so that the unpacked sources stay pristine.
build() {
    local name=$1; shift
    local log=$dir/obj/$name.log
    mkdir -p "$dir/obj/$name"
    if ! (cd "$dir/obj/$name" &&
          "$dir/src/$name/configure" --prefix="$prefix" --disable-static \
              CC=$cc CFLAGS="$flags" LDFLAGS="-fsanitize=address,undefined" \
              PKG_CONFIG_PATH="$prefix/lib/pkgconfig" "$@" &&
          make -j "$(kmp_jobs)" && make install) >"$log" 2>&1; then
        tail -40 "$log" >&2
        echo "sanitized_libs.sh: building $name failed; the whole log is $log" >&2
        exit 1
    fi
}
echo "== Sanitized libogg and opusfile ($flavor)" >&2
build libogg
# Only the file API is used: no HTTP, examples or documentation.
build opusfile --disable-http --disable-examples --disable-doc
echo "$stamp" >"$prefix/.built"
