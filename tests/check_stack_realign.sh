#!/usr/bin/env bash
# check_stack_realign.sh DLL OBJDUMP: the 32-bit DLL's code is compiled for a
# 16-byte aligned stack, and only the functions that code not ours calls
# realign it, once, on the way in (module/HostEntry.h). Read from the DLL's
# disassembly:
#  - no function but an entry realigns the stack (an "and" of %esp with a
#    mask), so that no prologue of the decoding pays for it again, nor loses
#    a register to the frame pointer it needs;
#  - every entry that calls or jumps into other code realigns first, since
#    the host promises 4 bytes only (an entry that calls nothing needs not).
# The entries are read from the DLL itself: its two exports, the function
# pointers of the module record that kmp_GetTestModule returns, and DllMain.
set -euo pipefail
dll=$1 objdump=$2
dis=$("$objdump" -d --no-show-raw-insn "$dll")
headers=$("$objdump" -p "$dll")

image_base=$(awk '$1 == "ImageBase" {print $2; exit}' <<<"$headers")
# The export address table's RVAs, in ordinal order.
mapfile -t export_rvas < <(awk '/Export RVA/ {print $(NF - 2)}' <<<"$headers")
[ ${#export_rvas[@]} -eq 2 ] || { echo "FAIL $dll: ${#export_rvas[@]} exports, not 2"; exit 1; }
entries=()
for rva in "${export_rvas[@]}"; do entries+=("$(printf '%x' $((0x$image_base + 0x$rva)))"); done

# The function at ADDRESS (hex), by the label the disassembly gives it.
name_at() { awk -v a="$1" '$2 ~ /^<.*>:$/ && $1 ~ ("^0*" a "$") {print substr($2, 2, length($2) - 3); exit}' <<<"$dis"; }
# The instructions of function NAME, one per line.
body() { awk -v n="<$1>:" '$2 == n {f = 1; next} f && /^$/ {exit} f && $2 ~ /^<.*>:$/ {exit} f' <<<"$dis"; }

get_module=
for a in "${entries[@]}"; do
    n=$(name_at "$a")
    [[ $n == _kmp_GetTestModule* ]] && get_module=$n
done
[ -n "$get_module" ] || { echo "FAIL $dll: no export is kmp_GetTestModule"; exit 1; }
# It returns the record's address, an immediate in the 32-bit code.
record=$(body "$get_module" | awk '$2 == "mov" && $3 ~ /^\$0x[0-9a-f]+,%eax$/ {sub(/^\$0x/, "", $3); sub(/,%eax$/, "", $3); print $3; exit}')
[ -n "$record" ] || { echo "FAIL $dll: cannot read the module record's address from $get_module"; exit 1; }
# The record's 13 words; words 6 to 12 are its entries (0 where there is none).
words=$("$objdump" -s --start-address=0x"$record" --stop-address=$((0x$record + 52)) "$dll" |
        awk '/^ [0-9a-f]+ / {for (i = 2; i <= 5 && i <= NF; ++i)
                                 if (length($i) == 8 && $i ~ /^[0-9a-f]+$/ && n++ < 13) print $i}')
i=0
while read -r w; do
    if [ $i -ge 6 ] && [ "$w" != 00000000 ]; then
        # Little-endian bytes.
        entries+=("$(printf '%s' "${w:6:2}${w:4:2}${w:2:2}${w:0:2}" | sed 's/^0*//')")
    fi
    i=$((i + 1))
done <<<"$words"
[ $i -eq 13 ] || { echo "FAIL $dll: read $i words of the module record at 0x$record, not 13"; exit 1; }

declare -A is_entry=()
for a in "${entries[@]}"; do
    n=$(name_at "$a")
    [ -n "$n" ] || { echo "FAIL $dll: no function at entry address 0x$a"; exit 1; }
    is_entry[$n]=1
done
dllmain=$(awk '$2 ~ /^<_DllMain@12>:$/ {print "_DllMain@12"; exit}' <<<"$dis")
[ -n "$dllmain" ] || { echo "FAIL $dll: no DllMain"; exit 1; }
is_entry[$dllmain]=1

# Every function that realigns: an "and" of an immediate mask into %esp.
mapfile -t realigning < <(awk '$2 ~ /^<.*>:$/ {fn = substr($2, 2, length($2) - 3); next}
                                $2 == "and" && $3 ~ /^\$0x[0-9a-f]+,%esp$/ && !seen[fn]++ {print fn}' <<<"$dis")
declare -A realigns=()
status=0
others=()
for f in "${realigning[@]}"; do
    realigns[$f]=1
    [ -n "${is_entry[$f]:-}" ] || others+=("$f")
done
if [ ${#others[@]} -gt 0 ]; then
    echo "FAIL $dll: ${#others[@]} functions besides the entries realign the stack:"
    printf '  %s\n' "${others[@]}"
    status=1
fi
for f in "${!is_entry[@]}"; do
    [ -z "${realigns[$f]:-}" ] || continue
    # A call, or a jump to another function's label (a tail call).
    if body "$f" | awk -v self="<$f" '$2 == "call" {found = 1}
                                       $2 == "jmp" && $4 ~ /^</ && index($4, self) != 1 {found = 1}
                                       END {exit !found}'; then
        echo "FAIL $dll: the entry $f calls other code without realigning the stack"
        status=1
    fi
done
[ $status -eq 0 ] || exit 1
total=$(grep -c '^[0-9a-f]* <.*>:$' <<<"$dis")
echo "ok   $dll: of $total functions only entries realign the stack: $(printf '%s ' "${realigning[@]}")"
