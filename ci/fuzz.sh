#!/usr/bin/env bash
# CI stage: builds the fuzz targets and runs each for a short, bounded time
# (KMP_FUZZ_SECONDS, 40 by default) from seeds made of the test fixtures and
# the deep seeds, mutating as Ogg pages (fuzz/OggMutator.h). Any crash, leak
# or time-out fails the stage, and so does a target that libFuzzer ran
# without the Ogg mutator. fuzz/long.sh runs them for longer.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib/common.sh
source fuzz/env.sh
seconds=${KMP_FUZZ_SECONDS:-40}
bash fuzz/build.sh fuzz
dir=$(kmp_preset_dir fuzz)
rm -rf "$dir/ci-corpus" "$dir/artifacts"
for target in "${KMP_FUZZ_TARGETS[@]}"; do
    bash fuzz/run.sh "$dir" "$target" "$seconds" 1 "$dir/ci-corpus/$target"
    if ! grep -q 'found LLVMFuzzerCustomMutator' "$dir/work/$target/fuzz.log"; then
        echo "$target: ran without the Ogg mutator" >&2
        exit 1
    fi
done
