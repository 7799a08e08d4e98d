#!/usr/bin/env bash
# The plug-in must show the host its two exports and nothing else, and be
# compiled as the DLL is: without exceptions and run-time type information,
# so that it needs nothing of the C++ run-time's machinery for either.
set -eu
got=$(nm -D --defined-only "$1" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sort)
want=$'kmp_GetTestModule\nkmp_GetTestTagInfo'
if [ "$got" != "$want" ]; then
    echo "exported symbols of $1:"; echo "$got"
    echo "expected exactly:"; echo "$want"
    exit 1
fi
# The personality routine comes with any unwind table of C++ code, the
# type-info tables with RTTI, __cxa_throw with a throw.
machinery=$(nm -D --undefined-only "$1" | awk '{print $2}' |
            grep -E '^(__gxx_personality_v0|__cxa_throw|__cxa_begin_catch|_ZTVN10__cxxabiv1|_ZTI)' || true)
if [ -n "$machinery" ]; then
    echo "$1 needs the C++ run-time's exception or type machinery:"; echo "$machinery"
    exit 1
fi
echo "exports: $(echo $got); no exception or type machinery"
