#!/usr/bin/env bash
# Makes the release for Windows users: kmp-opus-VERSION-windows.zip (both
# DLLs, a text for users, the changes, the licence texts) and SHA256SUMS
# beside it, in the folder that holds the two Windows builds (build-win/),
# and prints the zip's path.
#
# The same commit gives the same bytes wherever and whenever it is built, so
# that anyone can check a published zip by building its commit: the DLLs link
# without a time stamp or a build path, and the zip's entries go in in a
# fixed order, with fixed permissions and the commit's date
# (SOURCE_DATE_EPOCH, when set, stands in for a checkout without git).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib/common.sh
need_windows_tools
# The DLLs alone: ci/windows.sh builds and tests the rest in the same
# folders before it packages, so the zip holds the DLLs it tested.
for arch in i686 x86_64; do kmp_build_windows "$arch" kmp_opus >/dev/null; done

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
        { echo "package.sh: no git history here; set SOURCE_DATE_EPOCH to the commit's time" >&2; exit 1; }
fi
export SOURCE_DATE_EPOCH

# What each build wrote for the release (cmake/KmpRelease.cmake): the
# project's name and version, its DLL, the strip for it, and the licence
# texts of the libraries it links, as the sources it was built from ship
# them (deps/build.sh leaves them in its prefix).
fact() { # build folder, name
    sed -n "s/^$2=//p" "$1/release.txt"
}
x86=$(kmp_preset_dir win-i686)
x64=$(kmp_preset_dir win-x86_64)
version=$(fact "$x64" version)
if [ -z "$version" ] || [ "$(fact "$x86" version)" != "$version" ]; then
    echo "package.sh: the two builds do not name one project version" >&2; exit 1
fi
licences=$(fact "$x64" licenses)
[ -n "$licences" ] || { echo "package.sh: the x86_64 build links no libraries of deps/build.sh" >&2; exit 1; }
# The release lies beside the two builds it is made of.
out=$(dirname "$x64")
[ "$(dirname "$x86")" = "$out" ] || { echo "package.sh: the two builds are not in one folder" >&2; exit 1; }

# CHANGES.txt: CHANGELOG.md with its headings underlined and without
# Markdown's code marks. The newest section must be this version's, so no
# release goes out without its changes written down.
changes_txt() { # CHANGELOG.md, output
    local newest
    newest=$(sed -n 's/^## \([^ ]*\).*/\1/p' "$1" | head -n 1)
    if [ "$newest" != "$version" ]; then
        echo "package.sh: CHANGELOG.md starts with ${newest:-no version}, not $version" >&2; exit 1
    fi
    awk '/^## / { t = substr($0, 4); print t; gsub(/./, "-", t); print t; next }
         /^# /  { t = substr($0, 3); print t; gsub(/./, "=", t); print t; next }
         { print }' "$1" | tr -d '`' >"$2"
}

# Windows' own editors: CRLF line ends everywhere, and a byte-order mark on
# any text beyond ASCII, without which the Notepad of Windows 7 and 8 reads
# UTF-8 as the ANSI code page.
windows_text() { # file
    sed -i 's/\r*$/\r/' "$1"
    if ! iconv -f ASCII -t ASCII "$1" >/dev/null 2>&1; then
        { printf '\357\273\277'; cat "$1"; } >"$1.bom" && mv "$1.bom" "$1"
    fi
}

name=$(fact "$x64" name)-$version-windows
stage=$out/package/$name
rm -rf "$out/package" "$out/$name.zip" "$out/SHA256SUMS"
mkdir -p "$stage/x86" "$stage/x64" "$stage/licenses"
# The stripped copy must not take today's date as its link time either.
SOURCE_DATE_EPOCH=0 "$(fact "$x86" strip)" -o "$stage/x86/kmp_opus.kpi" "$(fact "$x86" dll)"
SOURCE_DATE_EPOCH=0 "$(fact "$x64" strip)" -o "$stage/x64/kmp_opus.kpi" "$(fact "$x64" dll)"

for lib in libogg opus opusfile; do
    cp "$licences/$lib-COPYING" "$stage/licenses/$lib-COPYING.txt"
done
# The DLLs' exp() and cos() are musl's (deps/build.sh).
cp "$licences/musl-COPYRIGHT" "$stage/licenses/musl-COPYRIGHT.txt"
cp LICENSE "$stage/LICENSE.txt"
grep -q '@VERSION@' packaging/README-users.txt ||
    { echo "package.sh: README-users.txt no longer names its version (@VERSION@)" >&2; exit 1; }
sed "s/@VERSION@/$version/g" packaging/README-users.txt >"$stage/README.txt"
changes_txt CHANGELOG.md "$stage/CHANGES.txt"
for f in "$stage"/*.txt "$stage"/licenses/*.txt; do windows_text "$f"; done

# Nothing of this machine in the zip: not its umask, its clock, its time
# zone (zip stores local times) or the order its file system lists files in.
find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f -exec chmod 644 {} +
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
(cd "$out/package" && find "$name" | LC_ALL=C sort | TZ=UTC zip -q -X -@ "../$name.zip")
(cd "$out" && sha256sum "$name.zip" >SHA256SUMS)
echo "${out#"$PWD"/}/$name.zip"
