#!/usr/bin/env bash
# run.sh DIR TARGET SECONDS PROCESSES CORPUS [FROM...]: fuzzes TARGET, built
# in the preset folder DIR by build.sh, for SECONDS with PROCESSES processes
# (libFuzzer's fork mode when more than one), growing the corpus folder
# CORPUS from DIR/seeds/TARGET and the folders FROM.
# Crashes, leaks and time-outs are written to DIR/artifacts/TARGET and fail
# the run. With KMP_FUZZ_KEEP_GOING=1 fork mode (then even for one process)
# goes on past each one until the time is up, so that a long run collects
# every kind it meets rather than the first. The last line printed is the
# run's summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/fuzz/env.sh"
dir=$1 target=$2 seconds=$3 processes=$4 corpus=$5
from=("${@:6}")
kmp_fuzz_env "$root"
mkdir -p "$corpus"
dir=$(cd "$dir" && pwd) corpus=$(cd "$corpus" && pwd)

artifacts=$dir/artifacts/$target
work=$dir/work/$target
rm -rf "$work/tmp"
mkdir -p "$artifacts" "$work/tmp"
# The targets' input files go here: the processes of fork mode are ended
# without their exit handlers, which would remove them.
export TMPDIR=$work/tmp
# fuzz_differential adds a line per process here: its inputs, and those on
# which Debian's side died of a fault our patches mend.
export KMP_DIFFERENTIAL_STATS=$work/differential.stats
rm -f "$KMP_DIFFERENTIAL_STATS"
log=$work/fuzz.log
args=(-max_total_time="$seconds" -timeout=30 -max_len="$(kmp_fuzz_max_len "$target")"
      -dict="$root/fuzz/opus.dict" -artifact_prefix="$artifacts/" -print_final_stats=1)
fork=0
[ "$processes" -gt 1 ] || [ "${KMP_FUZZ_KEEP_GOING:-0}" = 1 ] && fork=1
[ $fork = 1 ] && args+=(-fork="$processes")
[ $fork = 1 ] && [ "${KMP_FUZZ_KEEP_GOING:-0}" = 1 ] && args+=(-ignore_crashes=1)
echo "== Fuzzing $target for $seconds s with $processes process(es)" >&2
status=0
# In its own folder, where fork mode keeps its temporary files.
(cd "$work" && exec "$dir/$target" "${args[@]}" "$corpus" "$dir/seeds/$target" "${from[@]}") >"$log" 2>&1 || status=$?
# CPU time of the run and every process it waited for (fuzz_differential's
# reference processes among them): the second line of times.
times >"$work/times"
cpu=$(sed -n 2p "$work/times" | awk '{ for (i = 1; i <= 2; ++i) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] } } END { printf "%.0f", s }')
unset KMP_DIFFERENTIAL_STATS

# Fork mode reports the whole run's executions on each status line, one
# process in its final statistics.
if [ $fork = 1 ]; then
    execs=$(grep -E '^#[0-9]+: cov: ' "$log" | tail -1 | sed -E 's/^#([0-9]+):.*/\1/' || true)
else
    execs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$log" | tail -1)
fi
units=$(find "$corpus" -type f | wc -l)
# The coverage of the corpus reached, counted alike for either mode: one
# pass over it in a single process.
line=$( (cd "$work" && "$dir/$target" -runs=0 -max_len="$(kmp_fuzz_max_len "$target")" "$corpus") 2>&1 |
       grep -E '^#[0-9]+\s+(INITED|DONE)\s+cov: ' | tail -1 || true)
cov=$(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<<"$line")
ft=$(sed -nE 's/.*ft: ([0-9]+).*/\1/p' <<<"$line")
summary="$target: ${execs:-?} executions in $seconds s x $processes process(es), $cpu CPU seconds; corpus of $units inputs covers ${cov:-?} edges, ${ft:-?} features"
if [ -f "$work/differential.stats" ]; then
    summary+=$(sed -E 's/^[^;]*: ([0-9]+) inputs[^;]* on ([0-9]+).*/\1 \2/' "$work/differential.stats" |
        awk '{ n += $1; d += $2 } END { printf "; Debian'"'"'s side died of a known fault on %d of %d inputs", d, n }')
fi
if [ "$status" -ne 0 ] || ls "$artifacts"/* >/dev/null 2>&1; then
    grep -E 'ERROR|SUMMARY|kmp fuzz:|runtime error|Test unit written|#[0-9]+ +in ' "$log" | head -40 >&2 || true
    echo "$target: FAILED (status $status); $(find "$artifacts" -type f | wc -l) artifacts in $artifacts, log $log" >&2
    echo "$summary" >&2
    exit 1
fi
echo "$summary"
