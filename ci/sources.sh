#!/usr/bin/env bash
# CI stage: the libraries' sources can be had without the network. A folder
# of the pinned source packages (.dsc, .orig and .debian files) is filled
# from apt once (deps/debian_source.sh --download); then the sources are
# unpacked from it (KMP_DEBIAN_SOURCES) with apt-get and apt-cache made to
# fail, and each unpacked tree must equal the one the recipe unpacked
# through apt. A folder that lacks a file, or holds one that is not the
# pinned one, must fail with a message that names it.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib/common.sh
need_packages "${KMP_DEPS_PACKAGES[@]}"

work=$PWD/build-sources
rm -rf "$work"
mkdir -p "$work"
pkgs=($(awk '!/^#/ && NF {print $1}' deps/debian-sources))

echo "== The pinned source packages unpacked from a folder, without apt"
# The trees as the recipe unpacks them, through apt.
bash deps/debian_source.sh build-deps/src "${pkgs[@]}"
bash deps/debian_source.sh --download "$work/folder" "${pkgs[@]}"

# apt-get and apt-cache ahead of the machine's on PATH, failing and saying so.
mkdir -p "$work/no-apt"
for tool in apt-get apt-cache apt; do
    printf '#!/bin/sh\necho "%s called: $*" >>"%s/apt-calls"\nexit 1\n' "$tool" "$work" >"$work/no-apt/$tool"
    chmod +x "$work/no-apt/$tool"
done
offline() { PATH=$work/no-apt:$PATH KMP_DEBIAN_SOURCES=$1 bash deps/debian_source.sh "${@:2}"; }

failed=0
if offline "$work/folder" "$work/src" "${pkgs[@]}" >"$work/unpack.log" 2>&1; then
    for p in "${pkgs[@]}"; do
        if diff -r "build-deps/src/$p" "$work/src/$p" >"$work/$p.diff"; then
            echo "ok   $p: the tree unpacked from the folder is the one unpacked through apt"
        else
            echo "FAIL $p: the trees differ ($work/$p.diff)"; failed=1
        fi
    done
else
    echo "FAIL unpacking from the folder:"; sed 's/^/    /' "$work/unpack.log"; failed=1
fi
if [ -s "$work/apt-calls" ]; then echo "FAIL apt was called:"; sed 's/^/    /' "$work/apt-calls"; failed=1; fi

# Folders the recipe must refuse: a copy of the good one with one file
# removed or with a byte appended, and what the refusal must name. One
# package is enough.
p=opusfile
dsc=$(cd "$work/folder" && ls "${p}"_*.dsc)
orig=$(cd "$work/folder" && ls "${p}"_*.orig.tar.*)
debian=$(cd "$work/folder" && ls "${p}"_*.debian.tar.*)
cases=(
    "the .dsc missing|remove $dsc|holds no $dsc"
    "the .orig missing|remove $orig|lacks $orig, which $dsc lists"
    "another .dsc|append $dsc|$dsc has SHA-256 [0-9a-f]{64}, but deps/debian-sources pins"
    "the .debian changed|append $debian|dpkg-source: error: file .*/$debian"
)
for c in "${cases[@]}"; do
    IFS='|' read -r what change report <<<"$c"
    bad=$work/bad
    rm -rf "$bad" "$work/bad-src"
    cp -a "$work/folder" "$bad"
    read -r verb file <<<"$change"
    case $verb in
        remove) rm "$bad/$file" ;;
        append) echo >>"$bad/$file" ;;
    esac
    status=0
    offline "$bad" "$work/bad-src" "$p" >"$work/bad.log" 2>&1 || status=$?
    if [ "$status" -ne 0 ] && grep -qE "$report" "$work/bad.log" && [ ! -e "$work/bad-src/$p" ]; then
        echo "ok   $what: refused, $(grep -m1 -oE "$report" "$work/bad.log" | cut -c1-90)"
    else
        echo "FAIL $what: status $status, no '$report'"; sed 's/^/    /' "$work/bad.log"; failed=1
    fi
done
exit $failed
