#!/usr/bin/env bash
# The plug-in must show the host its two exports and nothing else.
set -eu
got=$(nm -D --defined-only "$1" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sort)
want=$'kmp_GetTestModule\nkmp_GetTestTagInfo'
if [ "$got" != "$want" ]; then
    echo "exported symbols of $1:"; echo "$got"
    echo "expected exactly:"; echo "$want"
    exit 1
fi
echo "exports: $(echo $got)"
