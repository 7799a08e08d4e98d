#!/usr/bin/env bash
# CI stage: the whole test suite under AddressSanitizer and UBSan, with
# LeakSanitizer on (a leak fails the test that made it), against libogg and
# opusfile of the one dependency recipe, patched as the DLLs are and built
# with the same sanitizers; then the threaded tests under ThreadSanitizer.
# The sanitizers' settings are the test presets' (CMakePresets.json).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib/common.sh
need_packages "${KMP_LINUX_PACKAGES[@]}" "${KMP_DEPS_PACKAGES[@]}"

# quiet_test PRESET: its tests; the whole output when one fails, the totals
# otherwise.
quiet_test() {
    local log
    log=$(kmp_preset_dir "$1")/ctest.log
    if ! kmp_test "$1" >"$log" 2>&1; then
        cat "$log"
        return 1
    fi
    tail -3 "$log"
}

echo "== ASan and UBSan build and tests"
bash deps/build.sh asan
kmp_configure asan
kmp_build asan >/dev/null
quiet_test asan

echo "== TSan build and threaded tests"
kmp_configure tsan
kmp_build tsan >/dev/null
quiet_test tsan
