// fuzz_seed_params DIR: writes the playback parameters of each set of the
// seed corpora (kSeedPlaybackParams) into a file of its own, DIR/0, DIR/1,
// and so on, for fuzz/seed_corpus.sh to put before each fixture.

#include "FileBytes.h"
#include "PlaybackParams.h"

#include <cstdio>
#include <iterator>
#include <string>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seed_params DIR\n");
        return 2;
    }
    for (size_t i = 0; i < std::size(kSeedPlaybackParams); ++i) {
        const std::string path = std::string(argv[1]) + "/" + std::to_string(i);
        const auto bytes = PlaybackParamBytes(kSeedPlaybackParams[i]);
        if (!WriteFileBytes(path, bytes.data(), bytes.size())) {
            std::fprintf(stderr, "fuzz_seed_params: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
