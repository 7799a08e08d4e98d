#!/usr/bin/env bash
# build.sh PRESET: builds the fuzz targets of a fuzz preset (fuzz, or
# fuzz-compare-ogg and fuzz-compare-bytes, which fuzz/compare.sh uses: on
# Debian's source without our patches, with and without the Ogg mutator),
# on libogg and opusfile of the one dependency recipe built instrumented
# (deps/build.sh fuzz), and makes their seed corpora from the test fixtures
# in its folder's seeds/TARGET. For fuzz, also the plug-in that
# fuzz_differential compares with: the preset fuzz-reference, on Debian's
# source without our patches. Prints nothing but progress and errors.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib/common.sh
# xz-utils: the corpus kept in fuzz/corpus is packed with it (fuzz/env.sh).
need_packages "${KMP_LINUX_PACKAGES[@]}" "${KMP_DEPS_PACKAGES[@]}" "${KMP_CLANG_PACKAGES[@]}" xz-utils
preset=${1:?usage: fuzz/build.sh PRESET}

case $preset in fuzz) bash deps/build.sh fuzz ;; *) KMP_DEPS_UNPATCHED=1 bash deps/build.sh fuzz ;; esac
if [ "$preset" = fuzz ]; then
    KMP_DEPS_UNPATCHED=1 bash deps/build.sh fuzz
    echo "== The plug-in on Debian's libraries (fuzz-reference)" >&2
    kmp_configure fuzz-reference
    kmp_build fuzz-reference --target kmp_opus >/dev/null
fi
echo "== Fuzz targets ($preset)" >&2
kmp_configure "$preset"
kmp_build "$preset" >/dev/null
dir=$(kmp_preset_dir "$preset")
rm -rf "$dir/fixtures" "$dir/seeds"
"$dir/make_fixtures" "$dir/fixtures"
"$dir/make_fuzz_seeds" "$dir/fixtures"
bash fuzz/seed_corpus.sh "$dir/fixtures" "$dir/seeds" "$dir/fuzz_seed_params"
