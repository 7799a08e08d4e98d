#!/usr/bin/env bash
# The one recipe for the libraries the plug-in links: libogg, libopus and
# opusfile from Debian's own source packages (the versions pinned in
# deps/debian-sources), with our patches applied in the order of
# deps/patches/PACKAGE/series, built as static libraries into PREFIX.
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
# PREFIX/.kmp-deps-stamp records source versions, patches, compiler and every
# flag; when it matches, the script does nothing. The sources are unpacked
# once into build-deps/src and never modified; each patched tree is a copy in
# build-deps/patched, and builds happen out of tree in build-deps/work/FLAVOR.
set -euo pipefail

usage() { echo "usage: $0 i686|x86_64|native|linux-i686|linux-x86_64|asan|fuzz|valgrind|coverage [PREFIX]" >&2; exit 2; }
[ $# -ge 1 ] && [ $# -le 2 ] || usage
FLAVOR=$1
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$ROOT/tools/lib/common.sh"

# ---- The flavours
#
# | flavour | for                               | compiler          | libogg, opusfile | libopus  | maths | PGO |
# |---------|-----------------------------------|-------------------|------------------|----------|-------|-----|
# | i686    | the 32-bit DLL                    | mingw-w64 (posix) | opt, SSE2        | opt, SSE2| musl  | yes |
# | x86_64  | the 64-bit DLL                    | mingw-w64 (posix) | opt              | opt      | musl  | yes |
# | native  | the Linux build of what ships     | gcc, -fPIC        | opt              | opt      | libm  | no  |
# | linux-i686, linux-x86_64 | the DLLs' twins on Linux | gcc (-m32, no PIC; -fPIC) | as the DLL | as the DLL | musl | yes |
# | asan    | the sanitized test suite          | gcc, -fPIC        | ASan, UBSan      | ASan,    | libm  | no  |
# |         |                                   |                   |                  | UBSan    |       |     |
# | fuzz    | the fuzz targets                  | clang, -fPIC      | libFuzzer, ASan, | ASan,    | libm  | no  |
# |         |                                   |                   | UBSan            | UBSan    |       |     |
# | valgrind| memcheck of unoptimised opusfile  | gcc, -fPIC        | plain; opusfile  | plain    | libm  | no  |
# |         |                                   |                   | -O0              |          |       |     |
# | coverage| which patched lines the tests run | gcc, -fPIC        | plain; opusfile  | gcov,    | libm  | no  |
# |         |                                   |                   | gcov, -O0        | -O0      |       |     |
#
# opt: -O3 with LTO, tuned for speed, bit for bit with Debian's float build
# (the flags are explained where opt_cflags is set). The DLLs' Linux twins
# build the libraries with the same flags, profile-guided build (trained
# natively) and musl maths as the DLL of that architecture, to profile and
# time the DLLs' code natively (callgrind, no wine; bench/profile.sh); what
# differs is the platform: ELF and glibc, and on i686 the System V ABI's
# 16-byte aligned stack at every call. Every flavour compiles
# the same patched sources, so what the tests, the sanitizers and the fuzzers
# exercise is what the DLLs are made of. In asan and fuzz all three
# libraries are instrumented with ASan and UBSan, since our speed patches to
# libopus are C that reads and writes through pointers; libFuzzer's coverage
# is kept to libogg and opusfile, the container parsing where hostile input
# goes first: tracing the codec would spend the fuzzer's time on what
# upstream fuzzes. valgrind compiles opusfile without optimisation, where a
# value that an optimised build keeps in a register is read from memory and
# so seen uninitialised (opusfile/0003-one-packet-seek); coverage gives
# gcov the patched packages at -O0, one count per source line
# (ci/coverage.sh).
#
# The DLLs' exp() and cos() are musl's, from Debian's source package, built
# for mingw-w64 into lib/libkmp_musl_math.a, which opus.pc names ahead of the
# C runtime (with musl's scalbn(), which its cos() needs for huge arguments,
# so that no x87 code of mingw-w64's is left on these paths). libopus's
# float build calls both for every band of every frame (celt_exp2() in
# denormalise_bands() and anti_collapse(), celt_cos_norm() in
# exp_rotation()); mingw-w64's own run on the x87 unit, and over all 2^32
# floats its exp() took 6 times as long as musl's. Decoding the bench's
# 10-minute file, CPU time, median of 7 rounds in turns (before the
# profile-guided build below): x86_64 DLL 1.91 s -> 1.78 s (-7 %), i686 DLL
# 2.08 s -> 1.97 s (-5 %). musl's exp() is the same algorithm as glibc's, its
# cos() fdlibm's kernels; ci/math-check.sh shows that, in the DLLs, every
# float result libopus can get is glibc's: (float)exp(ln2*x) for all 2^32
# floats x and (float)cos(x) for every float x in [-4, 4] (libopus passes
# [0, pi/2]); and that the DLLs hold no x87 exp or cos. They need only
# round-to-nearest and no excess precision: -ffp-contract=off and, on i686,
# SSE2 doubles (-mfpmath=sse, where double_t is double).
#
# Profile-guided optimisation of the DLLs' libraries (KMP_DEPS_PGO=0 turns it
# off): the libraries are built once instrumented, deps/pgo/train.c (a fixed
# run that makes its own streams, so it needs no input and counts the same on
# every machine) decodes under Wine, and the libraries are built again from
# its counts. -fprofile-partial-training keeps what the run does not reach
# (mono, surround, packet loss) optimised as before rather than for size.
# The profile changes which code the compiler chooses, never what it
# computes: no flag here relaxes IEEE semantics, and ci/compare-output.sh
# holds the DLLs to the Linux build's PCM. Decoding the bench's 10-minute
# file, CPU time, median of 5 rounds in turns: x86_64 DLL 1.71 s -> 1.65 s
# (-3.5 %), i686 DLL 1.96 s -> 1.87 s (-4.6 %); it costs the build about 30 s
# more per architecture. What else was tried: docs/performance.md.

# Every flag of the optimised flavours leaves the decoded PCM bit-identical
# to Debian's float build: nothing relaxes IEEE semantics (no -ffast-math,
# no float approximations, no FMA since nothing above SSE2 is assumed at
# compile time).
#  -O3 -flto            speed; LTO lets opus_decode* inline across files and
#                       libraries. The archives hold LTO bytecode and ordinary
#                       object code (-ffat-lto-objects): GCC's linker plugin
#                       LTO-links the bytecode at any link that pulls them in;
#                       a link with -fno-lto takes the ordinary code instead
#                       (about 2 % slower decoding, the same PCM).
#  -D_FORTIFY_SOURCE=0  opus's configure would add =2, which on mingw pulls in
#                       __memcpy_chk (libssp) and breaks the plug-in's link
#  -fno-math-errno      lets lrintf/sqrt inline instead of calling libm
#  -fno-tree-loop-distribute-patterns
#                       keeps short copy/clear loops inline rather than calls
#                       into msvcrt's memset/memcpy
#  -msse2 -mfpmath=sse  (i686) about 3x faster than x87, and rounds like x86_64
#  -mincoming-stack-boundary=4
#                       (i686) a 16-byte aligned stack at every call, which
#                       only the entries the host calls must make, once, on
#                       the way in (module/HostEntry.h); without it,
#                       mingw-w64's gcc had each function that keeps an SSE
#                       value on its stack realign it in its prologue (58 of
#                       the DLL's 391, the hottest among them), each with a
#                       frame pointer, one register of seven the less.
#                       Linux's i386 ABI promises this alignment already.
#                       Measured on the bench's 10-minute music-like file:
#                       callgrind on the i686 DLL's Linux twin, built once to
#                       realign as mingw-w64's gcc does (-mstackrealign
#                       -mincoming-stack-boundary=2), 13,241 -> 12,840
#                       million instructions (-3.0 %); the i686 DLL under
#                       wine, decode CPU time, 42 rounds in turns on a busy
#                       machine, -2.0 % (median of the pairs).
#  -std=gnu89           (opusfile, appended after configure's -std=c89 so it
#                       wins) makes lrintf a builtin so the 16-bit dither
#                       inlines cvtss2si
#  -ffile-prefix-map    no path of this machine in what the build writes
opt_cflags="-O3 -flto -ffat-lto-objects -fno-math-errno -fno-tree-loop-distribute-patterns"
opt_cflags+=" -ffile-prefix-map=$ROOT/=kmp-opus/"
# What 32-bit x86 adds, for the libraries, the maths and the training run
# alike, in the DLL and in its Linux twin.
i686_cflags="-msse2 -mfpmath=sse -mincoming-stack-boundary=4"
# The sanitized flavours: pointer arithmetic on a null pointer stays
# recoverable, and so open to deps/suppressions/ubsan.supp (libogg offsets
# its buffer pointer by zero before it has a buffer, which reads nothing);
# every other report ends the run.
san_cflags="-g -O2 -fno-omit-frame-pointer -fPIC -fno-sanitize-recover=all -fsanitize-recover=pointer-overflow"
plain_cflags="-g -O2 -fPIC"
cppflags="-D_FORTIFY_SOURCE=0"
ldflags=""
opusfile_extra=""
math_cflags=""
with_math=0 with_pgo=0
host_args=()
case $FLAVOR in
  i686|x86_64)
    host=$FLAVOR-w64-mingw32
    CC=$host-gcc-posix AR=$host-gcc-ar-posix RANLIB=$host-gcc-ranlib-posix NM=$host-gcc-nm-posix
    host_args=(--host="$host")
    cflags=$opt_cflags
    [ "$FLAVOR" = i686 ] && cflags+=" $i686_cflags"
    cflags_ogg=$cflags cflags_opus=$cflags cflags_opusfile=$cflags
    opusfile_extra="-std=gnu89"
    with_math=1
    # Plain objects (no LTO), so what ci/math-check.sh links is what the DLL
    # links; musl's "hidden" means nothing in a PE file.
    math_cflags="-O2 -ffp-contract=off -fno-math-errno -Dhidden= -ffile-prefix-map=$ROOT/=kmp-opus/"
    [ "$FLAVOR" = i686 ] && math_cflags+=" $i686_cflags"
    [ "${KMP_DEPS_PGO:-1}" = 1 ] && with_pgo=1
    ;;
  linux-i686|linux-x86_64)
    CC=gcc AR=gcc-ar RANLIB=gcc-ranlib NM=gcc-nm
    math_cflags="-O2 -ffp-contract=off -fno-math-errno -Dhidden= -ffile-prefix-map=$ROOT/=kmp-opus/"
    # glibc's <math.h> declares kernels of musl's names (__sin, __cos...)
    # with other arguments; this header reads it first and renames musl's.
    math_cflags+=" -include $ROOT/deps/musl-math/glibc_names.h"
    if [ "$FLAVOR" = linux-i686 ]; then
      CC="gcc -m32"
      host_args=(--host=i686-pc-linux-gnu --build=x86_64-pc-linux-gnu)
      # Debian's gcc makes position-independent code unless told not to;
      # the plug-in then carries text relocations, which glibc's loader
      # resolves.
      cflags="$opt_cflags $i686_cflags -fno-pie"
      math_cflags+=" $i686_cflags -fno-pie"
    else
      host_args=(--with-pic)
      cflags="$opt_cflags -fPIC -fno-semantic-interposition"
      math_cflags+=" -fPIC"
    fi
    cflags_ogg=$cflags cflags_opus=$cflags cflags_opusfile=$cflags
    opusfile_extra="-std=gnu89"
    with_math=1
    [ "${KMP_DEPS_PGO:-1}" = 1 ] && with_pgo=1
    ;;
  native)
    CC=gcc AR=gcc-ar RANLIB=gcc-ranlib NM=gcc-nm
    host_args=(--with-pic)
    cflags="$opt_cflags -fPIC -fno-semantic-interposition"
    cflags_ogg=$cflags cflags_opus=$cflags cflags_opusfile=$cflags
    opusfile_extra="-std=gnu89"
    ;;
  asan)
    CC=gcc AR=ar RANLIB=ranlib NM=nm
    host_args=(--with-pic)
    cflags_ogg="$san_cflags -fsanitize=address,undefined"
    cflags_opusfile=$cflags_ogg cflags_opus=$cflags_ogg
    ldflags="-fsanitize=address,undefined"
    ;;
  fuzz)
    CC=clang AR=ar RANLIB=ranlib NM=nm
    host_args=(--with-pic)
    # op_float2short_filter and its kin run once per sample value; the
    # ignore list keeps libFuzzer from tracing them (see the file).
    cflags_ogg="$san_cflags -fsanitize=fuzzer-no-link,address,undefined"
    cflags_ogg+=" -fsanitize-coverage-ignorelist=$ROOT/deps/fuzz-coverage-ignore.txt"
    cflags_opusfile=$cflags_ogg
    cflags_opus="$san_cflags -fsanitize=address,undefined"
    ldflags="-fsanitize=address,undefined"
    ;;
  valgrind)
    CC=gcc AR=ar RANLIB=ranlib NM=nm
    host_args=(--with-pic)
    cflags_ogg=$plain_cflags cflags_opus=$plain_cflags
    cflags_opusfile="-g -O0 -fPIC"
    ;;
  coverage)
    CC=gcc AR=ar RANLIB=ranlib NM=nm
    host_args=(--with-pic)
    cflags_ogg=$plain_cflags
    # Atomic counts: the threaded tests run the libraries at once.
    cflags_opus="-g -O0 -fPIC --coverage -fprofile-update=atomic" cflags_opusfile=$cflags_opus
    ldflags="--coverage"
    ;;
  *) usage ;;
esac
ogg_args=(--enable-static --disable-shared)
opus_args=(--enable-static --disable-shared --disable-doc --disable-extra-programs)
opusfile_args=(--enable-static --disable-shared --disable-http --disable-examples --disable-doc)
# opus's configure hardens the stack on x86 everywhere but Windows; the DLLs'
# Linux twins go without it, as the DLLs do.
case $FLAVOR in linux-*) opus_args+=(--disable-stack-protector) ;; esac
math_pkg=musl
math_files="exp.c exp_data.c cos.c __cos.c __sin.c __rem_pio2.c __rem_pio2_large.c __math_oflow.c __math_uflow.c __math_xflow.c scalbn.c"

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
    echo "deps: KMP_DEPS_WITHOUT is for the Linux flavours, not $FLAVOR" >&2; exit 2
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

# ---- Sources: Debian's, of the pinned versions, unpacked once, never modified.
bash "$ROOT/deps/debian_source.sh" "$DEPS/src" "${src_pkgs[@]}"
src_version() { sed -n '1s/^[^(]*(\([^)]*\)).*/\1/p' "$1/debian/changelog"; }
declare -A ver
for p in "${src_pkgs[@]}"; do ver[$p]=$(src_version "$DEPS/src/$p"); done

# ---- The patches of a package, in the order of its series file. A patch in
# the folder that the series leaves out, or a name in the series without its
# file, is an error, so that nothing is dropped or applied unseen.
patch_files() { # package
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
patch_sums() { # package: one line per patch, its name and hash
  local files f
  files=$(patch_files "$1") || exit 1
  [ -n "$files" ] || return 0
  while read -r f; do printf '%s %s\n' "$(sha256sum <"$f" | cut -c1-16)" "${f##*/}"; done <<<"$files"
}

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

# A tree per package with our patches applied; shared by the flavours,
# remade whenever a patch changes. Two flavours may start at once, so one
# makes it while the other waits. A package with a patch left out has a
# tree of its own.
declare -A dir
exec 9>"$DEPS/.patch-lock"
flock 9
for p in "${pkgs[@]}"; do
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
    if ! patch -d "$tree.tmp" -p1 --batch --forward --quiet --no-backup-if-mismatch <"$f" >"$tree.log" 2>&1; then
      cat "$tree.log" >&2
      echo "deps: ${f#"$ROOT"/} does not apply to $p ${ver[$p]}" >&2
      exit 1
    fi
  done < <(patch_files "$p")
  printf '%s\n' "$sums" >"$tree.tmp/.kmp-patches"
  mv "$tree.tmp" "$tree"
  rm -f "$tree.log"
done
flock -u 9
exec 9>&-

# ---- Up to date?
stamp_file=$PREFIX/.kmp-deps-stamp
stamp=$(cat <<EOF
recipe=$(sha256sum <"$ROOT/deps/build.sh" | cut -c1-16)
flavor=$variant
cc=$CC $(${CC%% *} --version | head -n1)
cc_binary=$(stat -L -c '%s %Y' "$(command -v "${CC%% *}")")
libogg=${ver[libogg]}
opus=${ver[opus]}
opusfile=${ver[opusfile]}
math=$([ $with_math = 1 ] && echo "$math_pkg ${ver[$math_pkg]} $math_files $(sha256sum "$ROOT"/deps/musl-math/*.h | cut -c1-16 | tr '\n' ' ')")
math_cflags=$math_cflags
pgo=$([ $with_pgo = 1 ] && echo "$(sha256sum <"$ROOT/deps/pgo/train.c" | cut -c1-16) $(command -v wine64 wine | head -n 1)")
patches=$(for p in "${pkgs[@]}"; do patch_sums "$p"; done | tr '\n' ' ')
without=$without
base=$([ -z "$base_prefix" ] || sha256sum <"$base_prefix/.kmp-deps-stamp" | cut -c1-16)
cppflags=$cppflags
cflags_ogg=$cflags_ogg
cflags_opus=$cflags_opus
cflags_opusfile=$cflags_opusfile
ldflags=$ldflags
opusfile_cflags_after_configure=$opusfile_extra
configure_host=${host_args[*]}
libogg_configure=${ogg_args[*]}
opus_configure=${opus_args[*]}
opusfile_configure=${opusfile_args[*]}
EOF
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
# DEPS_* below.
export PKG_CONFIG_PATH="$PREFIX/lib/pkgconfig" PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig"

# Each step appends to WORK/NAME.log and shows its tail only on failure.
run_logged() { # name, command...
  local name=$1; shift
  if ! ( "$@" ) >>"$WORK/$name.log" 2>&1; then
    tail -n 40 "$WORK/$name.log" >&2
    echo "deps: $name failed, full log: $WORK/$name.log" >&2
    return 1
  fi
}
configure_in() { # name, CFLAGS, configure args...
  local name=$1 flags=$2; shift 2
  rm -rf "${WORK:?}/$name"; mkdir -p "$WORK/$name"
  cd "$WORK/$name"
  CFLAGS=$flags "${dir[$name]}/configure" --prefix="$PREFIX" "${host_args[@]}" "$@"
}
make_in() { # name [CFLAGS to append after configure's own]
  cd "$WORK/$1"
  if [ -n "${2:-}" ]; then
    # Only opusfile takes this path: opus's Makefile adds -msse4.1 etc. per
    # file to CFLAGS, which a command-line CFLAGS would silently override.
    make -j"$JOBS" V=1 CFLAGS="$(sed -n 's/^CFLAGS = //p' Makefile) $2"
  else
    make -j"$JOBS" V=1
  fi
  make install
}

# opusfile's configure needs neither library (DEPS_* stand in for
# pkg-config), so the three configure scripts, one process each, run at once
# where the job count allows; the compiles then run one package after the
# other, each on all jobs, opusfile's last since it needs the installed ogg
# and opus headers.
export DEPS_CFLAGS="-I$PREFIX/include -I$PREFIX/include/opus"
export DEPS_LIBS="-L$PREFIX/lib -lopus -logg"
build_libs() { # flags appended to every package's
  local extra=$1 pids=() pid rc=0
  rm -f "$WORK"/{libogg,opus,opusfile}.log
  configure_one() { # package
    case $1 in
      libogg) run_logged libogg configure_in libogg "$cflags_ogg$extra" "${ogg_args[@]}" ;;
      opus) run_logged opus configure_in opus "$cflags_opus$extra" "${opus_args[@]}" ;;
      opusfile) run_logged opusfile configure_in opusfile "$cflags_opusfile$extra" "${opusfile_args[@]}" ;;
    esac
  }
  if [ "$JOBS" -ge 3 ]; then
    for p in "${build_pkgs[@]}"; do configure_one "$p" & pids+=($!); done
    for pid in "${pids[@]}"; do wait "$pid" || rc=1; done
  else
    for p in "${build_pkgs[@]}"; do configure_one "$p" || rc=1; done
  fi
  [ $rc = 0 ] || exit 1
  if built libogg; then run_logged libogg make_in libogg; fi
  if built opus; then run_logged opus make_in opus; fi
  if built opusfile; then run_logged opusfile make_in opusfile "$opusfile_extra"; fi
}

# musl's maths sources as Debian ships them, against mingw-w64's headers:
# deps/musl-math stands in for the two headers of musl's own tree that
# mingw-w64 lacks (searched last, so only where the system has none). The
# archive is built once; opus.pc names it again after every install of
# libopus, which writes the file anew.
math_archive_built=0
build_math_if_wanted() {
  [ $with_math = 1 ] || return 0
  build_math() {
    local m=$DEPS/src/$math_pkg f objs=()
    rm -rf "$WORK/musl-math"; mkdir -p "$WORK/musl-math"
    for f in $math_files; do
      # shellcheck disable=SC2086
      $CC $math_cflags -I"$m/arch/generic" -I"$m/src/internal" -idirafter "$ROOT/deps/musl-math" \
        -c "$m/src/math/$f" -o "$WORK/musl-math/${f%.c}.o"
      objs+=("$WORK/musl-math/${f%.c}.o")
    done
    rm -f "$PREFIX/lib/libkmp_musl_math.a"
    "$AR" rcD "$PREFIX/lib/libkmp_musl_math.a" "${objs[@]}"
  }
  if [ $math_archive_built = 0 ]; then
    run_logged musl-math build_math
    math_archive_built=1
  fi
  # Ahead of -lm and of the C runtime that the link adds last.
  sed -i 's/^Libs.private: -lm$/Libs.private: -lkmp_musl_math -lm/' "$PREFIX/lib/pkgconfig/opus.pc"
  grep -q -- '-lkmp_musl_math' "$PREFIX/lib/pkgconfig/opus.pc" ||
    { echo "deps: opus.pc does not name the maths archive" >&2; exit 1; }
}

if [ $with_pgo = 1 ]; then
  profile=$WORK/profile
  rm -rf "$profile"
  build_libs " -fprofile-generate=$profile -fprofile-update=single"
  build_math_if_wanted
  train() {
    local exe=$WORK/pgo/train.exe loader=(wine) arch_flags=()
    rm -rf "$WORK/pgo"; mkdir -p "$WORK/pgo"
    case $FLAVOR in *i686) read -r -a arch_flags <<<"$i686_cflags" ;; esac
    # shellcheck disable=SC2086
    $CC -O2 "${arch_flags[@]}" -fprofile-generate="$profile" -static -o "$exe" "$ROOT/deps/pgo/train.c" \
      -I"$PREFIX/include" -I"$PREFIX/include/opus" -L"$PREFIX/lib" -lopusfile -lopus -logg -lkmp_musl_math -lm
    case $FLAVOR in
      linux-*) loader=() ;;
      *)
        # shellcheck source=../tools/lib/wine.sh
        source "$ROOT/tools/lib/wine.sh"
        [ "$FLAVOR" = x86_64 ] && [ -x /usr/lib/wine/wine64 ] && loader=(/usr/lib/wine/wine64) ;;
    esac
    (cd "$WORK/pgo" && "${loader[@]}" "$exe" </dev/null)
    # The program's own counts are not wanted: the profile is the libraries'.
    # Nor are those of configure's test programs, which a Linux flavour runs.
    rm -f "$profile"/*train*.gcda "$profile"/*conftest*.gcda
    ls "$profile"/*.gcda >/dev/null
  }
  run_logged pgo-train train
  build_libs " -fprofile-use=$profile -fprofile-partial-training -Wno-missing-profile"
else
  build_libs ""
fi
build_math_if_wanted

# libtool archives carry absolute build paths and nothing a consumer needs.
rm -f "$PREFIX"/lib/lib{ogg,opus,opusfile,opusurl}.la
rm -rf "$PREFIX/share/doc/libogg" "$PREFIX/share/doc/opusfile"

# Guard the promises above against a configure that decides otherwise (of
# the packages built here; the others were guarded in the full flavour).
if built opus; then
  grep -q 'define OPUS_HAVE_RTCD 1' "$WORK/opus/config.h" ||
    { echo "deps: opus run-time CPU detection is off" >&2; exit 1; }
  for o in celt/x86/celt_lpc_sse4_1.lo silk/x86/NSQ_sse4_1.lo; do
    [ -f "$WORK/opus/$o" ] || { echo "deps: SSE4.1 object $o missing" >&2; exit 1; }
  done
fi
for p in opus opusfile; do
  if built $p && grep -q -- '-D_FORTIFY_SOURCE=2' "$WORK/$p/Makefile"; then
    echo "deps: _FORTIFY_SOURCE=2 slipped into the build" >&2; exit 1
  fi
done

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
