#!/usr/bin/env bash
# Builds everything with warnings as errors and runs the whole test suite:
# the Linux builds and their tests, the benchmarks' smoke run, the hardening
# stages and the Windows half. Exits non-zero on any failure. Each build
# comes from a preset of CMakePresets.json; ci/ holds the stages.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib/common.sh
need_packages "${KMP_LINUX_PACKAGES[@]}" "${KMP_BENCH_PACKAGES[@]}" "${KMP_DEPS_PACKAGES[@]}"

echo "== Linux build and tests, on Debian's shared libraries (the reference)"
kmp_configure linux
kmp_build linux
kmp_test linux

echo "== Benchmarks, a smoke run on short input (the figures: bash bench/run.sh)"
bash bench/run.sh --smoke >build/bench-smoke.log 2>&1 || { cat build/bench-smoke.log; exit 1; }
sed -n '/^== Results/,$p' build/bench-smoke.log

bash ci/static.sh
bash ci/install.sh
bash ci/valgrind.sh
bash ci/sanitizers.sh
bash ci/faults.sh
bash ci/patches.sh
bash ci/coverage.sh
bash ci/fuzz.sh
bash ci/windows.sh
