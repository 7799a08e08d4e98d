#!/usr/bin/env bash
# The release zip as a Windows user gets it: exactly the files the README
# names, SHA256SUMS beside it that matches, texts every Notepad shows right
# (CRLF, and a byte-order mark on README.txt and any other text beyond
# ASCII), the version it was built as, and every entry dated as the commit.
#   check-package.sh build-win/kmp-opus-VERSION-windows.zip
set -euo pipefail
zip=$1
dir=$(dirname "$zip")
name=$(basename "$zip" .zip)
version=${name#kmp-opus-}
version=${version%-windows}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL $zip: $*"; status=1; }

want="CHANGES.txt LICENSE.txt README.txt licenses/libogg-COPYING.txt licenses/musl-COPYRIGHT.txt licenses/opus-COPYING.txt licenses/opusfile-COPYING.txt x64/kmp_opus.kpi x86/kmp_opus.kpi"
got=$(unzip -Z1 "$zip" | grep -v '/$' | sed "s|^$name/||" | LC_ALL=C sort | tr '\n' ' ')
[ "$got" = "$want " ] || fail "holds $got"

(cd "$dir" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS beside it does not match"
[ "$(awk '{print $2}' "$dir/SHA256SUMS")" = "$name.zip" ] || fail "SHA256SUMS names $(awk '{print $2}' "$dir/SHA256SUMS")"

unzip -q "$zip" -d "$work"
for f in "$work/$name"/*.txt "$work/$name"/licenses/*.txt; do
    rel=${f#"$work/$name/"}
    # Every line ends in CR LF, the last one included.
    if [ "$(tr -cd '\n' <"$f" | wc -c)" != "$(grep -c $'\r$' "$f")" ] || [ "$(tail -c 1 "$f" | od -An -tx1 | tr -d ' ')" != 0a ]; then
        fail "$rel has line ends other than CRLF"
    fi
    bom=$(head -c 3 "$f" | od -An -tx1 | tr -d ' ')
    if ! iconv -f ASCII -t ASCII "$f" >/dev/null 2>&1 && [ "$bom" != efbbbf ]; then
        fail "$rel goes beyond ASCII without a byte-order mark"
    fi
done
[ "$(head -c 3 "$work/$name/README.txt" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "README.txt has no byte-order mark"
grep -q "^Version $version\. " "$work/$name/README.txt" || fail "README.txt does not say version $version"
grep -q 'processor with SSE2' "$work/$name/README.txt" && grep -q 'SSE2 に対応したプロセッサ' "$work/$name/README.txt" ||
    fail "README.txt does not state the 32-bit plug-in's processor requirement in both languages"
grep -qxF "$version"$'\r' "$work/$name/CHANGES.txt" || fail "CHANGES.txt has no section for $version"

# The entries' times (stored as local times, so read in UTC, as written)
# are the commit's, to the two seconds a zip entry's time can hold.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$(dirname "$0")" log -1 --format=%ct)}
want_time=$(TZ=UTC date -d "@$(((epoch + 1) / 2 * 2))" +%Y%m%d.%H%M%S)
times=$(TZ=UTC unzip -Z -T "$zip" | grep -oE ' [0-9]{8}\.[0-9]{6} ' | tr -d ' ' | sort -u | tr '\n' ' ')
[ "$times" = "$want_time " ] || fail "entry times $times, not the commit's $want_time"

[ $status -eq 0 ] && echo "ok   $zip: ${got% }; SHA256SUMS matches; texts CRLF, README.txt with BOM; version $version; dated $want_time"
exit $status
