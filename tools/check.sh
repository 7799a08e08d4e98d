#!/usr/bin/env bash
# Builds everything with warnings as errors and runs the whole test suite,
# as CI does: the stages of ci/, in this order, each of which installs what
# it needs and builds its presets of CMakePresets.json itself. Exits
# non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each stage's wall time, printed at the end (or at the failure), so that
# the run's time can be placed against CI's limit stage by stage.
took=()
summary() { [ ${#took[@]} -eq 0 ] || echo "== Stage times: ${took[*]}"; }
trap summary EXIT
for stage in linux bench-smoke static install valgrind sanitizers faults patches sources coverage fuzz windows; do
    start=$SECONDS
    bash "ci/$stage.sh"
    took+=("$stage $((SECONDS - start)) s;")
done
