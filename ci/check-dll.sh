#!/usr/bin/env bash
# A DLL the player can load and a user can copy alone: exactly the two
# exports, undecorated, and imports of system DLLs only.
set -euo pipefail
dll=$1 arch=$2
objdump=$arch-w64-mingw32-objdump
dump=$("$objdump" -p "$dll")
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
[ $status -eq 0 ] && echo "ok   $dll: exports $exports; imports $imports"
exit $status
