#!/usr/bin/env bash
# compare.sh [SECONDS] [RUNS]: what the Ogg mutator buys over libFuzzer's
# byte mutation alone. Builds fuzz_playback and fuzz_tags on Debian's
# opusfile without our patches, once with the Ogg mutator and once without,
# and runs each target with each RUNS times (default 3; libFuzzer seeds 1 to
# RUNS) for up to SECONDS (default 900), KMP_JOBS runs at once (default:
# every core). All start from the same seeds: the fixtures and deep seeds
# less the fault_ inputs, which hold the faults already. Each run stops at its first report.
#
# opusfile's leak on a chained file cut after a link's headers is suppressed
# here: either mutator finds it within seconds, and it would stop every run
# before the faults that take a mutation of the pages.
#
# Prints one line per run: target, mutator, seed, seconds until the report
# (or the whole run, if none), executions, the report and the function it
# was in. Logs and reports are kept in build-fuzz-compare/runs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-900} runs=${2:-3}
source fuzz/env.sh
source tools/lib/common.sh
bash fuzz/build.sh fuzz-compare-ogg
bash fuzz/build.sh fuzz-compare-bytes
# fuzz_differential compares with these very libraries; it has no place here.
targets=(fuzz_playback fuzz_tags)
declare -A build=([ogg]=$(kmp_preset_dir fuzz-compare-ogg) [bytes]=$(kmp_preset_dir fuzz-compare-bytes))
out=$(dirname "${build[ogg]}")
rm -rf "$out/seeds" "$out/runs"
for target in "${targets[@]}"; do
    mkdir -p "$out/seeds/$target"
    cp "${build[ogg]}/seeds/$target"/* "$out/seeds/$target/"
    rm -f "$out/seeds/$target"/fault_*
done
kmp_fuzz_env "$root"
printf 'leak:op_bisect_forward_serialno\n' >"$out/lsan.supp"
export LSAN_OPTIONS=suppressions=$out/lsan.supp:print_suppressions=0

# compare.sh's one run: TARGET MUTATOR SEED.
one_run() {
    local target=$1 mutator=$2 seed=$3
    local run=$out/runs/$target-$mutator-$seed
    mkdir -p "$run/corpus" "$run/tmp"
    local start end
    start=$(date +%s%N)
    (cd "$run" && TMPDIR=$run/tmp exec "$out/$mutator/$target" -seed="$seed" -max_total_time="$seconds" \
        -timeout=30 -max_len="$(kmp_fuzz_max_len "$target")" -dict="$root/fuzz/opus.dict" \
        -artifact_prefix="$run/" -print_final_stats=1 "$run/corpus" "$out/seeds/$target") >"$run/log" 2>&1 || true
    end=$(date +%s%N)
    local execs report where
    execs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$run/log" | tail -1)
    report=$(grep -m1 -oE 'runtime error: .*|ERROR: [A-Za-z]+Sanitizer: [^(]*|ERROR: libFuzzer: .*' "$run/log" || true)
    where=$(grep -m1 -oE '^ +#[0-9]+ 0x[0-9a-f]+ in (op_|ogg_|opus_|kmp)[A-Za-z0-9_]+' "$run/log" | sed -E 's/.* in //' || true)
    printf '%s %s seed %s: %d s, %s executions: %s\n' "$target" "$mutator" "$seed" \
        $(((end - start) / 1000000000)) "${execs:-?}" "${report:-none}${where:+ in $where}"
}
export -f one_run
export out seconds root
export -f kmp_fuzz_max_len
echo "== $runs runs of up to $seconds s for each target and mutator" >&2
for target in "${targets[@]}"; do
    for seed in $(seq "$runs"); do
        for mutator in ogg bytes; do echo "$target $mutator $seed"; done
    done
done | xargs -P "$(kmp_jobs)" -L 1 bash -c 'one_run "$@"' one_run | sort -k1,1 -k2,2 -k4,4n
