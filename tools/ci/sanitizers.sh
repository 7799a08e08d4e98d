#!/usr/bin/env bash
# CI stage: the whole test suite under AddressSanitizer and UBSan, with
# LeakSanitizer on (a leak fails the test that made it), against libogg and
# opusfile of the one dependency recipe, patched as the DLLs are and built
# with the same sanitizers; then the threaded tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/deps.sh
need_packages "${KMP_LINUX_PACKAGES[@]}" "${KMP_DEPS_PACKAGES[@]}"
root=$PWD

# kmp_ctest DIR [ARGS...]: the tests of the build in DIR; the whole output
# when one fails, the totals otherwise.
kmp_ctest() {
    local dir=$1 log
    shift
    log=$dir/ctest.log
    if ! ctest --test-dir "$dir" -j "$(kmp_jobs)" --output-on-failure "$@" >"$log" 2>&1; then
        cat "$log"
        return 1
    fi
    tail -3 "$log"
}

echo "== ASan and UBSan build and tests"
bash deps/build.sh asan
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKMP_DEPS_PREFIX="$root/build-deps/asan" \
    -DKMP_WERROR=ON -DKMP_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j "$(kmp_jobs)" >/dev/null
ASAN_OPTIONS=detect_leaks=1 \
LSAN_OPTIONS=suppressions=$root/tools/suppressions/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$root/tools/suppressions/ubsan.supp \
    kmp_ctest build-asan

echo "== TSan build and threaded tests"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKMP_WERROR=ON -DKMP_SANITIZE=thread >/dev/null
cmake --build build-tsan -j "$(kmp_jobs)" >/dev/null
TSAN_OPTIONS=halt_on_error=1 kmp_ctest build-tsan -R Thread
