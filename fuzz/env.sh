# Sourced by the fuzz scripts.
source "$(dirname "${BASH_SOURCE[0]}")/../tools/lib/sanitizers.sh"

# kmp_fuzz_env: the sanitizers' settings for a fuzz run, the test
# suite's (tools/lib/sanitizers.json). Leaks fail the run (libFuzzer checks
# after every input that allocated more than it freed); the suppression
# files hold only what was looked into in the instrumented libraries.
kmp_fuzz_env() { kmp_sanitizer_env; }

# The targets, and the longest input each is given: opusfile bisects, to find
# links and to seek, only in a file more than twice its 64 KiB read chunk
# long, so all take files of up to 256 KiB (the deep seeds are about 180 KB).
# Each process of fuzz_differential has a reference process beside it
# (fuzz/ReferenceProcess.h), busy while it is.
KMP_FUZZ_TARGETS=(fuzz_playback fuzz_tags fuzz_differential)
kmp_fuzz_max_len() { echo 262144; }

# The corpus kept in the repository for a target: fuzz/corpus/TARGET holds
# inputs.tar.xz, the inputs the long runs found (most are mutants of the
# deep seeds, of 100 to 256 KB each, and nearly alike, so they pack to about
# a fiftieth), and regressions/, every finding's reproducer as a file of its
# own. kmp_kept_corpus ROOT TARGET DIR unpacks both into the empty folder
# DIR (the reproducers into DIR/regressions).
kmp_kept_corpus() {
    local root=$1 target=$2 out=$3 kept=$1/fuzz/corpus/$2
    mkdir -p "$out/regressions"
    [ -f "$kept/inputs.tar.xz" ] && tar -xJf "$kept/inputs.tar.xz" -C "$out"
    if [ -d "$kept/regressions" ]; then
        find "$kept/regressions" -maxdepth 1 -type f -exec cp {} "$out/regressions/" \;
    fi
}
# kmp_pack_corpus DIR ARCHIVE: the files of DIR (not its subfolders) as an
# archive whose bytes depend on nothing but the files' names and contents.
kmp_pack_corpus() {
    local dir=$1 archive=$2
    find "$dir" -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort |
        tar --owner=0 --group=0 --numeric-owner --mtime=@0 --mode=0644 -C "$dir" -cf - --no-recursion -T - |
        xz -9e -T1 >"$archive.tmp"
    mv "$archive.tmp" "$archive"
}
