#!/usr/bin/env bash
# The one recipe for the libraries the plug-in links: libogg, libopus and
# opusfile from Debian's own source packages (the versions pinned in
# deps/debian-sources), with our patches applied in the order of
# deps/patches/PACKAGE/series, built as static libraries into PREFIX, with
# the settings of FLAVOR in deps/flavours.
#
#   deps/build.sh FLAVOR [PREFIX]        PREFIX defaults to build-deps/FLAVOR
#
# KMP_DEPS_UNPATCHED=1 builds Debian's source without our patches (prefix
# build-deps/FLAVOR-unpatched), to show the faults the patches mend.
# KMP_DEPS_WITHOUT=PACKAGE/NAME.patch builds the stack with that one patch
# left out (prefix build-deps/FLAVOR-without-PACKAGE-NNNN, NNNN the patch's
# number), to show that the patch is needed (ci/patches.sh): only PACKAGE is
# built again, from a tree of its other patches, and the other libraries are
# copied from the full flavour's prefix, which is built first if need be.
# Several patches of one package, separated by spaces, are left out
# together (a patch written over another's lines goes with it).
# KMP_DEPS_PGO=0 leaves out the profile-guided build of the flavours that
# have one; KMP_DEBIAN_SOURCES=DIR takes the source packages from DIR
# (deps/debian_source.sh).
# PREFIX/.kmp-deps-stamp records the recipe, source versions, patches,
# compiler and every flag; when it matches, the script does nothing. The
# sources are unpacked once into build-deps/src and never modified; each
# patched tree is a copy in build-deps/patched, and builds happen out of tree
# in build-deps/work/VARIANT. The steps are deps/steps/*.sh.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$ROOT/tools/lib/common.sh"
for step in flavour sources patch libraries musl pgo; do source "$ROOT/deps/steps/$step.sh"; done

flavour_read "$ROOT/deps/flavours"
usage() { echo "usage: $0 $(flavour_names | paste -sd'|') [PREFIX]" >&2; exit 2; }
[ $# -ge 1 ] && [ $# -le 2 ] || usage
FLAVOR=$1
flavour_names | grep -qxF -- "$FLAVOR" || usage
flavour_load "$FLAVOR"

# ---- Where
DEPS=$ROOT/build-deps
patched=1
[ "${KMP_DEPS_UNPATCHED:-0}" = 1 ] && patched=0
variant=$FLAVOR
[ $patched = 1 ] || variant=$FLAVOR-unpatched
# The patches left out, as PACKAGE/NAME.patch, all of one package: one, and
# with it those that are written over its lines and so apply only on it.
without=${KMP_DEPS_WITHOUT:-} without_pkg="" without_names="" without_numbers=""
if [ -n "$without" ]; then
  [ $patched = 1 ] || { echo "deps: KMP_DEPS_WITHOUT and KMP_DEPS_UNPATCHED exclude each other" >&2; exit 2; }
  if [ $with_pgo = 1 ] || [ $with_math = 1 ]; then
    echo "deps: KMP_DEPS_WITHOUT is for the flavours without musl or pgo, not $FLAVOR" >&2; exit 2
  fi
  for w in $without; do
    case $w in
      libogg/[0-9]*.patch|opus/[0-9]*.patch|opusfile/[0-9]*.patch) ;;
      *) echo "deps: KMP_DEPS_WITHOUT=$without: $w is not PACKAGE/NNNN-NAME.patch" >&2; exit 2 ;;
    esac
    [ -z "$without_pkg" ] || [ "$without_pkg" = "${w%%/*}" ] ||
      { echo "deps: KMP_DEPS_WITHOUT=$without names more than one package" >&2; exit 2; }
    without_pkg=${w%%/*}
    without_names+=" ${w#*/}"
    n=${w#*/}
    without_numbers+=-${n%%-*}
  done
  variant=$FLAVOR-without-$without_pkg$without_numbers
fi
mkdir -p "${2:-$DEPS/$variant}"
PREFIX=$(cd "${2:-$DEPS/$variant}" && pwd)
WORK=$DEPS/work/$variant
JOBS=$(kmp_jobs)
pkgs=(libogg opus opusfile)
src_pkgs=("${pkgs[@]}")
[ $with_math = 1 ] && src_pkgs+=("$math_pkg")

command -v "${CC%% *}" >/dev/null || {
  echo "deps: $CC not found (need_windows_tools in tools/lib/common.sh installs mingw-w64, fuzz/build.sh clang)" >&2
  exit 1; }

sources_fetch "${src_pkgs[@]}"
for n in $without_names; do
  grep -qx "$n" "$ROOT/deps/patches/$without_pkg/series" 2>/dev/null ||
    { echo "deps: KMP_DEPS_WITHOUT names $n, which is not in deps/patches/$without_pkg/series" >&2; exit 2; }
done
# The packages this run compiles: all of them, or only the one whose patch
# is left out, the others being the full flavour's. That one is brought up
# to date first; several variants of one flavour may be built at once once
# it is (ci/patches.sh builds the full flavours before their variants).
build_pkgs=("${pkgs[@]}")
base_prefix=""
if [ -n "$without" ]; then
  build_pkgs=("$without_pkg")
  base_prefix=$DEPS/$FLAVOR
  KMP_DEPS_WITHOUT="" bash "$ROOT/deps/build.sh" "$FLAVOR"
fi
built() { [[ " ${build_pkgs[*]} " = *" $1 "* ]]; }
patch_trees "${pkgs[@]}"

# ---- Up to date?
stamp_file=$PREFIX/.kmp-deps-stamp
stamp=$(cat <<STAMP
recipe=$(cat "$ROOT/deps/build.sh" "$ROOT/deps/flavours" "$ROOT"/deps/steps/*.sh | sha256sum | cut -c1-16)
flavor=$variant
cc=$CC $(${CC%% *} --version | head -n1)
cc_binary=$(stat -L -c '%s %Y' "$(command -v "${CC%% *}")")
libogg=${ver[libogg]}
opus=${ver[opus]}
opusfile=${ver[opusfile]}
math=$([ $with_math = 1 ] && echo "$math_pkg ${ver[$math_pkg]} $math_files $(sha256sum "$ROOT"/deps/musl-math/*.h | cut -c1-16 | tr '\n' ' ')")
math_cflags=$math_cflags
pgo=$([ $with_pgo = 1 ] && echo "$(sha256sum <"$ROOT/deps/pgo/train.c" | cut -c1-16) $pgo_loader $(command -v wine64 wine | head -n 1) $train_cflags $own_ldflags")
patches=$(for p in "${pkgs[@]}"; do patch_sums "$p"; done | tr '\n' ' ')
without=$without
base=$([ -z "$base_prefix" ] || sha256sum <"$base_prefix/.kmp-deps-stamp" | cut -c1-16)
cppflags=$cppflags
cflags_ogg=${cflags_of[libogg]}
cflags_opus=${cflags_of[opus]}
cflags_opusfile=${cflags_of[opusfile]}
ldflags=$ldflags
opusfile_cflags_after_configure=$opusfile_extra
configure_host=${host_args[*]}
libogg_configure=${configure_of[libogg]}
opus_configure=${configure_of[opus]}
opusfile_configure=${configure_of[opusfile]}
STAMP
)

libs_present() {
  local f
  for f in lib/libogg.a lib/libopus.a lib/libopusfile.a include/ogg/ogg.h \
           include/opus/opus.h include/opus/opusfile.h \
           lib/pkgconfig/ogg.pc lib/pkgconfig/opus.pc lib/pkgconfig/opusfile.pc; do
    [ -f "$PREFIX/$f" ] || return 1
  done
  [ $with_math = 0 ] || [ -f "$PREFIX/lib/libkmp_musl_math.a" ]
}
if [ -f "$stamp_file" ] && [ "$(cat "$stamp_file")" = "$stamp" ] && libs_present; then
  echo "deps: $variant up to date in ${PREFIX#"$ROOT"/}" >&2
  exit 0
fi

# ---- The build
echo "deps: building $variant into ${PREFIX#"$ROOT"/} (libogg ${ver[libogg]}, opus ${ver[opus]}, opusfile ${ver[opusfile]})" >&2
SECONDS=0
rm -f "$stamp_file"
# Remove what an earlier build installed so nothing stale survives a flag change.
rm -rf "$PREFIX/include/ogg" "$PREFIX/include/opus" "$PREFIX/share/kmp-deps" \
       "$PREFIX"/lib/lib{ogg,opus,opusfile,opusurl}.{a,la} "$PREFIX/lib/libkmp_musl_math.a" \
       "$PREFIX"/lib/pkgconfig/{ogg,opus,opusfile,opusurl}.pc
mkdir -p "$WORK"
# With a patch left out, the full flavour's libraries, which the install of
# the one package built here then overwrites with its own files.
if [ -n "$base_prefix" ]; then
  cp -a "$base_prefix/include" "$base_prefix/lib" "$PREFIX/"
  sed -i "s|^prefix=.*|prefix=$PREFIX|" "$PREFIX"/lib/pkgconfig/*.pc
fi

export CC AR RANLIB NM CPPFLAGS="$cppflags" LDFLAGS="$ldflags"
# Keep the machine's pkg-config out; opusfile gets ogg and opus through
# DEPS_* instead.
export PKG_CONFIG_PATH="$PREFIX/lib/pkgconfig" PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig"
export DEPS_CFLAGS="-I$PREFIX/include -I$PREFIX/include/opus"
export DEPS_LIBS="-L$PREFIX/lib -lopus -logg"
if [ $with_pgo = 1 ]; then pgo_build; else build_libs ""; fi
musl_if_wanted
libraries_guard

# libtool archives carry absolute build paths and nothing a consumer needs.
rm -f "$PREFIX"/lib/lib{ogg,opus,opusfile,opusurl}.la
rm -rf "$PREFIX/share/doc/libogg" "$PREFIX/share/doc/opusfile"

# What a build on this prefix is made of, for the build and its tests to
# read: the patches applied (none for an unpatched build) and the licence
# texts that a release ships.
mkdir -p "$PREFIX/share/kmp-deps/licenses"
for p in "${pkgs[@]}"; do
  patch_files "$p" | sed "s|^$ROOT/deps/patches/||"
  cp "$DEPS/src/$p/COPYING" "$PREFIX/share/kmp-deps/licenses/$p-COPYING"
done >"$PREFIX/share/kmp-deps/patches.txt"
[ $with_math = 0 ] || cp "$DEPS/src/$math_pkg/COPYRIGHT" "$PREFIX/share/kmp-deps/licenses/$math_pkg-COPYRIGHT"
# Where each package's untouched and built sources lie, for the tests that
# compile a part of both and compare them (tests/test_conversion.cpp).
for p in "${pkgs[@]}"; do printf '%s %s %s\n' "$p" "$DEPS/src/$p" "${dir[$p]}"; done \
    >"$PREFIX/share/kmp-deps/trees.txt"
printf '%s\n' "$stamp" >"$stamp_file"
echo "deps: $variant done in ${SECONDS} s" >&2
