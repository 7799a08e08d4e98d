#!/usr/bin/env bash
# compare-output.sh LABEL BUILD: the plug-in of BUILD decodes every fixture
# (made afresh by the reference's make_fixtures) to exactly the bytes that
# the reference, the Linux build of the preset linux on Debian's own
# opusfile and libopus, does: the WAVs the two command-line hosts write must
# be identical, and a file one host refuses the other must refuse too. BUILD
# plays each fixture twice, in the block size the plug-in reports and in
# calls of 4,098 bytes (no whole number of packets, nor of frames), against
# the reference's block-sized play: the same bytes whatever the slicing, on
# every build; and twice from a seek (at 2.1 and 5.7 s, inside the damage of
# most damaged fixtures, or past the end of the short ones, which rewinds)
# against the reference's play from the same seek. BUILD is a Linux build
# folder or a Windows one (kmphost.exe, run under Wine; source
# tools/lib/wine.sh first). A file that kills the reference (an input for
# one of opusfile's faults that only the patched libraries survive) has no
# output to compare.
# Then the benchmarks' ten-minute files (music-like at 128 kbit/s,
# noise-rich at 256 kbit/s, speech-like at 64 kbit/s; made once by
# make_fixtures --long into the reference's long-files), whose decoded WAVs
# must have the same SHA-256. The reference is built first if need be.
set -uo pipefail
label=$1
build=$(cd "$2" && pwd) || exit 1
cd "$(dirname "$0")/.."
source tools/lib/common.sh
kmp_configure linux && kmp_build linux --target kmp_opus kmphost make_fixtures >/dev/null || exit 1
ref=$(kmp_preset_dir linux)
ref_play=("$ref/kmphost" play "$ref/kmp_opus.so")
if [ -f "$build/kmphost.exe" ]; then
    host=(wine "$build/kmphost.exe") plugin=$build/kmp_opus.kpi
else
    host=("$build/kmphost") plugin=$build/kmp_opus.so
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fixtures=$work/fixtures
"$ref/make_fixtures" "$fixtures" || exit 1
passed=0 failed=0 skipped=()
for path in "$fixtures"/*; do
    [ -f "$path" ] || continue
    f=${path##*/}
    # In a subshell, so that a death by signal is not reported on our stderr.
    ("${ref_play[@]}" "$path" -o "$work/$f.reference.wav"; exit $?) >/dev/null 2>&1
    want=$?
    if [ "$want" -gt 128 ]; then skipped+=("$f"); continue; fi
    ok=1
    # Block-sized calls and calls of 4,098 bytes against the reference's
    # block-sized play; and from a seek into the damaged parts of the
    # timeline table's files, against the reference's play from the same one.
    for run in "" "--buffer 4098" "--seek 2100" "--seek 5700"; do
        reference=$work/$f.reference.wav
        if [ "${run%% *}" = --seek ]; then
            reference=$work/$f.reference-seek.wav
            # shellcheck disable=SC2086
            "${ref_play[@]}" "$path" -o "$reference" $run >/dev/null 2>&1
        fi
        # shellcheck disable=SC2086
        "${host[@]}" play "$plugin" "$path" -o "$work/$f.$label.wav" $run >/dev/null 2>"$work/stderr"
        got=$?
        # Once in a few hundred runs a wine process has failed with the
        # host's "cannot be used" status on a file it plays every other time:
        # say what it printed, and run it once more. A fault of the plug-in's
        # fails the second run too, or its output the comparison.
        if [ "$got" -ne "$want" ] && [ "${host[0]}" = wine ]; then
            echo "note: $label $f, ${run:-block-sized calls}: exit status $got, the reference's $want; run again. It printed: $(tr '\n' ' ' <"$work/stderr" | cut -c1-400)"
            # shellcheck disable=SC2086
            "${host[@]}" play "$plugin" "$path" -o "$work/$f.$label.wav" $run >/dev/null 2>&1
            got=$?
        fi
        calls=${run:-block-sized calls}
        if [ "$got" -ne "$want" ]; then
            echo "FAIL $label $f, $calls: exit status $got, the reference's $want"; ok=0
        elif [ "$want" -eq 0 ] && ! cmp -s "$reference" "$work/$f.$label.wav"; then
            echo "FAIL $label $f, $calls: output differs from the Linux build on Debian's libraries"; ok=0
        fi
    done
    if [ $ok -eq 1 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
echo "$label output comparison: $passed fixtures identical, $failed differ${skipped:+; the reference dies on ${skipped[*]}}"

long=0
mapfile -t long_files < <("$ref/make_fixtures" --long "$ref/long-files") || exit 1
[ ${#long_files[@]} -gt 0 ] || { echo "FAIL $label: make_fixtures --long made no files"; exit 1; }
for entry in "${long_files[@]}"; do
    name=${entry%% *} path=${entry#* }
    "${ref_play[@]}" "$path" -o "$work/long.wav" >/dev/null 2>&1 ||
        { echo "FAIL $label $name: the reference cannot decode it"; failed=$((failed + 1)); continue; }
    want=$(sha256sum <"$work/long.wav" | cut -c1-64)
    rm -f "$work/long.wav"
    "${host[@]}" play "$plugin" "$path" -o "$work/long.wav" >/dev/null 2>&1
    got=$?
    if [ $got -ne 0 ]; then
        echo "FAIL $label $name: exit status $got"; failed=$((failed + 1)); continue
    fi
    got=$(sha256sum <"$work/long.wav" | cut -c1-64)
    rm -f "$work/long.wav"
    if [ "$got" != "$want" ]; then
        echo "FAIL $label $name: SHA-256 $got, the Linux build's $want"; failed=$((failed + 1))
    else
        long=$((long + 1))
        echo "$label $name: SHA-256 ${got:0:16}... as the Linux build's"
    fi
done
[ $failed -eq 0 ] && [ $passed -gt 0 ] && [ $long -eq ${#long_files[@]} ]
