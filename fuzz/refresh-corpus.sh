#!/usr/bin/env bash
# fuzz/refresh-corpus.sh [TARGET...]: merges what the long runs found
# (build-fuzz/corpus/TARGET, which fuzz/long.sh grows) into the corpus kept
# in the repository, fuzz/corpus/TARGET/inputs.tar.xz, for every target or
# the TARGETs (the layout: kmp_kept_corpus in fuzz/env.sh).
#
# The kept inputs are those that reach what the generated seeds do not:
# libFuzzer's -merge=1 counts the seeds and the reproducers in
# fuzz/corpus/TARGET/regressions/ as covered, and takes, smallest first, each
# input of the kept corpus or the long run that adds a feature (an edge, or
# a new count of one) to them. What it takes replaces the kept inputs; the
# regressions stay as they are. CI replays all of it (fuzz/replay.sh); so
# does this script once it has merged, recording for fuzz_differential the
# ceiling on Debian's side's known deaths that the replay then holds to.
# Prints, per target, the kept inputs and the archive's size before and
# after, and the replay's summary.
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

# inputs, bytes, and the archive's bytes
size_of() {
    local files archive=$root/fuzz/corpus/$2/inputs.tar.xz
    files=$(find "$1" -maxdepth 1 -type f -printf '%s\n' | awk '{ n++; s += $1 } END { printf "%d inputs of %d bytes", n, s }')
    echo "$files, packed $([ -f "$archive" ] && stat -c %s "$archive" || echo 0) bytes"
}

for target in "${targets[@]}"; do
    found=$dir/corpus/$target work=$dir/work/$target-refresh
    rm -rf "$work"
    mkdir -p "$work/covered" "$work/tmp" "$found" "$root/fuzz/corpus/$target"
    kmp_kept_corpus "$root" "$target" "$work/kept"
    before=$(size_of "$work/kept" "$target")
    # Covered already: the seeds and the reproducers, under names that the
    # merge's own (each input's hash) cannot take.
    for f in "$dir/seeds/$target"/* "$work/kept/regressions"/*; do
        [ -f "$f" ] && cp "$f" "$work/covered/covered-$(basename "$f")"
    done
    rm -rf "$work/kept/regressions"
    echo "== Merging into fuzz/corpus/$target" >&2
    (cd "$work" && TMPDIR=$work/tmp exec "$dir/$target" -merge=1 -timeout=30 \
        -max_len="$(kmp_fuzz_max_len "$target")" -merge_control_file="$work/control" \
        "$work/covered" "$work/kept" "$found") >"$work/merge.log" 2>&1 ||
        { tail -30 "$work/merge.log" >&2; echo "$target: the merge failed; log $work/merge.log" >&2; exit 1; }
    mkdir -p "$work/taken"
    find "$work/covered" -maxdepth 1 -type f ! -name 'covered-*' -exec mv {} "$work/taken/" \;
    kmp_pack_corpus "$work/taken" "$root/fuzz/corpus/$target/inputs.tar.xz"
    echo "$target: kept $before -> $(size_of "$work/taken" "$target"); $(find "$root/fuzz/corpus/$target/regressions" -type f 2>/dev/null | wc -l) regressions"
    KMP_FUZZ_RECORD_DEATHS=1 bash fuzz/replay.sh "$dir" "$target" | tail -1
done
