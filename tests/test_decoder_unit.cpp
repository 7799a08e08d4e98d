// The decoder object and the name conversion, driven directly rather than
// through the boundary, for the states the host cannot reach.

#include "decoder/AnsiToUtf8.h"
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

struct NameCase {
    const char *label;
    const char *in;
};

// File names already are the library's path encoding here: every byte must
// come through unchanged, into a buffer of its own.
const NameCase kNames[] = {
    {"empty", ""},
    {"ascii", "/music/Some Artist - Track 01.opus"},
    {"utf8", "/music/caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5.opus"},
    {"latin1_bytes", "/music/caf\xE9.opus"},
    {"backslash_trail_byte", "/music/\x83\x5C.opus"},
};

void PrintTo(const NameCase &c, std::ostream *os) { *os << c.label; }

class AnsiToUtf8Test : public ::testing::TestWithParam<NameCase> {};

TEST_P(AnsiToUtf8Test, CopiesTheNameByteForByte) {
    const char *in = GetParam().in;
    const std::unique_ptr<char[]> out = AnsiToUtf8(in);
    ASSERT_NE(out, nullptr);
    EXPECT_NE(out.get(), in);
    EXPECT_STREQ(out.get(), in);
}

INSTANTIATE_TEST_SUITE_P(Names, AnsiToUtf8Test, ::testing::ValuesIn(kNames),
                         [](const auto &p) { return std::string(p.param.label); });

TEST(AnsiToUtf8, NullGivesNull) { EXPECT_EQ(AnsiToUtf8(nullptr), nullptr); }

}  // namespace
