// Seeking by milliseconds on sound files: the position answered, and what
// follows against straight play at that time (the damaged files' seeks are
// the timeline table's, test_timeline.cpp).

#include "Harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>

namespace {

constexpr uint32_t kBlock = 46080;

// What a host may ask for, relative to the stream's length.
enum class Target { Zero, One, Middle, LengthMinusOne, Length, LengthPlusOne, Max };

const char *Name(Target t) {
    static constexpr const char *kNames[] = {"zero", "one", "middle", "length_minus_one", "length", "length_plus_one", "max"};
    return kNames[static_cast<int>(t)];
}
void PrintTo(Target t, std::ostream *os) { *os << Name(t); }

uint32_t Resolve(Target t, uint32_t length_ms) {
    switch (t) {
        case Target::Zero: return 0;
        case Target::One: return 1;
        case Target::Middle: return length_ms / 2;
        case Target::LengthMinusOne: return length_ms - 1;
        case Target::Length: return length_ms;
        case Target::LengthPlusOne: return length_ms + 1;
        case Target::Max: return std::numeric_limits<uint32_t>::max();
    }
    return 0;
}

const Bytes &StraightPlay(const std::string &file) {
    static std::map<std::string, Bytes> cache;
    auto it = cache.find(file);
    if (it == cache.end()) it = cache.emplace(file, ReferenceDecode(Fixture(file))).first;
    return it->second;
}

// Plays a little, seeks, and compares the result and the next two blocks
// with straight play from the time reached.
void CheckSeek(const std::string &file, uint32_t ms, uint32_t blocks_before) {
    SoundFormat f{};
    const Handle h = OpenHandle(Fixture(file), &f);
    ASSERT_TRUE(h);
    Bytes buffer(kBlock);
    for (uint32_t i = 0; i < blocks_before; ++i) Module().decode(h.get(), buffer.data(), kBlock);
    const uint32_t reached = Module().seek(h.get(), ms);
    // A seek inside the stream lands exactly where asked, one past it rewinds.
    EXPECT_EQ(reached, ms <= f.length_ms ? ms : 0u) << file << " @" << ms;
    Bytes after;
    for (int i = 0; i < 2; ++i) {
        const uint32_t got = Module().decode(h.get(), buffer.data(), kBlock);
        after.insert(after.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    }
    const AgainstStraightPlay c = CompareWithStraightPlay(StraightPlay(file), int64_t{reached} * 48, after, 2 * kBlock / 4, 0);
    EXPECT_EQ(c.frames_short, 0) << file << " @" << ms;
    EXPECT_EQ(c.sound_in_silence, -1) << file << " @" << ms;
    EXPECT_LE(c.rms_ratio, 0.1) << file << " @" << ms;
}

class SeekTableTest : public ::testing::TestWithParam<std::tuple<std::string, Target>> {};

TEST_P(SeekTableTest, LandsAndPlaysAsStraightPlay) {
    const auto &[file, target] = GetParam();
    SoundFormat f{};
    ASSERT_TRUE(OpenHandle(Fixture(file), &f));
    CheckSeek(file, Resolve(target, f.length_ms), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, SeekTableTest,
    ::testing::Combine(::testing::Values("stereo.opus", "surround51.opus", "samples47999.opus", "chained.opus"),
                       ::testing::Values(Target::Zero, Target::One, Target::Middle, Target::LengthMinusOne,
                                         Target::Length, Target::LengthPlusOne, Target::Max)),
    [](const auto &p) {
        std::string file = std::get<0>(p.param);
        return file.substr(0, file.find('.')) + "_" + Name(std::get<1>(p.param));
    });

TEST(Seek, SeededRandomPositionsPlayAsStraightPlay) {
    std::mt19937 rng(48000);
    for (const char *file : {"stereo.opus", "chained.opus", "rate44100.opus"}) {
        SoundFormat f{};
        ASSERT_TRUE(OpenHandle(Fixture(file), &f));
        for (int i = 0; i < 12; ++i) {
            const uint32_t ms = static_cast<uint32_t>(rng() % (f.length_ms + 200));
            CheckSeek(file, ms, static_cast<uint32_t>(rng() % 4));
        }
    }
}

// After a rewind the same samples play again. opusfile's dither goes on from
// where it was rather than restarting, so they match a fresh decode to within
// the dither's few steps, not bit for bit; a stream off by even one sample
// would differ by hundreds.
TEST(Seek, ToZeroOrPastTheEndPlaysFromTheFirstSample) {
    const Bytes whole = ReferenceDecode(Fixture("stereo.opus"));
    SoundFormat f{};
    const Handle h = OpenHandle(Fixture("stereo.opus"), &f);
    ASSERT_TRUE(h);
    for (const uint32_t ms : {0u, f.length_ms + 1}) {
        Bytes buffer(kBlock);
        Module().decode(h.get(), buffer.data(), kBlock);
        Module().decode(h.get(), buffer.data(), kBlock);
        EXPECT_EQ(Module().seek(h.get(), ms), 0u);
        const Bytes again = DecodeAll(h.get(), kBlock);
        ASSERT_EQ(again.size(), whole.size()) << "after seek to " << ms;
        int max_diff = 0;
        for (size_t i = 0; i + 1 < whole.size(); i += 2) {
            const int a = static_cast<int16_t>(whole[i] | whole[i + 1] << 8);
            const int b = static_cast<int16_t>(again[i] | again[i + 1] << 8);
            max_diff = std::max(max_diff, std::abs(a - b));
        }
        EXPECT_LE(max_diff, 32) << "after seek to " << ms;
    }
}

TEST(Seek, ToTheExactEndLeavesNothingToPlay) {
    SoundFormat f{};
    const Handle h = OpenHandle(Fixture("samples48000.opus"), &f);
    ASSERT_TRUE(h);
    ASSERT_EQ(f.length_ms, 1000u);
    Bytes buffer(kBlock);
    Module().decode(h.get(), buffer.data(), kBlock);
    EXPECT_EQ(Module().seek(h.get(), f.length_ms), f.length_ms);
    EXPECT_TRUE(DecodeAll(h.get(), kBlock).empty());
    // And from there back into the stream.
    EXPECT_EQ(Module().seek(h.get(), 500), 500u);
    EXPECT_EQ(DecodeAll(h.get(), kBlock).size(), size_t{24000} * 4);
}

}  // namespace
