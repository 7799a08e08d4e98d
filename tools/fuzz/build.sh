#!/usr/bin/env bash
# build.sh DIR: builds the fuzz targets in DIR (with libogg and opusfile
# instrumented beside them) and makes their seed corpora from the test
# fixtures in DIR/seeds/TARGET. Prints nothing but progress and errors.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/deps.sh
# clang's libFuzzer runtime comes with the compiler-rt package.
need_packages "${KMP_LINUX_PACKAGES[@]}" clang libclang-rt-14-dev libfuzzer-14-dev dpkg-dev
dir=$1
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

bash tools/sanitized_libs.sh "$dir" fuzz
echo "== Fuzz targets" >&2
PKG_CONFIG_PATH=$dir/prefix/lib/pkgconfig cmake -S . -B "$dir/cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKMP_WERROR=ON -DKMP_BUILD_FUZZ=ON \
    -DKMP_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir/cmake" -j "$(kmp_jobs)" >/dev/null
rm -rf "$dir/fixtures" "$dir/seeds"
"$dir/cmake/make_fixtures" "$dir/fixtures"
"$dir/cmake/make_fuzz_seeds" "$dir/fixtures"
bash tools/fuzz/seed_corpus.sh "$dir/fixtures" "$dir/seeds"
