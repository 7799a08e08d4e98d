#!/usr/bin/env bash
# CI stage: each regression input still reaches its fault in opusfile 0.12
# as Debian ships it. The faults that show only under a sanitizer are
# brought out here, by the command-line host and the plug-in built with
# ASan and UBSan on the unpatched sources (KMP_DEPS_UNPATCHED=1): the divide
# fault, the leak and the overflow must each be reported. The patched build
# passes the same inputs in the sanitized test suite (tools/ci/sanitizers.sh);
# the faults that show without a sanitizer are shown by the test suite on
# Debian's own libraries.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/deps.sh
need_packages "${KMP_LINUX_PACKAGES[@]}" "${KMP_DEPS_PACKAGES[@]}"

echo "== The faults of unpatched opusfile 0.12, under ASan and UBSan"
KMP_DEPS_UNPATCHED=1 bash deps/build.sh asan
dir=build-faults
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKMP_SANITIZE=address,undefined \
    -DKMP_DEPS_PREFIX="$PWD/build-deps/asan-unpatched" -DKMP_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(kmp_jobs)" --target kmphost kmp_opus make_fixtures >/dev/null
"$dir/make_fixtures" "$dir/fixtures"

export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
failed=0
# shows NAME PATTERN ARGS...: the host run on the input must fail with a
# report matching PATTERN.
shows() {
    local name=$1 pattern=$2 status=0
    shift 2
    "$dir/kmphost" "$@" >"$dir/$name.log" 2>&1 || status=$?
    if [ "$status" -ne 0 ] && grep -qE "$pattern" "$dir/$name.log"; then
        echo "ok   $name: $(grep -m1 -oE "$pattern" "$dir/$name.log")"
    else
        echo "FAIL $name: status $status, no report matching '$pattern'"; sed 's/^/    /' "$dir/$name.log" | head -20
        failed=1
    fi
}
plugin=$dir/kmp_opus.so fixtures=$dir/fixtures
shows divide-by-zero 'FPE.*|op_predict_link_start' tags "$plugin" "$fixtures/fault_granule_max.opus"
shows leak 'LeakSanitizer: detected memory leaks' play "$plugin" "$fixtures/fault_chain_cut.opus"
shows overflow 'signed integer overflow.*' play "$plugin" "$fixtures/fault_total_max.opus"
exit $failed
