#!/usr/bin/env bash
# The release is reproducible: the commit checked out here is built twice
# more, each time as package.sh builds it, from a clean clone in a folder of
# its own, one after the other; both builds must give byte-identical DLLs,
# zip and SHA256SUMS, and no DLL may hold the folder it was built in or the
# one its libraries were built in.
# When this checkout is that commit unchanged and has packaged it already
# (ci/windows.sh does so first), its release, the one whose DLLs the
# tests ran, must be the same bytes as well.
#
# The second build runs in another time zone, locale and umask, so that none
# of them can leak into the release unnoticed. The dependency builds are
# inputs, as the sources are, and both clones link this checkout's
# (reuse_dependencies), so the check costs only the plug-in's own build.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib/common.sh
root=$PWD
commit=$(git rev-parse HEAD)
work=$(mktemp -d "${TMPDIR:-/tmp}/kmp-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The libraries as this checkout's deps/build.sh made them, linked as they
# are (KMP_DEPS_ROOT of kmp_build_windows), so that the clones do not build
# them again.
reuse_dependencies() {
    local arch prefix
    KMP_DEPS_ROOT=$(dirname "$(kmp_preset_cache win-x86_64 KMP_DEPS_PREFIX)")
    for arch in i686 x86_64; do
        prefix=$(kmp_preset_cache "win-$arch" KMP_DEPS_PREFIX)
        [ "$prefix" = "$KMP_DEPS_ROOT/$arch" ] ||
            { echo "reproducible.sh: the preset win-$arch links $prefix, not KMP_DEPS_ROOT/$arch" >&2; exit 1; }
        [ -f "$prefix/.kmp-deps-stamp" ] ||
            { echo "reproducible.sh: no dependency build for $arch yet: run deps/build.sh $arch" >&2; exit 1; }
    done
    export KMP_DEPS_ROOT
}

# Builds the release in a clean clone at the folder given, with the command
# given after it (an environment for package.sh), and prints the zip's name.
build_in() { # folder, command...
    local dir=$1; shift
    mkdir -p "$(dirname "$dir")"
    git clone -q --shared --no-checkout "$root" "$dir"
    git -C "$dir" checkout -q --detach "$commit"
    reuse_dependencies
    (cd "$dir" && "$@" bash packaging/package.sh 2>"$dir.log" | tail -n 1) ||
        { cat "$dir.log" >&2; echo "FAIL the release build in $dir" >&2; exit 1; }
}

first=$work/one/kmp-opus
second=$work/second-build/in/a/longer/path/kmp-opus-$commit
zip=$(build_in "$first" env)
zip_second=$(build_in "$second" env TZ=Pacific/Kiritimati LC_ALL=ja_JP.UTF-8 bash -c 'umask 077 && exec "$@"' umask)
[ "$zip" = "$zip_second" ] || { echo "FAIL the two builds name the zip $zip and $zip_second"; exit 1; }

# The files compared, relative to a clone: the zip and SHA256SUMS in the
# release's folder, and the two DLLs where the clone's presets build them.
release=$(dirname "$zip")
in_clone() { # clone, preset: the preset's build folder, relative to the clone
    local dir
    dir=$(bash -c 'source "$1/tools/lib/common.sh" && kmp_preset_dir "$2"' _ "$1" "$2")
    echo "${dir#"$1"/}"
}
files=("$zip" "$release/SHA256SUMS" "$(in_clone "$first" win-i686)/kmp_opus.kpi" "$(in_clone "$first" win-x86_64)/kmp_opus.kpi")
status=0
for f in "${files[@]}"; do
    if ! cmp -s "$first/$f" "$second/$f"; then
        echo "FAIL $f differs between the builds in $first and $second"; status=1
    fi
done
# The DLLs as they ship (package.sh leaves the zip's tree beside it).
for dir in "$first" "$second"; do
    for dll in "$dir/$release"/package/*/x{86,64}/kmp_opus.kpi; do
        for folder in "$dir/" "$root/"; do
            if grep -q -a -F "$folder" "$dll"; then
                echo "FAIL $dll holds a build folder: $(strings -a "$dll" | grep -F "$folder" | head -n 3)"
                status=1
            fi
        done
    done
done
if [ -z "$(git status --porcelain --untracked-files=no)" ] && [ -f "$release/SHA256SUMS" ]; then
    if cmp -s "$release/SHA256SUMS" "$first/$release/SHA256SUMS"; then
        echo "ok   this checkout's release is the same bytes"
    else
        echo "FAIL this checkout's release differs from a clean build of its commit"; status=1
    fi
else
    echo "note this checkout has changes or no release: only the two clean builds compared"
fi
[ $status -eq 0 ] || exit 1
echo "ok   $commit built twice in different folders, at different times, in $SECONDS s: the same bytes"
(cd "$first" && sha256sum "${files[@]}")
