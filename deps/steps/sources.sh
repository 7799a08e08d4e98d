# Sourced by deps/build.sh: Debian's sources, of the versions pinned in
# deps/debian-sources, unpacked once into build-deps/src and never modified.

# sources_fetch PACKAGE...: unpacks those not unpacked yet, and sets ver[P]
# to the version of each as its changelog gives it.
sources_fetch() {
    local p
    bash "$ROOT/deps/debian_source.sh" "$DEPS/src" "$@"
    declare -gA ver=()
    for p in "$@"; do
        ver[$p]=$(sed -n '1s/^[^(]*(\([^)]*\)).*/\1/p' "$DEPS/src/$p/debian/changelog")
    done
}
