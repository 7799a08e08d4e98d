#!/usr/bin/env bash
# Builds everything with warnings as errors and runs the whole test suite.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/deps.sh
need_packages "${KMP_LINUX_PACKAGES[@]}" "${KMP_BENCH_PACKAGES[@]}" "${KMP_DEPS_PACKAGES[@]}"

echo "== Linux build and tests, on Debian's shared libraries (the reference)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKMP_WERROR=ON -DKMP_BUILD_BENCH=ON >/dev/null
cmake --build build -j "$(kmp_jobs)"
echo "== Benchmarks, a smoke run on short input (the figures: bash bench/run.sh)"
bash bench/run.sh --smoke build >build/bench-smoke.log 2>&1 || { cat build/bench-smoke.log; exit 1; }
sed -n '/^== Results/,$p' build/bench-smoke.log
ctest --test-dir build -j "$(kmp_jobs)" --output-on-failure

echo "== Linux build and tests, on the patched static libraries the DLLs are made of"
bash deps/build.sh native
cmake -S . -B build-static -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKMP_WERROR=ON \
    -DKMP_DEPS_PREFIX="$PWD/build-deps/native" >/dev/null
cmake --build build-static -j "$(kmp_jobs)"
ctest --test-dir build-static -j "$(kmp_jobs)" --output-on-failure
bash tools/ci/compare-output.sh static build-static
# The SSE2 conversion against Debian's, through seeks, on the long files too.
KMP_CONVERSION_LONG_FILES=$(build/make_fixtures --long build/long-files | awk '{print $2}' | paste -sd:) \
    build-static/kmp_conversion_tests --gtest_filter='ConversionFiles.LongFilesMatchThroughSeeks' --gtest_brief=1

# Hardening: the suite under sanitizers, the host under valgrind, fuzzing.
bash tools/ci/valgrind.sh
bash tools/ci/sanitizers.sh
bash tools/ci/faults.sh
bash tools/ci/fuzz.sh

bash tools/windows/check.sh
