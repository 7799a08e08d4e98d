#!/usr/bin/env bash
# The DLL decodes every fixture to exactly the bytes the Linux build does
# with Debian's own opusfile and libopus: the WAVs written by the two
# command-line hosts must be identical. Run with tools/windows/wine-env.sh
# sourced.
set -uo pipefail
arch=$1 fixtures=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
for f in stereo mono surround51 rate44100 samples47999 chained holed tags_mixed; do
    build/kmphost play build/kmp_opus.so "$fixtures/$f.opus" -o "$work/$f.linux.wav" >/dev/null
    wine "build-win/$arch/kmphost.exe" play "build-win/$arch/kmp_opus.kpi" "$fixtures/$f.opus" \
        -o "$work/$f.$arch.wav" >/dev/null 2>&1
    if cmp -s "$work/$f.linux.wav" "$work/$f.$arch.wav"; then
        passed=$((passed + 1))
    else
        echo "FAIL $arch $f.opus: output differs from the Linux build"; failed=$((failed + 1))
    fi
done
echo "$arch output comparison: $passed passed, $failed failed"
[ $failed -eq 0 ]
