#!/usr/bin/env bash
# CI stage: the plug-in on the patched static libraries the DLLs are made of
# (the preset static): the whole suite, then every fixture and the
# benchmarks' ten-minute files decoded to the bytes of the Linux build on
# Debian's libraries (ci/compare-output.sh, which builds that reference),
# and the SSE2 conversion against Debian's through seeks on those files.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib/common.sh
need_packages "${KMP_LINUX_PACKAGES[@]}" "${KMP_DEPS_PACKAGES[@]}"

echo "== Linux build and tests, on the patched static libraries the DLLs are made of"
bash deps/build.sh native
kmp_configure static
kmp_build static
kmp_test static
static=$(kmp_preset_dir static)
bash ci/compare-output.sh static "$static"
ref=$(kmp_preset_dir linux)
KMP_CONVERSION_LONG_FILES=$("$ref/make_fixtures" --long "$ref/long-files" | awk '{print $2}' | paste -sd:) \
    "$static/kmp_conversion_tests" --gtest_filter='ConversionFiles.LongFilesMatchThroughSeeks' --gtest_brief=1
