#!/usr/bin/env bash
# fuzz/refresh-corpus.sh [TARGET...]: merges what the long runs found
# (build-fuzz/corpus/TARGET, which fuzz/long.sh grows) into the corpus kept
# in the repository, fuzz/corpus/TARGET, for every target or the TARGETs.
#
# The kept corpus holds the inputs that reach what the generated seeds do
# not: libFuzzer's -merge=1 starts from the seeds and the reproducers in
# fuzz/corpus/TARGET/regressions/ as covered, and takes, smallest first, each
# input of the kept corpus or the long run that adds a feature (an edge, or
# a new count of one) to them. What it takes replaces the kept corpus; the
# regressions stay as they are. CI replays the whole of it (fuzz/replay.sh).
# Prints, per target, the kept corpus's inputs and bytes before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source tools/lib/common.sh
source fuzz/env.sh
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${KMP_FUZZ_TARGETS[@]}")
bash fuzz/build.sh fuzz
dir=$(kmp_preset_dir fuzz)
kmp_fuzz_env "$root"

size_of() { find "$1" -maxdepth 1 -type f -printf '%s\n' | awk '{ n++; s += $1 } END { printf "%d inputs, %d bytes", n, s }'; }

for target in "${targets[@]}"; do
    kept=$root/fuzz/corpus/$target found=$dir/corpus/$target
    work=$dir/work/$target-refresh
    rm -rf "$work"
    mkdir -p "$work/covered" "$work/tmp" "$kept/regressions" "$found"
    # Covered already: the seeds and the reproducers, by names the merge's
    # own (the hash of each input) cannot take.
    for f in "$dir/seeds/$target"/* "$kept/regressions"/*; do
        [ -f "$f" ] && cp "$f" "$work/covered/seed-$(basename "$f")"
    done
    ls "$work/covered" >"$work/before"
    before=$(size_of "$kept")
    echo "== Merging into fuzz/corpus/$target" >&2
    mkdir -p "$work/kept"
    find "$kept" -maxdepth 1 -type f -exec cp {} "$work/kept/" \;
    (cd "$work" && TMPDIR=$work/tmp exec "$dir/$target" -merge=1 -timeout=30 \
        -max_len="$(kmp_fuzz_max_len "$target")" -merge_control_file="$work/control" \
        "$work/covered" "$work/kept" "$found") >"$work/merge.log" 2>&1 ||
        { tail -30 "$work/merge.log" >&2; echo "$target: the merge failed; log $work/merge.log" >&2; exit 1; }
    find "$kept" -maxdepth 1 -type f -delete
    { ls "$work/covered" | grep -vxFf "$work/before" || true; } | while read -r f; do cp "$work/covered/$f" "$kept/"; done
    echo "$target: kept corpus $before -> $(size_of "$kept"); $(find "$kept/regressions" -type f | wc -l) regressions"
done
