#!/usr/bin/env bash
# compare-output.sh LABEL BUILD: the plug-in of BUILD decodes every fixture
# (made afresh by build/make_fixtures) to exactly the bytes that the Linux
# build in build/ does with Debian's own opusfile and libopus: the WAVs the
# two command-line hosts write must be identical, and a file one host
# refuses the other must refuse too. BUILD is a Linux build folder or a
# Windows one (build-win/ARCH, run under Wine; source
# tools/windows/wine-env.sh first). A file that kills the reference (an
# input for one of opusfile's faults that only the patched libraries
# survive) has no output to compare.
set -uo pipefail
label=$1 build=$2
if [ -f "$build/kmphost.exe" ]; then
    host=(wine "$build/kmphost.exe") plugin=$build/kmp_opus.kpi
else
    host=("$build/kmphost") plugin=$build/kmp_opus.so
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fixtures=$work/fixtures
build/make_fixtures "$fixtures" || exit 1
passed=0 failed=0 skipped=()
for path in "$fixtures"/*; do
    [ -f "$path" ] || continue
    f=${path##*/}
    # In a subshell, so that a death by signal is not reported on our stderr.
    (build/kmphost play build/kmp_opus.so "$path" -o "$work/$f.reference.wav"; exit $?) >/dev/null 2>&1
    want=$?
    if [ "$want" -gt 128 ]; then skipped+=("$f"); continue; fi
    "${host[@]}" play "$plugin" "$path" -o "$work/$f.$label.wav" >/dev/null 2>&1
    got=$?
    if [ "$got" -ne "$want" ]; then
        echo "FAIL $label $f: exit status $got, the reference's $want"; failed=$((failed + 1))
    elif [ "$want" -eq 0 ] && ! cmp -s "$work/$f.reference.wav" "$work/$f.$label.wav"; then
        echo "FAIL $label $f: output differs from the Linux build on Debian's libraries"; failed=$((failed + 1))
    else
        passed=$((passed + 1))
    fi
done
echo "$label output comparison: $passed fixtures identical, $failed differ${skipped:+; the reference dies on ${skipped[*]}}"
[ $failed -eq 0 ] && [ $passed -gt 0 ]
