#ifndef KMP_TESTKIT_BENCH_FILES_H
#define KMP_TESTKIT_BENCH_FILES_H

#include <string>
#include <vector>

// One input file of the benchmarks: a music-like stereo signal (not silence)
// encoded at 128 kbit/s, with all six tags the host asks for.
struct BenchFile {
    std::string label;  // "60s", "10min"
    std::string path;
    int seconds = 0;
};

// The files of a full run are 60 s and 10 min long; a quick run (to prove the
// programs work) uses short ones. Each file is encoded into dir on first use
// and found there afterwards, since encoding ten minutes takes a while.
// Returns an empty list and sets *error if a file cannot be made.
std::vector<BenchFile> PrepareBenchFiles(const std::string &dir, bool quick, std::string *error);

// The files that whole decoders are timed on, as long as the long one above
// (which is the first of them): the music-like signal at 128 kbit/s, a
// noise-rich one at 256 kbit/s and a speech-like one at 64 kbit/s, since how
// the decoders compare moves with the signal and the bit rate. Labels:
// "music128k", "noise256k", "speech64k".
std::vector<BenchFile> PrepareWholeFiles(const std::string &dir, bool quick, std::string *error);

#endif
