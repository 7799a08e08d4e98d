#!/usr/bin/env bash
# replay.sh DIR TARGET [CORPUS]: runs every input of CORPUS (default: the
# corpus kept in fuzz/corpus/TARGET, its inputs and its regressions, see
# kmp_kept_corpus in env.sh) once through TARGET, built in the preset
# folder DIR by build.sh, under the sanitizers' settings of env.sh, and
# mutates nothing: libFuzzer's -runs=0, which reads the folder and its
# subfolders. A crash, leak, time-out or difference on any input fails it,
# and the input is written to DIR/artifacts/TARGET. The last line printed
# is its summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/fuzz/env.sh"
dir=$(cd "$1" && pwd) target=$2
kmp_fuzz_env "$root"
artifacts=$dir/artifacts/$target
work=$dir/work/$target-replay
rm -rf "$work"
mkdir -p "$artifacts" "$work/tmp"
if [ $# -ge 3 ]; then
    corpus=$(cd "$3" && pwd) name=${corpus#"$root"/}
else
    [ -d "$root/fuzz/corpus/$target" ] || { echo "replay: no corpus in fuzz/corpus/$target" >&2; exit 1; }
    corpus=$work/corpus name=fuzz/corpus/$target
    kmp_kept_corpus "$root" "$target" "$corpus"
fi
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
    echo "$target: replay of $name FAILED (status $status, ${read_count:-no} of $inputs inputs read); log $log" >&2
    exit 1
fi
echo "$target: replayed the $inputs inputs ($bytes bytes) of $name in $((SECONDS - start)) s$(
    sed -nE 's/^(kmp differential: .*)/; \1/p' "$log" | tail -1)"
