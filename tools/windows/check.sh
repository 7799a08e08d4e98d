#!/usr/bin/env bash
# The Windows half of the test suite: both DLLs cross-built, the whole
# GoogleTest suite run under Wine for each, their export and import tables,
# their output against the Linux build's, and the release zip.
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
    ctest --test-dir "build-win/$arch" -j "$(kmp_jobs)" --output-on-failure
    bash tools/windows/check-dll.sh "build-win/$arch/kmp_opus.kpi" "$arch"
    bash tools/ci/compare-output.sh "$arch" "build-win/$arch"
done

echo "== Windows release package"
zip=$(bash tools/windows/package.sh)
want="LICENSE.txt README.txt licenses/libogg-COPYING.txt licenses/opus-COPYING.txt licenses/opusfile-COPYING.txt x64/kmp_opus.kpi x86/kmp_opus.kpi"
got=$(unzip -Z1 "$zip" | grep -v '/$' | sed 's|^[^/]*/||' | sort | tr '\n' ' ')
if [ "$got" != "$want " ]; then
    echo "FAIL $zip holds: $got"
    exit 1
fi
echo "ok   $zip: $got"
