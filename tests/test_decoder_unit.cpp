// The decoder object driven directly rather than through the boundary, for
// the states the host cannot reach.

#include "decoder/OpusDecoder.h"
#include "Harness.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(OpusDecoder, AfterCloseStreamDecodeAndSeekReturnZeroAndTouchNothing) {
    COpusDecoder d;
    SoundFormat f{};
    ASSERT_NE(d.OpenFile(Fixture("stereo.opus").c_str(), &f), 0);
    uint8_t buffer[4096];
    ASSERT_EQ(d.Decode(buffer, sizeof buffer), sizeof buffer);
    d.CloseStream();
    std::memset(buffer, 0xCD, sizeof buffer);
    EXPECT_EQ(d.Decode(buffer, sizeof buffer), 0u);
    EXPECT_EQ(buffer[0], 0xCD);
    EXPECT_EQ(d.Seek(0), 0u);
    EXPECT_EQ(d.Seek(1000), 0u);
    d.CloseStream();  // a second close is harmless
}

TEST(OpusDecoder, AfterFailedOpenDecodeAndSeekReturnZero) {
    COpusDecoder d;
    SoundFormat f;
    std::memset(&f, 0xAB, sizeof f);
    EXPECT_EQ(d.OpenFile(Fixture("vorbis.ogg").c_str(), &f), 0);
    EXPECT_EQ(f.sample_rate, 0xABABABABu);
    uint8_t buffer[64];
    std::memset(buffer, 0xCD, sizeof buffer);
    EXPECT_EQ(d.Decode(buffer, sizeof buffer), 0u);
    EXPECT_EQ(buffer[63], 0xCD);
    EXPECT_EQ(d.Seek(0), 0u);
}

}  // namespace
