#!/usr/bin/env bash
# CI stage: the plug-in, kmphost and the whole suite on Debian's own shared
# libraries (the preset linux), the reference every other build's output is
# compared with.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib/common.sh
need_packages "${KMP_LINUX_PACKAGES[@]}"

echo "== Linux build and tests, on Debian's shared libraries (the reference)"
kmp_configure linux
kmp_build linux
kmp_test linux
