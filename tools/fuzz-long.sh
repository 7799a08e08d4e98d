#!/usr/bin/env bash
# tools/fuzz-long.sh [MINUTES] [PROCESSES]: fuzzes every target for MINUTES
# (default 8), all targets at once, each with PROCESSES processes (default
# 5), so that the machine is busy on targets x PROCESSES cores. The corpora
# are kept in build-fuzz/corpus/TARGET and grow from one run to the next;
# crashes, leaks and time-outs land in build-fuzz/artifacts/TARGET and make
# the script fail. Prints one summary line per target.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/fuzz/env.sh
minutes=${1:-8} processes=${2:-5}
dir=build-fuzz
bash tools/fuzz/build.sh "$dir"
rm -rf "$dir/artifacts"
mkdir -p "$dir/work"
pids=() summaries=()
for target in "${KMP_FUZZ_TARGETS[@]}"; do
    summary=$dir/work/$target.summary
    summaries+=("$summary")
    bash tools/fuzz/run.sh "$dir" "$target" $((minutes * 60)) "$processes" "$dir/corpus/$target" >"$summary" &
    pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
cat "${summaries[@]}"
exit $status
