# Sourced by deps/build.sh: our patches, and a tree per package with them
# applied.

# patch_files PACKAGE: its patches in the order of its series file, less
# those left out. A patch in the folder that the series leaves out, or a name
# in the series without its file, is an error, so that nothing is dropped or
# applied unseen.
patch_files() {
    [ $patched = 1 ] || return 0
    local dir=$ROOT/deps/patches/$1 name f
    [ -d "$dir" ] || return 0
    [ -f "$dir/series" ] || { echo "deps: $dir has patches but no series file" >&2; return 1; }
    while read -r name; do
        case $name in ''|'#'*) continue ;; esac
        [ -f "$dir/$name" ] || { echo "deps: deps/patches/$1/series names $name, which is not there" >&2; return 1; }
        [[ " $without " = *" $1/$name "* ]] || echo "$dir/$name"
    done <"$dir/series"
    for f in "$dir"/*.patch; do
        [ -f "$f" ] || continue
        grep -qx "${f##*/}" "$dir/series" ||
            { echo "deps: ${f#"$ROOT"/} is not in deps/patches/$1/series" >&2; return 1; }
    done
}

# patch_sums PACKAGE: one line per patch, its hash and name.
patch_sums() {
    local files f
    files=$(patch_files "$1") || exit 1
    [ -n "$files" ] || return 0
    while read -r f; do printf '%s %s\n' "$(sha256sum <"$f" | cut -c1-16)" "${f##*/}"; done <<<"$files"
}

# patch_apply FILE TREE PACKAGE: applies one patch exactly. GNU patch takes a hunk at
# another line or with fewer lines of context and says so only when it is
# not quiet; a series that no longer applies as written must stop the
# recipe, not be applied where patch guesses. With a patch of the package
# left out, the later ones find their lines moved by what it would have
# added: there a hunk may land at another line, never with less context.
patch_apply() {
    local file=$1 tree=$2 package=$3 out moved='|\(offset'
    [ "$package" = "$without_pkg" ] && moved=
    if ! out=$(patch -d "$tree" -p1 --batch --forward --fuzz=0 --no-backup-if-mismatch <"$file" 2>&1) ||
       grep -qE "succeeded at [0-9]+ (with fuzz$moved)" <<<"$out"; then
        printf '%s\n' "$out" >&2
        echo "deps: ${file#"$ROOT"/} does not apply exactly to $package ${ver[$package]}" >&2
        return 1
    fi
}

# patch_trees PACKAGE...: dir[P] is the tree each package is built from: its
# untouched source where it has no patch, else a copy with the patches
# applied, shared by the flavours and made again whenever a patch changes.
# Two flavours may start at once, so one makes a tree while the other waits.
# A package with a patch left out has a tree of its own.
patch_trees() {
    local p sums tree f
    declare -gA dir=()
    exec 9>"$DEPS/.patch-lock"
    flock 9
    for p in "$@"; do
        sums=$(patch_sums "$p")
        if [ -z "$sums" ]; then dir[$p]=$DEPS/src/$p; continue; fi
        tree=$DEPS/patched/$p
        [ "$p" = "$without_pkg" ] && tree=$DEPS/patched/$p-without$without_numbers
        dir[$p]=$tree
        if [ -f "$tree/.kmp-patches" ] && [ "$(cat "$tree/.kmp-patches")" = "$sums" ]; then continue; fi
        rm -rf "$tree" "$tree.tmp"
        mkdir -p "$DEPS/patched"
        cp -a "$DEPS/src/$p" "$tree.tmp"
        while read -r f; do
            patch_apply "$f" "$tree.tmp" "$p" || exit 1
        done < <(patch_files "$p")
        printf '%s\n' "$sums" >"$tree.tmp/.kmp-patches"
        mv "$tree.tmp" "$tree"
    done
    flock -u 9
    exec 9>&-
}
