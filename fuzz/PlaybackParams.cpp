/*
 * Converts playback parameters to and from the eight little-endian bytes ahead of the file, the
 * two functions being inverses for sizes that fit in 16 bits.
 */
#include "PlaybackParams.h"

#include <algorithm>
#include <cstring>

PlaybackParams ReadPlaybackParams(const uint8_t *data, size_t size) {
    // Zeroed first, so a short input still gives defined values: the lone bytes 00 B4 read as
    // sizes 46080 and 0, seed 0.
    uint8_t p[kPlaybackParamBytes] = {};
    std::memcpy(p, data, std::min(size, kPlaybackParamBytes));
    return {{uint32_t{p[0]} | uint32_t{p[1]} << 8, uint32_t{p[2]} | uint32_t{p[3]} << 8},
            uint32_t{p[4]} | uint32_t{p[5]} << 8 | uint32_t{p[6]} << 16 | uint32_t{p[7]} << 24};
}

std::array<uint8_t, kPlaybackParamBytes> PlaybackParamBytes(const PlaybackParams &params) {
    const auto byte = [](uint32_t value, int shift) { return static_cast<uint8_t>(value >> shift); };
    return {byte(params.sizes[0], 0), byte(params.sizes[0], 8), byte(params.sizes[1], 0), byte(params.sizes[1], 8),
            byte(params.seed, 0),     byte(params.seed, 8),     byte(params.seed, 16),    byte(params.seed, 24)};
}
