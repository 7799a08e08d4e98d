#!/usr/bin/env bash
# CI stage: each regression input still reaches its fault in opusfile 0.12
# as Debian ships it. The faults that show only under a sanitizer are
# brought out here, by the command-line host and the plug-in built with
# ASan and UBSan on the unpatched sources (KMP_DEPS_UNPATCHED=1): the divide
# fault, the leak, the overflow and the shift of a negative value must each
# be reported. gcc's UBSan follows opusfile's C89, in which it does not
# check a left shift of a negative value; clang's checks it as C99 has it,
# so that one is brought out by the host built with clang on the fuzz
# flavour's unpatched libraries (clang, ASan and UBSan). The patched build
# passes the same inputs in the sanitized test suite (ci/sanitizers.sh);
# the faults that show without a sanitizer are shown by the test suite on
# Debian's own libraries.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib/common.sh
need_packages "${KMP_LINUX_PACKAGES[@]}" "${KMP_DEPS_PACKAGES[@]}" "${KMP_CLANG_PACKAGES[@]}"

echo "== The faults of unpatched opusfile 0.12, under ASan and UBSan"
KMP_DEPS_UNPATCHED=1 bash deps/build.sh asan
kmp_configure faults
kmp_build faults --target kmphost kmp_opus make_fixtures >/dev/null
dir=$(kmp_preset_dir faults)
"$dir/make_fixtures" "$dir/fixtures"
KMP_DEPS_UNPATCHED=1 bash deps/build.sh fuzz
kmp_configure faults-clang
kmp_build faults-clang --target kmphost kmp_opus >/dev/null
clang_dir=$(kmp_preset_dir faults-clang)

# The sanitized suite's settings: the one report listed in
# deps/suppressions/ubsan.supp is recoverable in the libraries and would
# otherwise be printed before the one looked for.
source tools/lib/sanitizers.sh
kmp_sanitizer_env
failed=0
# shows NAME PATTERN ARGS...: the host run on the input must fail with a
# report matching PATTERN. The host is that of $host_dir.
host_dir=$dir
shows() {
    local name=$1 pattern=$2 status=0
    shift 2
    "$host_dir/kmphost" "$@" >"$dir/$name.log" 2>&1 || status=$?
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
host_dir=$clang_dir
shows negative-shift 'left shift of negative value.*' play "$clang_dir/kmp_opus.so" "$fixtures/fault_odd_span.opus" --seek 2500
exit $failed
