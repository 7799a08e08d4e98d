// Opening and decoding through the plug-in's record, checked against
// opusfile called directly on the same files.

#include "Harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

struct FormatCase {
    const char *file;
    int64_t samples;     // what opusfile counts for the whole stream at 48 kHz
    uint32_t length_ms;  // what the host must be told
};

// Lengths follow from how each fixture was encoded: 47999 samples are one
// short of a second; the 44.1 kHz source is counted in 48 kHz samples.
const FormatCase kFormatCases[] = {
    {"stereo.opus", 144000, 3000},        {"mono.opus", 96000, 2000},
    {"surround51.opus", 96000, 2000},     {"rate44100.opus", 96000, 2000},
    {"samples47999.opus", 47999, 999},    {"samples48000.opus", 48000, 1000},
    {"chained.opus", 48000 + 72000, 2500},
};

void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.file; }

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, ReportsFixedStereoFormatAndLength) {
    const FormatCase &c = GetParam();
    const RefStream ref = OpenReference(Fixture(c.file));
    ASSERT_TRUE(ref) << c.file;
    ASSERT_EQ(op_pcm_total(ref.get(), -1), c.samples);

    SoundFormat f;
    std::memset(&f, 0xAB, sizeof f);
    const Handle h = OpenHandle(Fixture(c.file), &f);
    ASSERT_TRUE(h);
    EXPECT_EQ(f.sample_rate, 48000u);
    EXPECT_EQ(f.channels, 2u);
    EXPECT_EQ(f.bits_per_sample, 16u);
    EXPECT_EQ(f.length_ms, c.length_ms);
    EXPECT_EQ(f.seekable, 1u);
    EXPECT_EQ(f.block_bytes, 46080u);
    EXPECT_EQ(f.reserved1, 0u);
    EXPECT_EQ(f.reserved2, 0u);
    // The decoded stream is as long as opusfile says, whatever the source's
    // channel count or rate.
    EXPECT_EQ(DecodeAll(h.get(), 46080).size(), static_cast<size_t>(c.samples) * 4);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FormatTest, ::testing::ValuesIn(kFormatCases),
                         [](const auto &p) { return CaseName(p.param.file); });

TEST(Decode, TooSmallForAFrameReturnsZeroAndLeavesThePositionAlone) {
    const Handle h = OpenHandle(Fixture("stereo.opus"));
    ASSERT_TRUE(h);
    uint8_t small[4] = {0xCD, 0xCD, 0xCD, 0xCD};
    EXPECT_EQ(Module().decode(h.get(), small, 0), 0u);
    EXPECT_EQ(small[0], 0xCD) << "a zero-byte request wrote to the buffer";
    EXPECT_EQ(Module().decode(h.get(), small, 1), 0u);
    EXPECT_EQ(small[0], 0) << "the byte asked for is silence";
    EXPECT_EQ(small[1], 0xCD) << "wrote past the size asked";
    EXPECT_EQ(Module().decode(h.get(), small, 3), 0u);
    // Nothing was consumed: the stream still starts at its first sample.
    EXPECT_TRUE(DecodeAll(h.get(), 46080) == ReferenceDecode(Fixture("stereo.opus")));
}

TEST(Decode, NullBufferReturnsZero) {
    const Handle h = OpenHandle(Fixture("stereo.opus"));
    ASSERT_TRUE(h);
    EXPECT_EQ(Module().decode(h.get(), nullptr, 46080), 0u);
}

// A page lost from the middle of a file is a hole, not the end: everything
// after it plays, the part it took comes back as silence, and a buffer that
// meets the hole keeps filling.
TEST(Decode, PlaysOnPastAMissingPage) {
    const std::string holed = Fixture("holed.opus");
    const Handle h = OpenHandle(holed);
    ASSERT_TRUE(h);
    const Bytes pcm = DecodeAll(h.get(), 46080);
    EXPECT_TRUE(pcm == ReferenceDecode(holed));
    // The fixture is 4 s, as long as it was before the page was cut out.
    const size_t full = size_t{4} * 48000 * 4;
    EXPECT_EQ(pcm.size(), full);

    // Every buffer but the last comes back full, the one that meets the hole too.
    const Handle again = OpenHandle(holed);
    const HostBuffer buffer(46080);
    size_t total = 0;
    uint32_t got = 0;
    while ((got = Contract().Decode(Module(), again.get(), buffer.data(), buffer.size())) == 46080) total += got;
    total += got;
    EXPECT_EQ(total, full);
}

// A packet the decoder rejects on an otherwise sound page is skipped, like a
// hole: the fixture's very first audio packet is one (so the first read of
// the first call meets it) and so is every packet of a page in the middle.
TEST(Decode, PlaysOnPastPacketsTheDecoderRejects) {
    const std::string file = Fixture("bad_packets.opus");
    const Handle h = OpenHandle(file);
    ASSERT_TRUE(h);
    const HostBuffer buffer(46080);
    EXPECT_EQ(Contract().Decode(Module(), h.get(), buffer.data(), buffer.size()), 46080u) << "the first call ended playback";
    // The first packet, 20 ms, comes back as silence.
    const uint8_t *pcm = buffer.data();
    EXPECT_TRUE(std::all_of(pcm, pcm + 960 * 4, [](uint8_t b) { return b == 0; }));
    EXPECT_FALSE(std::all_of(pcm + 960 * 4, pcm + 46080, [](uint8_t b) { return b == 0; }));
    const Bytes rest = DecodeAll(h.get(), 46080);
    // 4 s, the rejected packets' time included.
    EXPECT_EQ(46080 + rest.size(), size_t{4} * 48000 * 4);
}

}  // namespace
