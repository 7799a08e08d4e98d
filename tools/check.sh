#!/usr/bin/env bash
# Builds everything with warnings as errors and runs the whole test suite,
# as CI does: the stages of ci/, in this order, each of which installs what
# it needs and builds its presets of CMakePresets.json itself. Exits
# non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash ci/linux.sh
bash ci/bench-smoke.sh
bash ci/static.sh
bash ci/install.sh
bash ci/valgrind.sh
bash ci/sanitizers.sh
bash ci/faults.sh
bash ci/patches.sh
bash ci/sources.sh
bash ci/coverage.sh
bash ci/fuzz.sh
bash ci/windows.sh
