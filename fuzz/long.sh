#!/usr/bin/env bash
# fuzz/long.sh [MINUTES] [PROCESSES] [TARGET...]: fuzzes every target (or
# the TARGETs) for MINUTES (default 8), all at once, each with PROCESSES
# processes (default: the job count shared among the targets), so that
# targets x PROCESSES processes run at once (and as many reference processes
# beside fuzz_differential's). The corpora
# are kept in build-fuzz/corpus/TARGET and grow from one run to the next,
# from the generated seeds and the corpus kept in fuzz/corpus/TARGET;
# crashes, leaks and time-outs land in build-fuzz/artifacts/TARGET and make
# the script fail. Prints one summary line per target.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib/common.sh
source fuzz/env.sh
minutes=${1:-8}
targets=("${KMP_FUZZ_TARGETS[@]}")
[ $# -gt 2 ] && targets=("${@:3}")
processes=${2:-$(( $(kmp_jobs) / ${#targets[@]} ))}
[ "$processes" -ge 1 ] || processes=1
bash fuzz/build.sh fuzz
dir=$(kmp_preset_dir fuzz)
for target in "${targets[@]}"; do rm -rf "$dir/artifacts/$target"; done
mkdir -p "$dir/work"
pids=() summaries=()
for target in "${targets[@]}"; do
    summary=$dir/work/$target.summary
    summaries+=("$summary")
    kept=$dir/work/$target-kept
    rm -rf "$kept"
    kmp_kept_corpus "$PWD" "$target" "$kept"
    bash fuzz/run.sh "$dir" "$target" $((minutes * 60)) "$processes" "$dir/corpus/$target" "$kept" >"$summary" &
    pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
cat "${summaries[@]}"
exit $status
