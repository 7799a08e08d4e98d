#!/usr/bin/env bash
# The Windows half of the test suite: both DLLs cross-built, the whole
# GoogleTest suite run under Wine for each, their export and import tables,
# their output against the Linux build's, their exp() and cos() against
# glibc's, the release zip, and that the
# release comes out the same when built again elsewhere.
# Expects the Linux build in build/ (tools/check.sh makes it first).
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/deps.sh
bash tools/windows/setup.sh
need_packages unzip

for arch in i686 x86_64; do
    echo "== Windows $arch build"
    bash tools/windows/build.sh "$arch"
done

source tools/windows/wine-env.sh
kmp_wineserver_start
trap kmp_wineserver_stop EXIT

for arch in i686 x86_64; do
    echo "== Windows $arch tests under Wine"
    # A program that hangs under Wine fails with its name after five
    # minutes (the longest test takes seconds) instead of holding the run.
    ctest --test-dir "build-win/$arch" -j "$(kmp_jobs)" --timeout 300 --output-on-failure
    bash tools/windows/check-dll.sh "build-win/$arch/kmp_opus.kpi" "$arch"
    bash tools/ci/compare-output.sh "$arch" "build-win/$arch"
done
echo "== The DLLs' exp and cos against glibc's, every result libopus can take"
bash tools/ci/math-check.sh i686 x86_64

echo "== Windows release package"
zip=$(bash tools/windows/package.sh)
bash tools/windows/check-package.sh "$zip"
echo "== Windows release built twice from clean clones"
bash tools/windows/reproducible.sh
