#!/usr/bin/env bash
# CI stage, the Windows half of the test suite: both DLLs cross-built (the
# presets win-i686 and win-x86_64), the whole GoogleTest suite run under
# Wine for each, their export and import tables, their output against the
# Linux build's, their exp() and cos() against glibc's, the release zip, and
# that the release comes out the same when built again elsewhere.
# Expects the Linux build in build/ (tools/check.sh makes it first).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib/common.sh
need_windows_tools

# The tests' input files are encoded by the Linux build's make_fixtures.
kmp_configure linux
kmp_build linux --target make_fixtures >/dev/null
for arch in i686 x86_64; do
    echo "== Windows $arch build"
    kmp_build_windows "$arch"
done

source tools/lib/wine.sh
kmp_wineserver_start
trap kmp_wineserver_stop EXIT

for arch in i686 x86_64; do
    echo "== Windows $arch tests under Wine"
    kmp_test "win-$arch"
    dir=$(kmp_preset_dir "win-$arch")
    bash ci/check-dll.sh "$dir/kmp_opus.kpi" "$arch"
    bash ci/compare-output.sh "$arch" "$dir"
done
echo "== The DLLs' exp and cos against glibc's, every result libopus can take"
bash ci/math-check.sh i686 x86_64

echo "== Windows release package"
zip=$(bash packaging/package.sh)
bash packaging/check-package.sh "$zip"
echo "== Windows release built twice from clean clones"
bash packaging/reproducible.sh
