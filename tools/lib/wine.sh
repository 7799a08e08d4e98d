# Source this (bash) before running Windows test programs under Wine:
#   . tools/lib/wine.sh
#   kmp_wineserver_start      # optional, makes each later wine start ~10x cheaper
#   wine build-win/x86_64/foo.exe
#   kmp_wineserver_stop
#
# The prefix lives in the build tree (build-win/wineprefix, or $KMP_WINEPREFIX)
# so a test run never touches a user's ~/.wine. It is a 64-bit prefix, which
# runs 32-bit programs too when wine32 is installed; `wine` starts both kinds.
#
# Windows' ANSI code page under Wine follows the process's locale: run with
# LC_ALL=C.UTF-8 (or en_US.UTF-8) for 1252 and LC_ALL=ja_JP.UTF-8 for 932.

_kmp_wine_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export WINEPREFIX="${KMP_WINEPREFIX:-$_kmp_wine_root/build-win/wineprefix}"
export WINEDEBUG=-all
# No Mono/Gecko install prompts or downloads: nothing here needs .NET or HTML.
export WINEDLLOVERRIDES="mscoree,mshtml="

# One-time prefix creation (~20 s). Serialised with a lock so parallel test
# runs on a fresh tree don't both create it; done in a temporary folder and
# renamed so an interrupted boot never leaves a half-made prefix behind.
kmp_wine_init() {
  [ -f "$WINEPREFIX/system.reg" ] && [ -f "$WINEPREFIX/.kmp-ready" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    [ -f "$WINEPREFIX/.kmp-ready" ] && exit 0
    tmp="$WINEPREFIX.init.$$"
    rm -rf "$tmp" "$WINEPREFIX"
    echo "wine-env: creating Wine prefix $WINEPREFIX (once, ~20 s)" >&2
    WINEPREFIX="$tmp" WINEARCH=win64 wineboot --init </dev/null >/dev/null 2>&1 &&
      WINEPREFIX="$tmp" wineserver -w </dev/null >/dev/null 2>&1 || {
        echo "wine-env: wineboot failed" >&2; rm -rf "$tmp"; exit 1; }
    touch "$tmp/.kmp-ready"
    mv "$tmp" "$WINEPREFIX"
  ) 9>"$WINEPREFIX.lock"
}

# A persistent wineserver saves each wine start-up the server boot; under CTest
# that is ~3 s per test otherwise. Its streams are detached so a caller that
# waits for output (CTest, $(...)) does not hang on the daemon.
kmp_wineserver_start() {
  kmp_wine_init || return 1
  # Fails harmlessly when this prefix already has a server.
  wineserver -p </dev/null >/dev/null 2>&1 || true
  # Wake the server and the prefix's services now, not in the first test.
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

# Stops only the server of this prefix.
kmp_wineserver_stop() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
}

kmp_wine_init
