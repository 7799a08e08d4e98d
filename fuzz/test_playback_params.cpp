// The playback parameters as the seed corpora write them and the targets
// read them: every seed set comes back as it was written.

#include "PlaybackParams.h"

#include <gtest/gtest.h>

#include <ostream>

void PrintTo(const PlaybackParams &p, std::ostream *os) {
    *os << "sizes " << p.sizes[0] << " and " << p.sizes[1] << ", seed " << p.seed;
}

namespace {

TEST(PlaybackParams, EachSeedSetReadsBackAsWritten) {
    for (const PlaybackParams &params : kSeedPlaybackParams) {
        const auto bytes = PlaybackParamBytes(params);
        EXPECT_EQ(ReadPlaybackParams(bytes.data(), bytes.size()), params) << "the set with seed " << params.seed;
    }
}

// Bytes 0-1 and 2-3 are the sizes and 4-7 the seed, little endian; an
// input shorter than the parameters reads its missing bytes as 0.
TEST(PlaybackParams, ReadsLittleEndianFieldsAndZerosPastTheInput) {
    const uint8_t bytes[] = {0x00, 0xB4, 0x03, 0x12, 0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(ReadPlaybackParams(bytes, sizeof bytes), (PlaybackParams{{46080, 4611}, 0x12345678}));
    EXPECT_EQ(ReadPlaybackParams(bytes, 3), (PlaybackParams{{46080, 3}, 0}));
    EXPECT_EQ(ReadPlaybackParams(bytes, 0), (PlaybackParams{{0, 0}, 0}));
}

}  // namespace
