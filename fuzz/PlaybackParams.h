#ifndef KMP_FUZZ_PLAYBACK_PARAMS_H
#define KMP_FUZZ_PLAYBACK_PARAMS_H

// The parameters that come before the file in an input of the targets that
// play it, so that the fuzzer varies the host's buffer sizes and seeks with
// the file:
//   bytes 0-1, 2-3  two buffer sizes (little endian), used in turn
//   bytes 4-7       the seed of the seek positions

#include <array>
#include <cstddef>
#include <cstdint>

constexpr size_t kPlaybackParamBytes = 8;

struct PlaybackParams {
    uint32_t sizes[2];
    uint32_t seed;
    bool operator==(const PlaybackParams &) const = default;
};

// Reads the parameters from the start of an input; missing bytes are 0.
PlaybackParams ReadPlaybackParams(const uint8_t *data, size_t size);
// The bytes that ReadPlaybackParams reads back as params, whose sizes are
// at most 65,535.
std::array<uint8_t, kPlaybackParamBytes> PlaybackParamBytes(const PlaybackParams &params);

// What the seed corpora put before each fixture (fuzz/seed_corpus.sh): the
// host's block with 4,096; 6, a frame and a half, with 65,535; 4,611 with 256.
inline constexpr PlaybackParams kSeedPlaybackParams[] = {
    {{46080, 4096}, 1},
    {{6, 65535}, 2},
    {{4611, 256}, 3},
};

#endif
