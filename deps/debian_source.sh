#!/usr/bin/env bash
# debian_source.sh DIR PACKAGE...: unpacks the Debian source of each PACKAGE,
# of the version deps/debian-sources pins, into DIR/PACKAGE (Debian's
# patches applied).
#
# deps/build.sh builds every library the plug-in links from these sources.
# They come from the machine's own Debian mirrors through apt, with a private
# source list and index folder: the machine's apt configuration and lists
# stay as they are, and nothing here competes for apt's locks with an
# install. A version the archive no longer serves is an error that names
# the one wanted and the ones served.
set -euo pipefail
dir=$1; shift
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
pins=$(dirname "${BASH_SOURCE[0]}")/debian-sources

declare -A want
for p in "$@"; do
    want[$p]=$(awk -v p="$p" '$1 == p {print $2}' "$pins")
    [ -n "${want[$p]}" ] || { echo "debian_source.sh: deps/debian-sources pins no version of $p" >&2; exit 1; }
done
# An unpacked tree stays until its pin changes.
missing=()
for p in "$@"; do
    [ "$(cat "$dir/$p/.unpacked" 2>/dev/null)" = "${want[$p]}" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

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

cd "$dir"
for p in "${missing[@]}"; do
    served=$(apt-cache "${apt_opts[@]}" showsrc "$p" 2>/dev/null | awk '/^Package: / {pkg = $2} /^Version: / && pkg == "'"$p"'" {print $2}' |
             sort -u | paste -sd' ')
    if ! tr ' ' '\n' <<<"$served" | grep -qxF -- "${want[$p]}"; then
        echo "debian_source.sh: $p ${want[$p]} is wanted (deps/debian-sources), but the archive serves ${served:-no version of it}" >&2
        exit 1
    fi
    rm -rf "${dir:?}/$p" "$dir/.dl-$p"
    mkdir "$dir/.dl-$p"
    (cd "$dir/.dl-$p" && apt-get "${apt_opts[@]}" source --download-only -qq "$p=${want[$p]}" >&2)
    dsc=$(ls "$dir/.dl-$p"/*.dsc)
    # apt has already checked every file against the signed index.
    (cd "$dir/.dl-$p" && dpkg-source --no-check -x "$dsc" "$dir/$p" >&2)
    got=$(sed -n '1s/^[^(]*(\([^)]*\)).*/\1/p' "$dir/$p/debian/changelog")
    if [ "$got" != "${want[$p]}" ]; then
        echo "debian_source.sh: $p ${want[$p]} is wanted, but the source unpacked is $got" >&2
        rm -rf "${dir:?}/$p"
        exit 1
    fi
    printf '%s\n' "$got" >"$dir/$p/.unpacked"
    rm -rf "$dir/.dl-$p" "$dir/$p"_*
done
