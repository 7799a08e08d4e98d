#!/usr/bin/env bash
# CI stage: which of our patches' lines the test suite runs. The suite runs
# on the recipe's coverage flavour (opusfile and libopus, patched, under
# gcov at -O0) with the plug-in and the tests' shims, which compile the same
# patched files, under gcov as well (the preset coverage); then
# ci/coverage-report.py traces every line of the patched trees to its patch
# and prints, for each function a patch wrote lines into, how many of them
# ran and which did not. The report is build-coverage/patch-coverage.txt;
# docs/testing.md says why each line that no test reaches is out of reach.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib/common.sh
need_packages "${KMP_LINUX_PACKAGES[@]}" "${KMP_DEPS_PACKAGES[@]}" git python3

echo "== Coverage of the patched lines by the test suite"
bash deps/build.sh coverage
kmp_configure coverage
kmp_build coverage >/dev/null
dir=$(kmp_preset_dir coverage)
# Counts of this run only.
find "$dir" build-deps/work/coverage -name '*.gcda' -delete
log=$dir/ctest.log
if ! kmp_test coverage >"$log" 2>&1; then
    cat "$log"
    exit 1
fi
grep -E 'tests passed|Total Test time' "$log"
python3 ci/coverage-report.py "$PWD" "$dir/patch-coverage.txt" build-deps/work/coverage "$dir"
