#!/usr/bin/env bash
# CI stage: what a packager installs. Each Linux build of the table below is
# installed with `cmake --install` into a staging folder (DESTDIR, prefix
# /usr), as a package build does, and the staging folder must hold exactly
# the files the table lists: the plug-in, kmphost and the licences, nothing
# of the test programs. No installed program may name a folder to look for
# libraries in, and the installed kmphost must show the installed plug-in's
# module record and play the built-in sample through it, from the staging
# folder, exactly as the build tree's kmphost and plug-in do.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib/common.sh
need_packages "${KMP_LINUX_PACKAGES[@]}" "${KMP_DEPS_PACKAGES[@]}"

# PRESET, and the files its install holds besides usr/bin/kmphost,
# usr/lib/kmp-opus/kmp_opus.so and usr/share/doc/kmp-opus/LICENSE: the
# static build links the three libraries into the plug-in, so their
# licences go with it; the build on Debian's shared libraries leaves theirs
# to Debian's packages.
cases=(
    "linux"
    "static usr/share/doc/kmp-opus/licenses/libogg-COPYING usr/share/doc/kmp-opus/licenses/opus-COPYING usr/share/doc/kmp-opus/licenses/opusfile-COPYING"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
kmp_configure linux
kmp_build linux --target make_sample >/dev/null
"$(kmp_preset_dir linux)/make_sample" "$work/sample.opus" >/dev/null

status=0
fail() { echo "FAIL install of $preset: $*"; ok=0 status=1; }
for entry in "${cases[@]}"; do
    read -r preset extra <<<"$entry"
    ok=1
    echo "== cmake --install of the preset $preset into a staging folder"
    [ "$preset" = static ] && bash deps/build.sh native
    kmp_configure "$preset"
    kmp_build "$preset" --target kmp_opus kmphost >/dev/null
    build=$(kmp_preset_dir "$preset")
    stage=$work/$preset
    DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null

    # shellcheck disable=SC2086
    want=$(printf '%s\n' usr/bin/kmphost usr/lib/kmp-opus/kmp_opus.so usr/share/doc/kmp-opus/LICENSE $extra | LC_ALL=C sort)
    got=$(cd "$stage" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
    [ "$got" = "$want" ] || fail "the staging folder holds $(echo $got), not $(echo $want)"

    host=$stage/usr/bin/kmphost plugin=$stage/usr/lib/kmp-opus/kmp_opus.so
    for f in "$host" "$plugin"; do
        [ -f "$f" ] || continue
        paths=$(readelf -d "$f" | grep -E '\((RPATH|RUNPATH)\)' || true)
        [ -z "$paths" ] || fail "${f#"$stage"/} names where to look for libraries: $paths"
    done
    [ -x "$host" ] && [ -f "$plugin" ] || { fail "no kmphost or plug-in to run"; continue; }

    # The installed pair against the build tree's: the same record, format
    # and length, and the same decoded bytes. Only the paths and the times
    # that kmphost prints may differ.
    for run in installed built; do
        if [ $run = installed ]; then h=$host p=$plugin; else h=$build/kmphost p=$build/kmp_opus.so; fi
        "$h" info "$p" >"$work/$run.out" 2>&1 || fail "$run kmphost info: status $?"
        grep -vE '^Plug-in:' "$work/$run.out" >"$work/$preset.$run.info" || true
        "$h" play "$p" "$work/sample.opus" -o "$work/$preset.$run.wav" >"$work/$run.out" 2>&1 ||
            fail "$run kmphost play: status $?"
        grep -vE '^(Decode time|Decode CPU time|Wrote):' "$work/$run.out" >"$work/$preset.$run.play" || true
    done
    grep -q '^Plug-in version:' "$work/$preset.installed.info" || fail "info shows no module record"
    grep -q '^Decoded:' "$work/$preset.installed.play" || fail "play shows no decoded length"
    cmp -s "$work/$preset.installed.info" "$work/$preset.built.info" ||
        fail "info differs from the build tree's: $(diff "$work/$preset.built.info" "$work/$preset.installed.info" | head -n 4)"
    cmp -s "$work/$preset.installed.play" "$work/$preset.built.play" ||
        fail "play reports otherwise than the build tree's: $(diff "$work/$preset.built.play" "$work/$preset.installed.play" | head -n 4)"
    size=$(stat -c %s "$work/$preset.installed.wav" 2>/dev/null || echo 0)
    [ "$size" -gt 44 ] || fail "play wrote $size bytes of WAV, no sound"
    cmp -s "$work/$preset.installed.wav" "$work/$preset.built.wav" || fail "the decoded sample differs from the build tree's"
    [ $ok -eq 0 ] || echo "ok   $preset: $(echo $got); kmphost info and play of the sample from the staging folder as from the build tree ($size bytes of WAV)"
done
exit $status
