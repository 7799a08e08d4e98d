#!/bin/bash
# Builds libogg, libopus and opusfile as static libraries from Debian's own
# sources (apt-get source), tuned for decoding speed, into PREFIX.
#
#   tools/windows/build-deps.sh ARCH PREFIX      ARCH: i686 | x86_64 | native
#
# i686/x86_64 cross-build with the mingw-w64 "-posix" compilers; native builds
# for Linux with gcc and -fPIC, so the result can go into a shared object (used
# for benchmarks against the Windows builds).
#
# The archives hold LTO bytecode plus ordinary object code (-ffat-lto-objects).
# GCC's linker plugin LTO-links the bytecode at any link that pulls these
# archives in, with or without -flto (add -flto=auto to use all cores); a link
# with -fno-lto takes the ordinary code instead: ~1 s instead of 5-9 s, ~2%
# slower decoding, the same PCM.
#
# PREFIX/.kmp-deps-stamp records source versions, compiler and every flag;
# when it matches, the script does nothing. Sources are fetched once into
# build-win/src (KMP_DEPS_SRC overrides) and never modified: builds happen in
# build-win/deps-build/ARCH.
set -euo pipefail

usage() { echo "usage: $0 i686|x86_64|native PREFIX" >&2; exit 2; }
[ $# -eq 2 ] || usage
ARCH=$1
case $ARCH in i686|x86_64|native) ;; *) usage ;; esac
mkdir -p "$2"
PREFIX=$(cd "$2" && pwd)

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
SRC=${KMP_DEPS_SRC:-$ROOT/build-win/src}
WORK=$ROOT/build-win/deps-build/$ARCH
JOBS=${JOBS:-$(nproc)}

# Bump when a change to this script alters the built code in a way the flags
# below do not show.
RECIPE=1

# Every flag here leaves the decoded PCM bit-identical to Debian's float build:
# nothing relaxes IEEE semantics (no -ffast-math, no float-approx, no FMA since
# nothing above SSE2 is assumed at compile time).
#  -O3 -flto            speed; LTO lets opus_decode* inline across files/libs
#  -D_FORTIFY_SOURCE=0  opus's configure would add =2, which on mingw pulls in
#                       __memcpy_chk (libssp) and breaks the plug-in's link
#  -fno-math-errno      lets lrintf/sqrt inline instead of calling libm
#  -fno-tree-loop-distribute-patterns
#                       keeps short copy/clear loops inline rather than calls
#                       into msvcrt's memset/memcpy
#  -msse2 -mfpmath=sse  (i686) ~3x faster than x87, and rounds like x86_64
#  -std=gnu89           (opusfile, appended after configure's -std=c89 so it
#                       wins) makes lrintf a builtin so the 16-bit dither
#                       inlines cvtss2si
opt_cflags="-O3 -flto -ffat-lto-objects -fno-math-errno -fno-tree-loop-distribute-patterns"
cppflags="-D_FORTIFY_SOURCE=0"
case $ARCH in
  i686|x86_64)
    host=$ARCH-w64-mingw32
    CC=$host-gcc-posix
    AR=$host-gcc-ar-posix
    RANLIB=$host-gcc-ranlib-posix
    NM=$host-gcc-nm-posix
    host_args=(--host="$host")
    arch_cflags=""
    [ "$ARCH" = i686 ] && arch_cflags="-msse2 -mfpmath=sse"
    ;;
  native)
    CC=gcc AR=gcc-ar RANLIB=gcc-ranlib NM=gcc-nm
    host_args=(--with-pic)
    arch_cflags="-fPIC -fno-semantic-interposition"
    ;;
  *) usage ;;
esac
cflags="$opt_cflags${arch_cflags:+ $arch_cflags}"
opusfile_extra="-std=gnu89"

ogg_args=(--enable-static --disable-shared)
opus_args=(--enable-static --disable-shared --disable-doc --disable-extra-programs)
opusfile_args=(--enable-static --disable-shared --disable-http --disable-examples --disable-doc)

command -v "$CC" >/dev/null || { echo "build-deps: $CC not found; run tools/windows/setup.sh" >&2; exit 1; }

pkgs=(libogg opus opusfile)

src_dir() { # newest unpacked Debian source of package $1
  local d
  for d in "$SRC/$1"-[0-9]*/; do [ -f "$d/debian/changelog" ] && echo "${d%/}"; done | sort -V | tail -n1
}
src_version() { sed -n '1s/^[^(]*(\([^)]*\)).*/\1/p' "$1/debian/changelog"; }

fetch_sources() {
  local need=() p
  for p in "${pkgs[@]}"; do [ -n "$(src_dir "$p")" ] || need+=("$p"); done
  [ ${#need[@]} -eq 0 ] && return
  mkdir -p "$SRC"
  # Two arches may start at once on a fresh tree; only one fetches.
  exec 9>"$SRC/.lock"
  flock 9
  need=()
  for p in "${pkgs[@]}"; do [ -n "$(src_dir "$p")" ] || need+=("$p"); done
  if [ ${#need[@]} -gt 0 ]; then
    echo "build-deps: apt-get source ${need[*]}"
    local tmp
    tmp=$(mktemp -d "$SRC/.fetch.XXXXXX")
    # Unpack aside and move in whole, so an interrupted fetch leaves no half tree.
    (cd "$tmp" && apt-get source -q "${need[@]}" >"$tmp/log" 2>&1) || {
      cat "$tmp/log" >&2
      echo "build-deps: apt-get source failed (is there a deb-src entry? run tools/windows/setup.sh)" >&2
      exit 1
    }
    for d in "$tmp"/*/; do
      d=${d%/}
      rm -rf "$SRC/${d##*/}"
      mv "$d" "$SRC/"
    done
    mv "$tmp"/*.dsc "$tmp"/*.tar.* "$SRC/" 2>/dev/null || true
    rm -rf "$tmp"
  fi
  flock -u 9
}

fetch_sources
declare -A dir ver
for p in "${pkgs[@]}"; do
  dir[$p]=$(src_dir "$p")
  ver[$p]=$(src_version "${dir[$p]}")
done

stamp_file=$PREFIX/.kmp-deps-stamp
stamp=$(cat <<EOF
recipe=$RECIPE
arch=$ARCH
cc=$CC $("$CC" --version | head -n1)
cc1=$(stat -L -c '%s %Y' "$("$CC" -print-prog-name=cc1)" "$(command -v "$CC")")
libogg=${ver[libogg]}
opus=${ver[opus]}
opusfile=${ver[opusfile]}
cppflags=$cppflags
cflags=$cflags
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
}
if [ -f "$stamp_file" ] && [ "$(cat "$stamp_file")" = "$stamp" ] && libs_present; then
  echo "build-deps: $ARCH up to date in $PREFIX"
  exit 0
fi

echo "build-deps: building $ARCH into $PREFIX (libogg ${ver[libogg]}, opus ${ver[opus]}, opusfile ${ver[opusfile]})"
SECONDS=0
rm -f "$stamp_file"
# Remove what an earlier build installed so nothing stale survives a flag change.
rm -rf "$PREFIX/include/ogg" "$PREFIX/include/opus" \
       "$PREFIX"/lib/lib{ogg,opus,opusfile,opusurl}.{a,la} \
       "$PREFIX"/lib/pkgconfig/{ogg,opus,opusfile,opusurl}.pc
mkdir -p "$WORK"

export CC AR RANLIB NM CPPFLAGS="$cppflags" CFLAGS="$cflags"
# Keep the host's pkg-config out of cross builds; opusfile gets ogg/opus
# through DEPS_* below.
export PKG_CONFIG_PATH="$PREFIX/lib/pkgconfig" PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig"

# Each step appends to WORK/NAME.log and shows its tail only on failure.
run_logged() { # name, command...
  local name=$1; shift
  if ! ( "$@" ) >>"$WORK/$name.log" 2>&1; then
    tail -n 40 "$WORK/$name.log" >&2
    echo "build-deps: $name failed, full log: $WORK/$name.log" >&2
    return 1
  fi
}
configure_in() { # name, configure args...
  local name=$1; shift
  rm -rf "${WORK:?}/$name"; mkdir -p "$WORK/$name"
  cd "$WORK/$name"
  local t=$SECONDS
  "${dir[$name]}/configure" --prefix="$PREFIX" "${host_args[@]}" "$@"
  echo "build-deps: configure took $((SECONDS - t)) s"
}
make_in() { # name [CFLAGS to append after configure's own]
  cd "$WORK/$1"
  local t=$SECONDS
  if [ -n "${2:-}" ]; then
    # Only opusfile takes this path: opus's Makefile adds -msse4.1 etc. per
    # file to CFLAGS, which a command-line CFLAGS would silently override.
    make -j"$JOBS" V=1 CFLAGS="$(sed -n 's/^CFLAGS = //p' Makefile) $2"
  else
    make -j"$JOBS" V=1
  fi
  make install
  echo "build-deps: make took $((SECONDS - t)) s"
}

# opusfile's configure needs neither library (DEPS_* stand in for pkg-config),
# so all three configure at once; only opusfile's compile waits for the
# installed ogg/opus headers.
rm -f "$WORK"/{libogg,opus,opusfile}.log
export DEPS_CFLAGS="-I$PREFIX/include -I$PREFIX/include/opus"
export DEPS_LIBS="-L$PREFIX/lib -lopus -logg"
{ run_logged libogg configure_in libogg "${ogg_args[@]}" &&
  run_logged libogg make_in libogg; } & pid_ogg=$!
{ run_logged opus configure_in opus "${opus_args[@]}" &&
  run_logged opus make_in opus; } & pid_opus=$!
run_logged opusfile configure_in opusfile "${opusfile_args[@]}" & pid_opusfile=$!
rc=0
for pid in $pid_ogg $pid_opus $pid_opusfile; do wait "$pid" || rc=1; done
[ $rc = 0 ] || exit 1
run_logged opusfile make_in opusfile "$opusfile_extra"

# libtool archives carry absolute build paths and nothing a consumer needs.
rm -f "$PREFIX"/lib/lib{ogg,opus,opusfile,opusurl}.la
rm -rf "$PREFIX/share/doc/libogg" "$PREFIX/share/doc/opusfile"

# Guard the promises above against a configure that decides otherwise.
grep -q 'define OPUS_HAVE_RTCD 1' "$WORK/opus/config.h" ||
  { echo "build-deps: opus run-time CPU detection is off" >&2; exit 1; }
if grep -q -- '-D_FORTIFY_SOURCE=2' "$WORK/opus/Makefile" "$WORK/opusfile/Makefile"; then
  echo "build-deps: _FORTIFY_SOURCE=2 slipped into the build" >&2; exit 1
fi
case $ARCH-$(uname -m) in
  i686-*|x86_64-*|native-x86_64|native-i?86)
    for o in celt/x86/celt_lpc_sse4_1.lo silk/x86/NSQ_sse4_1.lo; do
      [ -f "$WORK/opus/$o" ] || { echo "build-deps: SSE4.1 object $o missing" >&2; exit 1; }
    done ;;
esac

printf '%s\n' "$stamp" >"$stamp_file"
echo "build-deps: $ARCH done in ${SECONDS} s"
