#!/usr/bin/env bash
# debian_source.sh DIR PACKAGE...: unpacks the Debian source of each PACKAGE,
# as this machine's release ships it, into DIR/PACKAGE (patches applied).
#
# deps/build.sh builds every library the plug-in links from these sources,
# of the very versions Debian ships. They come from the machine's own Debian
# mirrors through apt, with a private source list and index folder: the
# machine's apt configuration and lists stay as they are, and nothing here
# competes for apt's locks with an install.
set -euo pipefail
dir=$1; shift
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

missing=()
for p in "$@"; do [ -f "$dir/$p/.unpacked" ] || missing+=("$p"); done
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
    rm -rf "${dir:?}/$p" "$dir/.dl-$p"
    mkdir "$dir/.dl-$p"
    (cd "$dir/.dl-$p" && apt-get "${apt_opts[@]}" source --download-only -qq "$p" >&2)
    dsc=$(ls "$dir/.dl-$p"/*.dsc)
    # apt has already checked every file against the signed index.
    (cd "$dir/.dl-$p" && dpkg-source --no-check -x "$dsc" "$dir/$p" >&2)
    touch "$dir/$p/.unpacked"
    rm -rf "$dir/.dl-$p" "$dir/$p"_*
done
