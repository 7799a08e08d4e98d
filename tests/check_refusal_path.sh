#!/usr/bin/env bash
# The 32-bit DLL refuses to run on a processor without SSE2, which holds only
# if nothing on the road to the refusal needs SSE itself (nor MMX, which the
# oldest of those processors lack too). Read from the DLL's disassembly:
# - what the loader runs: the entry point, every start-up and TLS callback in
#   .CRT, every constructor in the .ctors list, and all they call directly,
#   DllMain among it, must hold no SSE or MMX instruction;
# - each export must hold none either and call the processor check before it
#   calls anything else; what it calls after the check said yes is not read;
# - the check, and all it calls, must hold none.
#   check_refusal_path.sh DLL [OBJDUMP]
set -euo pipefail
dll=$1
objdump=${2:-i686-w64-mingw32-objdump}
disassembly=$("$objdump" -d --no-show-raw-insn "$dll")
entry=$("$objdump" -f "$dll" | sed -n 's/^start address 0x0*//p')

# The 32-bit words of an objdump -s listing, as addresses in lower-case hex.
words() {
    awk '/^ [0-9a-f]+ / { for (i = 2; i <= 5; ++i) if (length($i) == 8 && $i ~ /^[0-9a-f]+$/) print $i }' |
        sed -E 's/(..)(..)(..)(..)/\4\3\2\1/; s/^0+//'
}
label_address() { # symbol
    awk -v s="<$1>:" '$2 == s { sub(/^0+/, "", $1); print $1 }' <<<"$disassembly"
}
crt_words=$("$objdump" -s -j .CRT "$dll" | words)
ctors_from=$(label_address __CTOR_LIST__)
ctors_to=$(label_address __DTOR_LIST__)
ctor_words=
if [ -n "$ctors_from" ] && [ -n "$ctors_to" ]; then
    ctor_words=$("$objdump" -s --start-address="0x$ctors_from" --stop-address="0x$ctors_to" "$dll" | words)
fi

awk -v entry="$entry" -v roots="$crt_words $ctor_words" '
    BEGIN { sse = "%[xyz]mm|%mm[0-7]|mxcsr|fxsave|fxrstor|prefetch|[lsm]fence|clflush|movnt|maskmov|emms" }
    /^[0-9a-f]+ <.*>:$/ {
        name = substr($2, 2, length($2) - 3)
        address = $1; sub(/^0+/, "", address)
        at[address] = name
        lines[name] = 0
        next
    }
    name != "" && /^ *[0-9a-f]+:\t/ { code[name, ++lines[name]] = $0 }
    function target(line,    t) {
        if (line !~ /\t(call|jmp)[a-z]* +[0-9a-f]+ </) return ""
        t = line; sub(/^.*</, "", t); sub(/(\+0x[0-9a-f]+)?>.*$/, "", t)
        return t
    }
    function read(f, follow,    i, t) {
        if (f in seen || !(f in lines)) return
        seen[f] = 1; ++read_count
        for (i = 1; i <= lines[f]; ++i) {
            if (code[f, i] ~ sse) { print "FAIL " f " runs before the refusal and holds:" code[f, i]; bad = 1 }
            t = target(code[f, i])
            if (follow && t != "" && t != f) read(t, 1)
        }
    }
    END {
        if (!(entry in at)) { print "FAIL no function at the entry point " entry; exit 1 }
        read(at[entry], 1)
        n = split(roots, r, " ")
        for (i = 1; i <= n; ++i) if (r[i] in at) { read(at[r[i]], 1); ++callbacks }
        if (!("_DllMain@12" in seen)) { print "FAIL the start-up was not followed to DllMain"; bad = 1 }
        for (f in lines) if (f ~ /ProcessorIsSupported/) check = f
        if (check == "") { print "FAIL no processor check in the DLL"; exit 1 }
        read(check, 1)
        for (f in lines) {
            if (f !~ /^_kmp_GetTest(Module|TagInfo)@[0-9]+$/) continue
            ++exports
            read(f, 0)
            calls = 0
            for (i = 1; i <= lines[f] && !calls; ++i) if (code[f, i] ~ /\tcall/) { calls = 1; first = target(code[f, i]) }
            if (!calls) { print "FAIL " f " never calls the processor check"; bad = 1 }
            else if (first != check) { print "FAIL " f " calls " (first == "" ? "through a pointer" : first) " before the processor check"; bad = 1 }
        }
        if (exports != 2) { print "FAIL found " exports + 0 " exports, not 2"; bad = 1 }
        if (!bad) printf "ok   no SSE or MMX before the refusal: %d functions from the entry point, %d start-up callbacks and constructors, the 2 exports and the check\n", read_count, callbacks
        exit bad
    }' <<<"$disassembly"
