#!/usr/bin/env bash
# seed_corpus.sh FIXTURE_DIR OUT_DIR: seed corpora for the fuzz targets, made
# from the test fixtures that make_fixtures wrote into FIXTURE_DIR:
#   OUT_DIR/fuzz_tags      each file as it is
#   OUT_DIR/fuzz_playback  each file behind a few sets of playback parameters
#                     (two buffer sizes and a seek seed; see fuzz/Playback.h)
#   OUT_DIR/fuzz_differential  the same inputs, which it plays alike
set -euo pipefail
fixtures=$1 out=$2
mkdir -p "$out/fuzz_tags" "$out/fuzz_playback" "$out/fuzz_differential"
# Two buffer sizes and a seed, little endian: the host's block (46080) with
# 4096; 6, a frame and a half, with 65535; 4611 with 256.
params=('\x00\xb4\x00\x10\x01\x00\x00\x00' '\x06\x00\xff\xff\x02\x00\x00\x00' '\x03\x12\x00\x01\x03\x00\x00\x00')
for f in "$fixtures"/*; do
    [ -f "$f" ] || continue
    name=$(basename "$f")
    cp "$f" "$out/fuzz_tags/$name"
    for i in "${!params[@]}"; do
        { printf '%b' "${params[$i]}"; cat "$f"; } >"$out/fuzz_playback/$name.$i"
        cp "$out/fuzz_playback/$name.$i" "$out/fuzz_differential/$name.$i"
    done
done
