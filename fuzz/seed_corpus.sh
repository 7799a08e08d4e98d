#!/usr/bin/env bash
# seed_corpus.sh FIXTURE_DIR OUT_DIR PARAMS: seed corpora for the fuzz targets,
# made from the test fixtures that make_fixtures wrote into FIXTURE_DIR:
#   OUT_DIR/fuzz_tags      each file as it is
#   OUT_DIR/fuzz_playback  each file behind each set of playback parameters
#                     (two buffer sizes and a seek seed), which the program
#                     PARAMS (fuzz_seed_params) writes as the targets read them
#   OUT_DIR/fuzz_differential  the same inputs, which it plays alike
set -euo pipefail
fixtures=$1 out=$2 params=$3
mkdir -p "$out/fuzz_tags" "$out/fuzz_playback" "$out/fuzz_differential"
sets=$(mktemp -d)
trap 'rm -rf "$sets"' EXIT
"$params" "$sets"
for f in "$fixtures"/*; do
    [ -f "$f" ] || continue
    name=$(basename "$f")
    cp "$f" "$out/fuzz_tags/$name"
    for set in "$sets"/*; do
        i=$(basename "$set")
        cat "$set" "$f" >"$out/fuzz_playback/$name.$i"
        cp "$out/fuzz_playback/$name.$i" "$out/fuzz_differential/$name.$i"
    done
done
