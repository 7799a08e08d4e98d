# Sourced by the fuzz scripts: the sanitizers' settings for a fuzz run.
# Leaks fail the run (libFuzzer checks after every input that allocated more
# than it freed); the suppression files hold only what was looked into in
# the instrumented libraries.
kmp_fuzz_env() {
    local root=$1
    export ASAN_OPTIONS=detect_leaks=1
    export LSAN_OPTIONS=suppressions=$root/deps/suppressions/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$root/deps/suppressions/ubsan.supp
}

# The targets, and the longest input each is given: opusfile bisects, to find
# links and to seek, only in a file more than twice its 64 KiB read chunk
# long, so all take files of up to 256 KiB (the deep seeds are about 180 KB).
# Each process of fuzz_differential has a reference process beside it
# (fuzz/ReferenceProcess.h), busy while it is.
KMP_FUZZ_TARGETS=(fuzz_playback fuzz_tags fuzz_differential)
kmp_fuzz_max_len() { echo 262144; }
