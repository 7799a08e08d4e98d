#!/usr/bin/env bash
# The DLL must take nothing of the C++ run-time's exception machinery, whose
# static initialiser would allocate at load what no unload frees, nor the
# threads library that its thread-local globals bring along. Read from the
# link map, what the linker pulled out of each static archive: of libstdc++
# only the std::nothrow tag (new_handler.o), nothing of libsupc++, libgcc_eh
# or winpthreads.
set -euo pipefail
map=$1
members=$(awk '/^Archive member included/ {f = 1; next}
               /^(Discarded input sections|Allocating common symbols|Memory Configuration)/ {f = 0}
               f && /^[^ \t].*\.a\(/ {print $1}' "$map" | sed 's|^.*/||')
if [ -z "$members" ]; then
    echo "FAIL $map lists no archive members"
    exit 1
fi
unwanted=$(grep -E '^(libstdc\+\+|libsupc\+\+|libgcc_eh|libpthread|libwinpthread)[^(]*\.a\(' <<<"$members" |
           grep -vxF 'libstdc++.a(new_handler.o)' || true)
if [ -n "$unwanted" ]; then
    echo "FAIL the DLL links these members of the C++ run-time or the threads library:"
    echo "$unwanted"
    exit 1
fi
echo "ok   C++ run-time members: $(grep -E '^libstdc' <<<"$members" | tr '\n' ' ')($(wc -l <<<"$members") archive members in all)"
