// The decoder object driven directly rather than through the boundary, for
// the states the host cannot reach.

#include "decoder/OpusDecoder.h"
#include "decoder/Timeline.h"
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

// The timeline's rules one by one, with a judge that says what the pages
// after the one read would say.
class FixedJudge final : public Timeline::PageJudge {
public:
    explicit FixedJudge(int64_t ahead) : ahead_(ahead) {}
    int64_t RunAhead() noexcept override {
        ++asked;
        return ahead_;
    }
    int asked = 0;

private:
    int64_t ahead_;
};

struct PlaceCase {
    const char *name;
    bool damaged;
    int64_t gap;          // the packet's position less the host's
    int64_t runs_ahead;   // what the judge finds
    int64_t owed;         // the silence owed ahead of the packet
    bool still_damaged;   // the damage waits for the next page's position
    bool judge_asked;
};

constexpr int64_t kHost = 480000;  // the host at 10 s, with a total of 60 s
constexpr int64_t kTotal = 60 * 48000;

const PlaceCase kPlaceCases[] = {
    {"in_step", false, 0, 0, 0, false, false},
    {"jitter_of_a_muxer", false, 2, 0, 0, false, false},
    {"jitter_back", false, -2, 0, 0, false, false},
    {"jump_the_next_page_confirms", false, 48000, 0, 48000, false, true},
    {"page_the_next_contradicts", false, 48000, 48000, 0, false, true},
    {"jump_less_than_the_page_claims", false, 96000, 48000, 48000, false, true},
    {"positions_back", false, -96000, 0, 0, false, false},
    {"after_damage_any_gap", true, 100, 0, 100, false, true},
    {"after_damage_nothing_missing", true, 0, 0, 0, false, false},
    {"after_damage_contradicted", true, 3000 + 3 * 48000, 3 * 48000, 3000, false, true},
    // A position beyond the end, cut by the library to the end: no guide.
    {"after_damage_position_cut_to_the_end", true, kTotal - kHost, 30 * 60 * 48000, 0, true, true},
    {"after_damage_no_further_than_the_total", true, 2 * kTotal, 0, kTotal - kHost, false, true},
};

void PrintTo(const PlaceCase &c, std::ostream *os) { *os << c.name; }

class TimelinePlaceTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(TimelinePlaceTest, OwesWhatTheFileVouchesFor) {
    const PlaceCase &c = GetParam();
    Timeline t;
    t.Open(kTotal);
    t.StartAt(kHost);
    if (c.damaged) t.Damaged();
    FixedJudge judge(c.runs_ahead);
    t.PlaceAudio(kHost + c.gap, 960, judge);
    EXPECT_EQ(t.owed(), c.owed);
    EXPECT_EQ(t.damaged(), c.still_damaged);
    EXPECT_EQ(judge.asked > 0, c.judge_asked);
    EXPECT_EQ(t.position(), kHost);
}

INSTANTIATE_TEST_SUITE_P(Rules, TimelinePlaceTest, ::testing::ValuesIn(kPlaceCases),
                         [](const auto &p) { return std::string(p.param.name); });

// Damage before a page that could not be placed is placed by the next one:
// the silence is what the damage took, after the page instead of before it.
TEST(Timeline, DamageWaitsForTheNextPagesPosition) {
    Timeline t;
    t.Open(kTotal);
    t.StartAt(kHost);
    t.Damaged();
    FixedJudge cut(30 * 60 * 48000);
    t.PlaceAudio(kTotal - 960, 960, cut);
    ASSERT_EQ(t.owed(), 0);
    t.Advance(960);
    FixedJudge in_line(0);
    t.PlaceAudio(kHost + 960 + 4800, 960, in_line);
    EXPECT_EQ(t.owed(), 4800);
    EXPECT_FALSE(t.damaged());
}

TEST(Timeline, SilenceAtTheEndAndNoneWhereTheFileCannotVouch) {
    Timeline t;
    t.Open(kTotal);
    t.StartAt(kTotal - 100);
    EXPECT_TRUE(t.OweUntilEnd());
    EXPECT_EQ(t.TakeSilence(60), 60u);
    EXPECT_EQ(t.TakeSilence(1000), 40u);
    EXPECT_EQ(t.position(), kTotal);
    EXPECT_FALSE(t.OweUntilEnd());

    Timeline unvouched;
    unvouched.Open(-1);
    unvouched.Damaged();
    FixedJudge judge(0);
    unvouched.PlaceAudio(48000, 960, judge);
    EXPECT_EQ(unvouched.owed(), 0);
    EXPECT_FALSE(unvouched.OweUntilEnd());
}

TEST(Timeline, AnUnknownPositionIsTheNextAudiosOwn) {
    Timeline t;
    t.Open(kTotal);
    t.StartUnknown();
    FixedJudge judge(0);
    t.PlaceAudio(77777, 960, judge);
    EXPECT_EQ(t.position(), 77777);
    EXPECT_EQ(t.owed(), 0);
    EXPECT_EQ(judge.asked, 0);
}

}  // namespace
