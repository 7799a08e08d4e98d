#!/bin/sh
# wine-run.sh LOADER PROGRAM [ARG...]: CTest's way into wine (the toolchain
# file names it as the emulator). When the prefix has no server at this
# moment (tools/lib/wine.sh starts a persistent one, but a server
# can still be gone by the time a test starts), the server and the prefix's
# services are started here, with their streams detached: otherwise the
# test's own wine would start them, they would inherit the test's output
# pipe, and CTest would wait for it to close long after the test ended.
# One wrapper at a time does this.
loader=$1
shift
lock=${WINEPREFIX:-$HOME/.wine}.kmp-run.lock
(
    flock 9
    # 9>&-: what stays running must not hold the lock.
    if wineserver -p </dev/null >/dev/null 2>&1 9>&-; then
        "$loader" cmd /c exit </dev/null >/dev/null 2>&1 9>&-
    fi
) 9>"$lock"
# The program's output goes through a file, so that anything it leaves
# running (a server and services it had to start itself after all) holds
# the file, not CTest's pipe.
out=$(mktemp "${TMPDIR:-/tmp}/kmp-wine-run.XXXXXX") || exit 1
"$loader" "$@" </dev/null >"$out" 2>&1
status=$?
# About one start in ten thousand, with the suite's load beside it, wine
# gives up on a program before it runs: status 1 and not a word. Every
# program CTest runs here writes something before it can fail, so such a
# start is made once more, and says so. A crash (another status) is not
# retried, and a program that fails silently twice fails.
if [ $status -eq 1 ] && [ ! -s "$out" ]; then
    echo "wine-run.sh: wine ended with status 1 before the program wrote anything; starting it once more" >&2
    "$loader" "$@" </dev/null >"$out" 2>&1
    status=$?
fi
cat "$out"
rm -f "$out"
exit $status
