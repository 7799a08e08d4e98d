#!/usr/bin/env bash
# build.sh DIR: builds the fuzz targets in DIR, on libogg and opusfile of the
# one dependency recipe built instrumented (deps/build.sh fuzz), and makes
# their seed corpora from the test fixtures in DIR/seeds/TARGET. Prints
# nothing but progress and errors.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/deps.sh
# clang's libFuzzer runtime comes with the compiler-rt package.
need_packages "${KMP_LINUX_PACKAGES[@]}" "${KMP_DEPS_PACKAGES[@]}" clang libclang-rt-14-dev libfuzzer-14-dev
dir=$1
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

bash deps/build.sh fuzz
echo "== Fuzz targets" >&2
cmake -S . -B "$dir/cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKMP_DEPS_PREFIX="$PWD/build-deps/fuzz" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKMP_WERROR=ON -DKMP_BUILD_FUZZ=ON \
    -DKMP_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir/cmake" -j "$(kmp_jobs)" >/dev/null
rm -rf "$dir/fixtures" "$dir/seeds"
"$dir/cmake/make_fixtures" "$dir/fixtures"
bash tools/fuzz/seed_corpus.sh "$dir/fixtures" "$dir/seeds"
