#!/usr/bin/env bash
# Builds everything with warnings as errors and runs the whole test suite.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/deps.sh
need_packages "${KMP_LINUX_PACKAGES[@]}" "${KMP_BENCH_PACKAGES[@]}"

echo "== Linux build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKMP_WERROR=ON -DKMP_BUILD_BENCH=ON >/dev/null
cmake --build build -j "$(kmp_jobs)"
echo "== Benchmarks, a smoke run on short input (the figures: bash bench/run.sh)"
bash bench/run.sh --smoke build >build/bench-smoke.log 2>&1 || { cat build/bench-smoke.log; exit 1; }
sed -n '/^== Results/,$p' build/bench-smoke.log
ctest --test-dir build -j "$(kmp_jobs)" --output-on-failure
# Hardening: the suite under sanitizers, the host under valgrind, fuzzing.
bash tools/ci/valgrind.sh
bash tools/ci/sanitizers.sh
bash tools/ci/fuzz.sh

bash tools/windows/check.sh
