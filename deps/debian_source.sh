#!/usr/bin/env bash
# debian_source.sh DIR PACKAGE...: unpacks the Debian source of each PACKAGE,
# of the version and .dsc that deps/debian-sources pins, into DIR/PACKAGE
# (Debian's patches applied).
# debian_source.sh --download DIR PACKAGE...: downloads the files of those
# source packages into DIR, for KMP_DEBIAN_SOURCES.
#
# deps/build.sh builds every library the plug-in links from these sources.
# They come from the machine's own Debian mirrors through apt, with a private
# source list and index folder: the machine's apt configuration and lists
# stay as they are, and nothing here competes for apt's locks with an
# install. A version the archive no longer serves is an error that names
# the one wanted and the ones served. With KMP_DEBIAN_SOURCES=FOLDER they
# come from FOLDER instead, which holds each package's .dsc and the files it
# lists (as apt-get source --download-only leaves them), and neither apt nor
# the network is asked. Either way the .dsc must have the pinned hash, and
# dpkg-source checks every file it lists against it.
set -euo pipefail
download=0
[ "${1:-}" = --download ] && { download=1; shift; }
dir=$1; shift
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
pins=$(dirname "${BASH_SOURCE[0]}")/debian-sources

declare -A want want_sha
for p in "$@"; do
    read -r "want[$p]" "want_sha[$p]" < <(awk -v p="$p" '$1 == p {print $2, $3}' "$pins") || true
    [ -n "${want_sha[$p]:-}" ] || { echo "debian_source.sh: deps/debian-sources pins no version and .dsc hash of $p" >&2; exit 1; }
done
dsc_of() { echo "${1}_${want[$1]#*:}.dsc"; } # package: its .dsc's name

# check_dsc FOLDER PACKAGE: the folder holds the pinned .dsc of PACKAGE and
# every file it lists.
check_dsc() {
    local folder=$1 p=$2 dsc got f
    dsc=$folder/$(dsc_of "$p")
    [ -f "$dsc" ] || { echo "debian_source.sh: ${folder} holds no $(dsc_of "$p") ($p ${want[$p]}, deps/debian-sources)" >&2; return 1; }
    got=$(sha256sum <"$dsc" | cut -d' ' -f1)
    [ "$got" = "${want_sha[$p]}" ] || {
        echo "debian_source.sh: $dsc has SHA-256 $got, but deps/debian-sources pins ${want_sha[$p]}" >&2; return 1; }
    for f in $(awk '/^Checksums-Sha256:/ {on = 1; next} /^[^ ]/ {on = 0} on {print $3}' "$dsc"); do
        [ -f "$folder/$f" ] || { echo "debian_source.sh: ${folder} lacks $f, which $(dsc_of "$p") lists" >&2; return 1; }
    done
}

# unpack_from FOLDER PACKAGE: DIR/PACKAGE from the source package in FOLDER.
unpack_from() {
    local folder=$1 p=$2 got
    check_dsc "$folder" "$p"
    rm -rf "${dir:?}/$p"
    # Without --no-check: dpkg-source checks each file against the .dsc's
    # hashes, which the pin vouches for; that it cannot check the
    # maintainer's signature without Debian's keyring is only a warning.
    dpkg-source --require-strong-checksums -x "$folder/$(dsc_of "$p")" "$dir/$p" >&2 || {
        rm -rf "${dir:?}/$p"
        echo "debian_source.sh: $(dsc_of "$p") in $folder does not unpack (above)" >&2
        return 1
    }
    got=$(sed -n '1s/^[^(]*(\([^)]*\)).*/\1/p' "$dir/$p/debian/changelog")
    if [ "$got" != "${want[$p]}" ]; then
        echo "debian_source.sh: $p ${want[$p]} is wanted, but the source unpacked is $got" >&2
        rm -rf "${dir:?}/$p"
        return 1
    fi
    printf '%s %s\n' "$got" "${want_sha[$p]}" >"$dir/$p/.unpacked"
    # dpkg-source leaves a copy of the .orig beside the tree.
    rm -f "$dir/$p"_*
}

# An unpacked tree stays until its pin changes.
missing=()
for p in "$@"; do
    [ $download = 0 ] && [ "$(cat "$dir/$p/.unpacked" 2>/dev/null)" = "${want[$p]} ${want_sha[$p]}" ] ||
        missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ -n "${KMP_DEBIAN_SOURCES:-}" ] && [ $download = 0 ]; then
    [ -d "$KMP_DEBIAN_SOURCES" ] || { echo "debian_source.sh: KMP_DEBIAN_SOURCES=$KMP_DEBIAN_SOURCES is no folder" >&2; exit 1; }
    for p in "${missing[@]}"; do unpack_from "$(cd "$KMP_DEBIAN_SOURCES" && pwd)" "$p"; done
    exit 0
fi

apt_dir=$dir/.apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/etc"
. /etc/os-release
# The deb entries of the release itself (not its -updates or -security
# suites), turned into deb-src entries.
{
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v suite="$VERSION_CODENAME" '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") && enabled != "no" && uris != "")
                    printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n%s\n", uris, suite, comps,
                           (signed != "" ? "Signed-By: " signed "\n" : "")
                types = suites = uris = comps = signed = enabled = ""
            }
            /^[ \t]*$/ { flush(); next }
            /^#/ { next }
            { key = tolower($1); sub(/^[^:]*:[ \t]*/, "") }
            key == "types:" { types = $0 } key == "uris:" { uris = $0 } key == "suites:" { suites = $0 }
            key == "components:" { comps = $0 } key == "signed-by:" { signed = $0 } key == "enabled:" { enabled = $0 }
            END { flush() }' "$f"
    done
} >"$apt_dir/etc/deb-src.sources"
{
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        awk -v suite="$VERSION_CODENAME" '$1 == "deb" {
            for (i = 2; i <= NF; i++) if ($i == suite) { $1 = "deb-src"; print; break } }' "$f"
    done
} >"$apt_dir/etc/deb-src.list"
if [ ! -s "$apt_dir/etc/deb-src.sources" ] && [ ! -s "$apt_dir/etc/deb-src.list" ]; then
    echo "debian_source.sh: no apt source for $VERSION_CODENAME found in /etc/apt" >&2
    exit 1
fi
# An empty folder of source parts, and both files as the main lists.
mkdir -p "$apt_dir/etc/parts"
cp "$apt_dir/etc/deb-src.sources" "$apt_dir/etc/parts/deb-src.sources"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/etc/deb-src.list" -o "Dir::Etc::SourceParts=$apt_dir/etc/parts"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o "APT::Sandbox::User=root")
apt-get "${apt_opts[@]}" update -qq >&2

# apt_download PACKAGE FOLDER: the files of its pinned source package.
apt_download() {
    local p=$1 folder=$2 served
    served=$(apt-cache "${apt_opts[@]}" showsrc "$p" 2>/dev/null | awk '/^Package: / {pkg = $2} /^Version: / && pkg == "'"$p"'" {print $2}' |
             sort -u | paste -sd' ')
    if ! tr ' ' '\n' <<<"$served" | grep -qxF -- "${want[$p]}"; then
        echo "debian_source.sh: $p ${want[$p]} is wanted (deps/debian-sources), but the archive serves ${served:-no version of it}" >&2
        exit 1
    fi
    mkdir -p "$folder"
    (cd "$folder" && apt-get "${apt_opts[@]}" source --download-only -qq "$p=${want[$p]}" >&2)
    check_dsc "$folder" "$p"
}

for p in "${missing[@]}"; do
    if [ $download = 1 ]; then
        apt_download "$p" "$dir"
    else
        rm -rf "$dir/.dl-$p"
        apt_download "$p" "$dir/.dl-$p"
        unpack_from "$dir/.dl-$p" "$p"
        rm -rf "$dir/.dl-$p"
    fi
done
