#!/usr/bin/env bash
# replay.sh DIR TARGET [CORPUS]: runs every input of CORPUS (default: the
# corpus kept in fuzz/corpus/TARGET, its inputs and its regressions, see
# kmp_kept_corpus in env.sh) once through TARGET, built in the preset
# folder DIR by build.sh, under the sanitizers' settings of env.sh, and
# mutates nothing: libFuzzer's -runs=0, which reads the folder and its
# subfolders. A crash, leak, time-out or difference on any input fails it,
# and the input is written to DIR/artifacts/TARGET. The last line printed
# is its summary.
#
# fuzz_differential has no reference past the point where Debian's side dies
# of a fault our patches mend, so a change that made it die more often would
# quietly compare less. The replay of the kept corpus is deterministic: the
# number of its inputs on which that side died, as fuzz/refresh-corpus.sh
# last recorded it in fuzz/corpus/TARGET/known-deaths, is a ceiling, and
# more deaths fail the replay. KMP_FUZZ_RECORD_DEATHS=1 records the count
# instead (after a reproducer is added to the regressions by hand, say).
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
tally=$(sed -nE 's/^(kmp differential: .*)/\1/p' "$log" | tail -1)
if [ -n "$tally" ] && [ $# -lt 3 ]; then
    died=$(sed -nE 's/^kmp differential: [0-9]+ inputs, [^;]* on ([0-9]+).*/\1/p' <<<"$tally")
    ceiling_file=$root/fuzz/corpus/$target/known-deaths
    if [ "${KMP_FUZZ_RECORD_DEATHS:-0}" = 1 ]; then
        printf '%s\n' "$died" >"$ceiling_file"
        tally+="; recorded as the ceiling in ${ceiling_file#"$root"/}"
    elif [ ! -f "$ceiling_file" ]; then
        echo "$target: no ceiling on Debian's side's known deaths in ${ceiling_file#"$root"/} (KMP_FUZZ_RECORD_DEATHS=1 records one)" >&2
        exit 1
    else
        ceiling=$(cat "$ceiling_file")
        if [ "$died" -gt "$ceiling" ]; then
            echo "$target: Debian's side died of a known fault on $died inputs of the replay, more than the $ceiling of ${ceiling_file#"$root"/}: the comparison now stops early on more of them; ${tally#kmp differential: }" >&2
            exit 1
        fi
        tally+=" (at most $ceiling)"
    fi
fi
echo "$target: replayed the $inputs inputs ($bytes bytes) of $name in $((SECONDS - start)) s${tally:+; $tally}"
