#!/usr/bin/env bash
# CI stage: valgrind.sh [PRESET]: the command-line host of a Linux build
# (the preset static by default: the plug-in on the patched libraries, as it
# ships; configured already) playing and reading the tags of every fixture
# under valgrind's memcheck. Any error, and any block not freed at exit,
# fails the stage.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib/common.sh
need_packages "${KMP_LINUX_PACKAGES[@]}" valgrind

preset=${1:-static}
build=$(kmp_preset_dir "$preset")
echo "== valgrind memcheck of the command-line host (the preset $preset)"
kmp_build "$preset" >/dev/null
work=$build/valgrind
rm -rf "$work"
mkdir -p "$work/logs"
"$build/make_fixtures" "$work/fixtures"

# run NAME WANT_STATUS ARGS...: kmphost ARGS under memcheck, which must exit
# with WANT_STATUS (the host's own) and report nothing.
run() {
    local name=$1 want=$2 status=0
    shift 2
    valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=all \
        --errors-for-leak-kinds=all --track-origins=yes --log-file="$work/logs/$name.log" \
        "$build/kmphost" "$@" >/dev/null 2>&1 || status=$?
    if [ "$status" -ne "$want" ]; then
        echo "FAIL $name: status $status, want $want"; sed 's/^/    /' "$work/logs/$name.log"
        return 1
    fi
    grep -q 'ERROR SUMMARY: 0 errors' "$work/logs/$name.log" && grep -q 'in use at exit: 0 bytes' "$work/logs/$name.log"
}
export -f run
export work build

jobs=()
for f in "$work"/fixtures/*; do
    [ -f "$f" ] || continue
    name=$(basename "$f")
    # Under valgrind the host must end as it does without it (1 for a file
    # that is not Ogg Opus; the test suite checks which those are).
    want=0
    "$build/kmphost" play "$build/kmp_opus.so" "$f" >/dev/null 2>&1 || want=$?
    jobs+=("play-$name $want play $build/kmp_opus.so $f -o $work/$name.wav"
           "seek-$name $want play $build/kmp_opus.so $f --seek 700 --buffer 4098"
           "seek-early-$name $want play $build/kmp_opus.so $f --seek 104"
           "tags-$name $want tags $build/kmp_opus.so $f")
done
failed=0
printf '%s\n' "${jobs[@]}" | xargs -P "$(kmp_jobs)" -L 1 bash -c 'run "$@"' run || failed=1
runs=${#jobs[@]}
clean=$(grep -l 'ERROR SUMMARY: 0 errors' "$work"/logs/*.log | xargs grep -l 'in use at exit: 0 bytes' | wc -l)
echo "valgrind: $runs runs of kmphost, $clean with 0 errors and 0 bytes in use at exit"
[ "$failed" -eq 0 ] && [ "$clean" -eq "$runs" ]
