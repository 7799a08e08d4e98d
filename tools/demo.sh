#!/usr/bin/env bash
# Builds the plug-in and the command-line host (the preset linux), makes the
# built-in sample and plays it through the plug-in as the player would: the
# module record, the sound format, the tags and the decoded length, and
# sample.wav in the build folder (build/).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib/common.sh
need_packages "${KMP_LINUX_PACKAGES[@]}"

kmp_configure linux
kmp_build linux --target kmp_opus kmphost make_sample >/dev/null
# Shown relative to the checkout, as a reader would type them.
build=$(kmp_preset_dir linux)
build=${build#"$PWD"/}

"$build/make_sample" "$build/sample.opus"
echo "== kmphost info $build/kmp_opus.so"
"$build/kmphost" info "$build/kmp_opus.so"
echo
echo "== kmphost play $build/kmp_opus.so $build/sample.opus -o $build/sample.wav"
"$build/kmphost" play "$build/kmp_opus.so" "$build/sample.opus" -o "$build/sample.wav"
echo
echo "== kmphost tags $build/kmp_opus.so $build/sample.opus"
"$build/kmphost" tags "$build/kmp_opus.so" "$build/sample.opus"
