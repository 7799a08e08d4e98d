// The plug-in's code over two library stacks: each input is played as
// fuzz_playback plays it (fuzz/Playback.h: the same parameters ahead of the
// file), once here through the plug-in on our patched libraries, under ASan,
// UBSan and LeakSanitizer, and once in the reference process through the
// same code built on Debian's libraries without our patches. The first
// difference in what the host is given (the open's answer and format, the
// length and seekability in it, a decode call's size or any byte of its
// PCM, a seek's result, the tags) aborts with both sides named: our patches
// promise Debian's output, faults mended aside.
//
// Debian's side runs under the same sanitizers, so that an input reaching
// one of the faults our patches mend ends it there and then, before the
// undefined behaviour could send it another way. Such an input has no
// reference past that point; the deaths are counted and told at exit. A
// death of any other kind is a new finding (fuzz/KnownFaults.h).

#include "FuzzHost.h"
#include "KnownFaults.h"
#include "Playback.h"
#include "ReferenceProcess.h"
#include "Transcript.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

const size_t kFuzzParamBytes = kPlaybackParamBytes;

namespace {

// Longer than any input takes here, shorter than a run's -timeout, so that
// a hang on Debian's side alone is told as such.
constexpr int kReferenceTimeoutMs = 25000;

std::string EnvOr(const char *name, const char *fallback) {
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// How many inputs were compared, and on how many Debian's side died of
// which known fault; told at exit, and added to the file that
// KMP_DIFFERENTIAL_STATS names (one line per process), so that a run in
// libFuzzer's fork mode can sum its processes.
DeathTally &Tally() {
    static DeathTally *const tally = [] {
        std::atexit([] {
            const DeathTally &t = Tally();
            if (t.inputs() == 0) return;
            const std::string line = t.Line() + "\n";
            std::fputs(line.c_str(), stderr);
            const std::string stats = EnvOr("KMP_DIFFERENTIAL_STATS", "");
            if (stats.empty()) return;
            if (std::FILE *f = std::fopen(stats.c_str(), "a")) {
                std::fputs(line.c_str(), f);
                std::fclose(f);
            }
        });
        return new DeathTally;
    }();
    return *tally;
}

const std::string &ReferencePlugin() {
    static const std::string path = EnvOr("KMP_REFERENCE_PLUGIN", KMP_REFERENCE_PLUGIN_PATH);
    return path;
}

// Made before the first input, started at it: libFuzzer's fork and merge
// modes call LLVMFuzzerInitialize in a process that runs none.
ReferenceProcess &Reference() {
    static ReferenceProcess *const process = [] {
        static const uint8_t nothing = 0;
        auto *made = new ReferenceProcess(EnvOr("KMP_REFERENCE_HELPER", KMP_REFERENCE_HELPER_PATH), ReferencePlugin(),
                                          WriteInputFile(&nothing, 0));
        std::atexit([] { Reference().Stop(); });
        return made;
    }();
    return *process;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    FuzzPlugin();
    Tally();
    if (access(ReferencePlugin().c_str(), R_OK) != 0) {
        std::fprintf(stderr, "kmp fuzz: no plug-in on Debian's libraries at %s (fuzz/build.sh builds it)\n",
                     ReferencePlugin().c_str());
        std::abort();
    }
    Reference();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const size_t skip = std::min(size, kFuzzParamBytes);
    const std::string &path = WriteInputFile(data + skip, size - skip);
    const PlaybackParams params = ReadPlaybackParams(data, size);

    // Both at once: Debian's side in its process while ours plays here.
    ReferenceProcess &reference = Reference();
    reference.Start(params, size - skip);
    VectorSink ours;
    TranscriptWriter transcript(ours);
    PlayAsHost(FuzzPlugin(), FuzzContract(), params, path, size - skip, &transcript);
    const ReferenceProcess::Result theirs = reference.Finish(kReferenceTimeoutMs);

    const std::string difference = FirstDifference(ours.bytes.data(), ours.bytes.size(), "ours", theirs.transcript,
                                                   theirs.size, "Debian's", theirs.finished);
    if (!difference.empty()) {
        if (!theirs.finished) std::fprintf(stderr, "Debian's side then %s", theirs.death.c_str());
        Broken(("the output differs from Debian's libraries: " + difference).c_str());
    }
    const KnownFault *fault = nullptr;
    if (!theirs.finished) {
        const SanitizerReport report = FirstSanitizerReport(theirs.death);
        fault = KnownFaultOf(report);
        if (fault == nullptr) {
            std::fprintf(stderr, "%s", theirs.death.c_str());
            Broken(("Debian's side alone " + theirs.death.substr(0, theirs.death.find('\n')) +
                    (report.report.empty() ? "" : " of " + report.report + " in " + report.function) +
                    ", which is no fault our patches are known to mend")
                       .c_str());
        }
    }
    Tally().Count(fault);
    return 0;
}
