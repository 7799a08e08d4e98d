#!/usr/bin/env bash
# CI stage: builds the fuzz targets; replays the corpus kept in the
# repository (fuzz/corpus/TARGET: what the long runs found, and beside it
# every finding's reproducer) through each target, every input once, so
# that a regression on any input ever found fails at once, and so do more
# known deaths of Debian's side than the corpus's ceiling; then runs each
# target for a short, bounded time (KMP_FUZZ_SECONDS, 40 by default) from
# seeds made of the test fixtures and the deep seeds, mutating as Ogg pages
# (fuzz/OggMutator.h). Any crash, leak, time-out or (fuzz_differential)
# difference from Debian's libraries fails the stage, and so does a target
# that libFuzzer ran without the Ogg mutator. fuzz/long.sh runs them for
# longer.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib/common.sh
source fuzz/env.sh
seconds=${KMP_FUZZ_SECONDS:-40}
bash fuzz/build.sh fuzz
dir=$(kmp_preset_dir fuzz)
rm -rf "$dir/ci-corpus" "$dir/artifacts"
for target in "${KMP_FUZZ_TARGETS[@]}"; do
    bash fuzz/replay.sh "$dir" "$target"
done
for target in "${KMP_FUZZ_TARGETS[@]}"; do
    bash fuzz/run.sh "$dir" "$target" "$seconds" 1 "$dir/ci-corpus/$target"
    if ! grep -q 'found LLVMFuzzerCustomMutator' "$dir/work/$target/fuzz.log"; then
        echo "$target: ran without the Ogg mutator" >&2
        exit 1
    fi
done
# The seeds hold inputs with faults our patches mend (fault_granule_max.opus
# among them): on Debian's unpatched build the reference process dies of
# them. A reference that lived through them all would be some other build,
# and the comparison would prove nothing.
died=$(sed -nE 's/^[^;]* on ([0-9]+).*/\1/p' "$dir/work/fuzz_differential/differential.stats" | awk '{ s += $1 } END { print s + 0 }')
if [ "$died" -eq 0 ]; then
    echo "fuzz_differential: the reference lived through every known fault of the seeds; it is not Debian's unpatched build" >&2
    exit 1
fi
