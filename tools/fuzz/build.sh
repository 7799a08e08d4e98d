#!/usr/bin/env bash
# build.sh DIR: builds the fuzz targets in DIR, on libogg and opusfile of the
# one dependency recipe built instrumented (deps/build.sh fuzz), and makes
# their seed corpora from the test fixtures in DIR/seeds/TARGET. Prints
# nothing but progress and errors. KMP_DEPS_UNPATCHED=1 builds them on
# Debian's source without our patches instead, and KMP_FUZZ_OGG_MUTATOR=OFF
# without the Ogg mutator (tools/fuzz/compare.sh uses both).
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/deps.sh
# clang's libFuzzer runtime comes with the compiler-rt package.
need_packages "${KMP_LINUX_PACKAGES[@]}" "${KMP_DEPS_PACKAGES[@]}" clang libclang-rt-14-dev libfuzzer-14-dev
dir=$1
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

bash deps/build.sh fuzz
prefix=$PWD/build-deps/fuzz
[ "${KMP_DEPS_UNPATCHED:-0}" = 1 ] && prefix=$prefix-unpatched
echo "== Fuzz targets" >&2
cmake -S . -B "$dir/cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKMP_DEPS_PREFIX="$prefix" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKMP_WERROR=ON -DKMP_BUILD_FUZZ=ON \
    -DKMP_FUZZ_OGG_MUTATOR="${KMP_FUZZ_OGG_MUTATOR:-ON}" -DKMP_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir/cmake" -j "$(kmp_jobs)" >/dev/null
rm -rf "$dir/fixtures" "$dir/seeds"
"$dir/cmake/make_fixtures" "$dir/fixtures"
"$dir/cmake/make_fuzz_seeds" "$dir/fixtures"
bash tools/fuzz/seed_corpus.sh "$dir/fixtures" "$dir/seeds"
