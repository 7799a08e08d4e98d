#!/usr/bin/env bash
# Makes the release zip for Windows users: both DLLs, a text for users and
# the licence texts, in build-win/kmp-opus-VERSION-windows.zip.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash tools/windows/setup.sh >/dev/null
for arch in i686 x86_64; do bash tools/windows/build.sh "$arch" >/dev/null; done

version=$(awk -F'[ ()]+' '/^project\(kmp_opus VERSION/ {print $4}' CMakeLists.txt)
name=kmp-opus-$version-windows
stage=build-win/package/$name
rm -rf "build-win/package" "build-win/$name.zip"
mkdir -p "$stage/x86" "$stage/x64" "$stage/licenses"
i686-w64-mingw32-strip -o "$stage/x86/kmp_opus.kpi" build-win/i686/kmp_opus.kpi
x86_64-w64-mingw32-strip -o "$stage/x64/kmp_opus.kpi" build-win/x86_64/kmp_opus.kpi

# The licence texts as the sources the DLLs were built from ship them.
for lib in libogg opus opusfile; do
    cp "build-deps/x86_64/share/kmp-deps/licenses/$lib-COPYING" "$stage/licenses/$lib-COPYING.txt"
done
cp LICENSE "$stage/LICENSE.txt"
cp tools/windows/README-users.txt "$stage/README.txt"
# Windows' own editors expect CRLF line ends.
for f in "$stage"/*.txt "$stage"/licenses/*.txt; do sed -i 's/\r*$/\r/' "$f"; done

(cd build-win/package && zip -qr -X "../$name.zip" "$name")
echo "build-win/$name.zip"
