#!/bin/bash
# Prepares a Debian 12 machine (as root) for cross-building the plug-in for
# Windows and running its tests under Wine. Safe to run again: each step looks
# first and only acts on what is missing, so a ready machine costs ~1 s.
set -euo pipefail

[ "$(id -u)" = 0 ] || { echo "setup.sh: must run as root" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive

packages=(
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64 mingw-w64-tools
  wine wine64 wine32:i386
  autoconf automake libtool pkg-config make dpkg-dev
  zip locales cmake
  # native reference build and test-file generation
  gcc g++ libopusfile-dev opus-tools sox
)

lists_fresh=0
update_lists() {
  [ "$lists_fresh" = 1 ] && return
  echo "setup: apt-get update"
  apt-get update -qq
  lists_fresh=1
}

# wine32 is an i386 package; without the foreign architecture apt cannot see it.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: adding i386 architecture"
  dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" = installed ] || missing+=("$p")
done

# The i386 binary index must exist, even when nothing is missing, or wine32
# fails to install later.
ls /var/lib/apt/lists/*_dists_bookworm_main_binary-i386_Packages* >/dev/null 2>&1 || need_update=1

if [ "${need_update:-0}" = 1 ] || [ ${#missing[@]} -gt 0 ]; then
  update_lists
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  # Recommends would pull in fonts, gstreamer, cups, ... that nothing here uses.
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Locales: ja_JP.UTF-8 gives Wine code page 932, C.UTF-8 and en_US.UTF-8 give 1252.
want_locales=(ja_JP.UTF-8 en_US.UTF-8)
have=$(locale -a 2>/dev/null | tr 'A-Z' 'a-z' | sed 's/utf-8/utf8/')
for loc in "${want_locales[@]}"; do
  norm=$(echo "$loc" | tr 'A-Z' 'a-z' | sed 's/utf-8/utf8/')
  if ! grep -qx "$norm" <<<"$have"; then
    # Uncomment in locale.gen as well so a later locale-gen keeps it.
    if [ -f /etc/locale.gen ]; then
      sed -i "s/^# *\(${loc//./\\.} UTF-8\)$/\1/" /etc/locale.gen
      grep -qx "$loc UTF-8" /etc/locale.gen || echo "$loc UTF-8" >> /etc/locale.gen
    fi
    echo "setup: generating locale $loc"
    localedef -i "${loc%%.*}" -f UTF-8 "$loc"
  fi
done
locale -a 2>/dev/null | grep -qix 'c.utf8' || localedef -i C -f UTF-8 C.UTF-8 2>/dev/null || true

# Fail here, not in a later build, if a tool is still not there.
for t in i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix \
         i686-w64-mingw32-gcc-ar x86_64-w64-mingw32-gcc-ar wine wineserver \
         autoreconf libtoolize pkg-config dpkg-source opusenc sox cmake; do
  command -v "$t" >/dev/null || { echo "setup: $t not found after install" >&2; exit 1; }
done
echo "setup: ok"
