// Writes the built-in sample that the demo plays: five seconds of a
// music-like stereo signal at 128 kbit/s with all six tags.

#include "OpusFixture.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample OUT.opus\n");
        return 2;
    }
    const Bytes sample = MakeSample();
    if (sample.empty() || !WriteFileBytes(argv[1], sample)) {
        std::fprintf(stderr, "make_sample: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
