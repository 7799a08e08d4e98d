#!/usr/bin/env bash
# CI stage: every benchmark once on short input, one round and no outside
# decoders, to prove they all run; the figures of so short a run measure
# nothing (those are bash bench/run.sh's). The whole log is shown when it
# fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib/common.sh

echo "== Benchmarks, a smoke run on short input (the figures: bash bench/run.sh)"
log=$(kmp_preset_dir bench)/bench-smoke.log
mkdir -p "$(dirname "$log")"
bash bench/run.sh --smoke >"$log" 2>&1 || { cat "$log"; exit 1; }
sed -n '/^== Results/,$p' "$log"
