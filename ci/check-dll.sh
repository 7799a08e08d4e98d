#!/usr/bin/env bash
# A DLL the player can load and a user can copy alone, hardened as Debian's
# builds of its libraries are: exactly the two exports, undecorated; imports
# of system DLLs only; the stack protector's check in its code and the
# checked copies of _FORTIFY_SOURCE (both the plug-in's own, not libssp's:
# module/stack_guard_win32.cpp); and no fused multiply-add, which would
# round differently from Debian's build (deps/flavours compiles with
# -ffp-contract=off). Reads the DLL as built, with its symbols.
set -euo pipefail
source "$(dirname "$0")/../tools/lib/common.sh"
dll=$1 arch=$2
objdump=$arch-w64-mingw32-objdump
dump=$("$objdump" -p "$dll")
code=$("$objdump" -d --no-show-raw-insn "$dll")
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | awk '/^[[:space:]]*\[ *[0-9]+\]/ {print $NF}' | sort | tr '\n' ' ')
imports=$(awk '/DLL Name:/ {print $3}' <<<"$dump" | sort | tr '\n' ' ')
status=0
if [ "$exports" != "kmp_GetTestModule kmp_GetTestTagInfo " ]; then
    echo "FAIL $dll exports: $exports"; status=1
fi
for i in $imports; do
    case ${i,,} in
        kernel32.dll|msvcrt.dll) ;;
        *) echo "FAIL $dll imports $i, which is not a system DLL"; status=1 ;;
    esac
done
# calls NAME: how many calls the code makes to NAME (i686 symbols carry an
# underscore more).
calls() { grep -cE "call +[0-9a-f]+ <_*$1>" <<<"$code" || true; }
guarded=$(calls __stack_chk_fail) checked=$(calls __memcpy_chk)
[ "$guarded" -gt 0 ] || { echo "FAIL $dll: no function checks the stack protector's guard"; status=1; }
[ "$checked" -gt 0 ] || { echo "FAIL $dll: no copy is checked (_FORTIFY_SOURCE)"; status=1; }
fused=$(kmp_fused_multiply_adds "$dll")
[ -z "$fused" ] || { echo "FAIL $dll has fused multiply-adds:"; echo "$fused"; status=1; }
[ $status -eq 0 ] && echo "ok   $dll: exports $exports; imports $imports; $guarded guarded returns, $checked checked copies, no fused multiply-add"
exit $status
