#!/usr/bin/env bash
# CI stage: math-check.sh [ARCH...]: the exp() and cos() that the DLLs link
# (lib/libkmp_musl_math.a of deps/build.sh, ahead of mingw-w64's x87 code)
# give every float result that libopus can take from them exactly as glibc
# does on Linux, where Debian's libopus runs: ci/math_check.c hashes them
# block by block, once against glibc and once per architecture (default
# both) against the archive under Wine, and every block must agree. The
# arguments: all 2^32 floats for exp (libopus's celt_exp2), every float of
# [-4, 4] for cos (celt_cos_norm, whose arguments lie in [0, pi/2]). It also
# checks that each DLL carries none of the x87 instructions mingw-w64's exp
# and cos are made of, so the DLL did link the archive. About a minute on
# KMP_JOBS (default: all) cores.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib/common.sh
[ $# -gt 0 ] || set -- i686 x86_64
threads=$(kmp_jobs)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flags=(-O2 -ffp-contract=off -fno-math-errno -Wall -Wextra -Werror)
# The Windows program links whole, as every Windows program of the project
# does (CMakeLists.txt), so that Wine runs it with nothing beside it; the
# archive's functions check the stack protector's guard, which this program,
# not being the DLL, takes from libssp.
windows_flags=(-static -fstack-protector-strong)

gcc "${flags[@]}" -o "$work/math_check" ci/math_check.c -lm -lpthread
source tools/lib/wine.sh
kmp_wineserver_start
trap 'rm -rf "$work"; kmp_wineserver_stop' EXIT

failed=0
for fn in exp cos; do
    SECONDS=0
    "$work/math_check" "$fn" "$threads" >"$work/$fn.glibc"
    echo "math-check: $fn with glibc: $(wc -l <"$work/$fn.glibc") blocks in ${SECONDS} s"
done
for arch in "$@"; do
    prefix=$(kmp_preset_cache "win-$arch" KMP_DEPS_PREFIX)
    [ -f "$prefix/lib/libkmp_musl_math.a" ] || bash deps/build.sh "$arch"
    arch_flags=()
    [ "$arch" = i686 ] && arch_flags=(-msse2 -mfpmath=sse)
    exe=$work/math_check_$arch.exe
    "$arch-w64-mingw32-gcc-posix" "${flags[@]}" "${arch_flags[@]}" "${windows_flags[@]}" -o "$exe" ci/math_check.c \
        -L"$prefix/lib" -lkmp_musl_math -lm -lpthread
    loader=wine
    [ "$arch" = x86_64 ] && [ -x /usr/lib/wine/wine64 ] && loader=/usr/lib/wine/wine64
    for fn in exp cos; do
        SECONDS=0
        "$loader" "$exe" "$fn" "$threads" | tr -d '\r' >"$work/$fn.$arch"
        # Both list the blocks in the same order: line by line, a block
        # differs where its index or float hash does.
        mapfile -t differ < <(paste -d' ' "$work/$fn.glibc" "$work/$fn.$arch" | awk '$1 != $4 || $2 != $5 {print $1}')
        if [ "$(wc -l <"$work/$fn.$arch")" -ne "$(wc -l <"$work/$fn.glibc")" ]; then
            echo "FAIL math-check $arch $fn: $(wc -l <"$work/$fn.$arch") blocks, glibc's $(wc -l <"$work/$fn.glibc")"
            failed=1
        elif [ ${#differ[@]} -ne 0 ]; then
            b=${differ[0]}
            "$work/math_check" "$fn" dump "$b" "$work/$fn.$b.glibc"
            "$loader" "$exe" "$fn" dump "$b" "$work/$fn.$b.$arch"
            first=$(cmp "$work/$fn.$b.glibc" "$work/$fn.$b.$arch" | awk '{print $5 + 0}')
            first=$(( (first - 1) / 8 * 8 ))
            show() { od -A n -t x4 -j "$first" -N 8 "$1"; }
            echo "FAIL math-check $arch $fn: ${#differ[@]} blocks differ; first at argument and result" \
                 "$(show "$work/$fn.$b.$arch") (glibc's: $(show "$work/$fn.$b.glibc"))"
            failed=1
        else
            doubles=$(paste -d' ' "$work/$fn.glibc" "$work/$fn.$arch" | awk '$3 != $6' | wc -l)
            echo "math-check $arch $fn: every float result glibc's (${SECONDS} s);" \
                 "the double results differ in $doubles blocks"
        fi
    done
    dll=$(kmp_preset_dir "win-$arch")/kmp_opus.kpi
    if [ -f "$dll" ]; then
        x87=$("$arch-w64-mingw32-objdump" -d "$dll" | grep -cE '\s(f2xm1|fcos|fsin|fsincos)\b' || true)
        if [ "$x87" -ne 0 ]; then
            echo "FAIL math-check $arch: $dll holds $x87 x87 instructions of mingw-w64's exp and cos"
            failed=1
        else
            echo "math-check $arch: $dll holds no x87 exp or cos"
        fi
    fi
done
exit $failed
