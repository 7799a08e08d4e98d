#!/usr/bin/env bash
# replay.sh DIR TARGET [CORPUS]: runs every input of CORPUS (default
# fuzz/corpus/TARGET, the kept corpus, with its regressions/ folder) once
# through TARGET, built in the preset folder DIR by build.sh, under the
# sanitizers' settings of env.sh, and mutates nothing: libFuzzer's -runs=0,
# which reads the folder and its subfolders. A crash, leak, time-out or
# difference on any input fails it, and the input is written to
# DIR/artifacts/TARGET. The last line printed is its summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/fuzz/env.sh"
dir=$(cd "$1" && pwd) target=$2 corpus=${3:-$root/fuzz/corpus/$2}
kmp_fuzz_env "$root"
[ -d "$corpus" ] || { echo "replay: no corpus at $corpus" >&2; exit 1; }
corpus=$(cd "$corpus" && pwd)
artifacts=$dir/artifacts/$target
work=$dir/work/$target-replay
rm -rf "$work"
mkdir -p "$artifacts" "$work/tmp"
export TMPDIR=$work/tmp
log=$work/replay.log
# libFuzzer reads no empty file (it runs the empty input once anyway).
inputs=$(find "$corpus" -type f -size +0 | wc -l)
bytes=$(find "$corpus" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
start=$SECONDS status=0
(cd "$work" && exec "$dir/$target" -runs=0 -timeout=30 -max_len="$(kmp_fuzz_max_len "$target")" \
    -artifact_prefix="$artifacts/" "$corpus") >"$log" 2>&1 || status=$?
# libFuzzer counts the files it read; one it skipped would not be replayed.
read_count=$(sed -nE 's/^INFO: +([0-9]+) files found in .*/\1/p' "$log" | head -1)
if [ "$status" -ne 0 ] || [ "${read_count:-0}" -ne "$inputs" ] || ! grep -qE '^#[0-9]+[[:space:]]+DONE ' "$log"; then
    grep -E 'ERROR|SUMMARY|kmp fuzz:|runtime error|Test unit written|files found' "$log" | head -40 >&2 || true
    echo "$target: replay of ${corpus#"$root"/} FAILED (status $status, ${read_count:-no} of $inputs inputs read); log $log" >&2
    exit 1
fi
echo "$target: replayed the $inputs inputs ($bytes bytes) of ${corpus#"$root"/} in $((SECONDS - start)) s$(
    sed -nE 's/^(kmp differential: .*)/; \1/p' "$log" | tail -1)"
