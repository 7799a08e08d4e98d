// One timeline on damaged files: straight play keeps the file's own
// positions (what damage took comes back as silence in its place, a jump
// the later pages confirm is silence at the jump, a position the next page
// contradicts moves nothing), and a seek to any time lands there and plays
// what straight play plays there. Each row is a file of the timeline table
// (testkit/TimelineFixtures.h) or another damaged fixture, with what
// straight play must give and the times a seek is made to: before, inside
// and after each damaged part.

#include "Harness.h"
#include "TimelineFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>

namespace {

struct Row {
    const char *file;
    // The digital silence straight play gives in all, and where it lies.
    int silence_min_ms, silence_max_ms;
    int silent_from_ms, silent_to_ms;
    std::vector<uint32_t> seeks_ms;
    // Straight play's length against opusfile's total.
    int64_t extra_frames = 0;
    int64_t length_slack = 0;
    // Where a muxer's jitter leaves straight play a few samples off the
    // positions a seek lands on (a sample or two of each page's, either way).
    int max_lag = 0;
    // From here on the positions run backwards: the stream holds more sound
    // than the length, and a seek need only land and play sound.
    uint32_t sound_only_from_ms = UINT32_MAX;
    // The shortest run of zero frames counted as silence: a millisecond,
    // where a zero frame of the music itself would not be one, or a single
    // frame where not even a sample of silence may go into the music.
    int64_t silence_run_frames = 48;
};

// Times on the file's positions, which count the pre-skip: its 6.5 ms put
// every damaged part that much earlier in the stream. opusfile drops after
// each gap 80 ms more than the gap took, and the packet the gap cut.
const Row kRows[] = {
    {"timeline_lost.opus", 680, 800, 5380, 6200, {4400, 5390, 5500, 5700, 5990, 6000, 6050, 6100, 6300, 7000}},
    {"timeline_lost_loud120.opus", 680, 800, 5380, 6200, {4400, 5390, 5500, 5700, 5990, 6000, 6050, 6100, 6300, 7000}},
    {"timeline_lost_51.opus", 680, 800, 3580, 4400, {2600, 3590, 3700, 3900, 4190, 4250, 4300, 4500, 5200}},
    {"timeline_lost_before_last.opus", 400, 400, 3580, 4000, {2600, 3590, 3650, 3750, 3810, 3850, 3900, 3950, 3990}},
    {"timeline_gaps.opus", 20 * 280, 20 * 400, 1980, 10200,
     {1000, 2000, 2100, 2300, 2450, 5000, 6010, 9850, 10000, 10200, 11000}},
    // The page after the gap claims a place 30 minutes on, which the library
    // cuts to the end of the stream: where it belongs comes only with the
    // next page, so the silence follows it.
    {"timeline_ahead30min_after_gap.opus", 280, 400, 1980, 2600,
     {1000, 1995, 2050, 2150, 2250, 2350, 2400, 2500, 3000, 6000}},
    {"timeline_ahead3s_after_gap.opus", 280, 400, 1980, 2400,
     {1000, 1995, 2050, 2150, 2250, 2350, 2400, 2500, 3000, 5400, 6000}},
    {"timeline_ahead_after_gap_loud120.opus", 200, 320, 2380, 2800, {1400, 2395, 2450, 2520, 2600, 2700, 3000, 5600}},
    {"timeline_ahead_after_gap_51.opus", 280, 400, 2980, 3600, {2000, 2995, 3100, 3250, 3400, 3500, 4000, 5400}},
    {"timeline_ahead_once.opus", 0, 0, 0, 0, {5000, 5900, 6000, 6100, 6300, 8900, 9000}},
    {"timeline_ahead_stays.opus", 2280, 2400, 3980, 6500, {3000, 3995, 4100, 4300, 5000, 6200, 6300, 6500, 8000, 13000}},
    {"timeline_jump.opus", 30000, 30000, 5980, 36100,
     {5000, 6000, 6100, 7000, 20000, 35000, 36000, 36100, 36200, 36300, 37000, 41000}},
    {"timeline_backwards.opus", 0, 0, 0, 0, {3000, 5000, 6500, 8000, 9500}, 2 * 48000, 0, 0, 6000},
    // What straight play ran behind the positions is made up at the very end.
    {"timeline_jitter.opus", 0, 1, 11990, 12001, {1000, 3000, 6000, 9000, 11500}, 0, 4, 4, UINT32_MAX, 1},
    // The page before the last lost: opusfile then drops the last page too.
    {"damaged_end.opus", 100, 120, 2880, 3000, {2000, 2850, 2890, 2900, 2950, 2990, 2999, 3000}},
    // 1,000 rejected packets of 20 ms from 7 s on.
    {"rejected_run.opus", 20000, 20000, 6990, 27010, {6000, 6990, 7000, 7100, 12000, 26900, 27000, 27050, 27200, 28000}},
    {"only_damage.opus", 2000, 2000, 0, 2000, {0, 1, 500, 1000, 1999, 2000}},
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.file; }

const Bytes &StraightPlay(const std::string &file) {
    static std::map<std::string, Bytes> cache;
    auto it = cache.find(file);
    if (it == cache.end()) it = cache.emplace(file, DecodeFile(Fixture(file), 46080)).first;
    return it->second;
}

class TimelineTest : public ::testing::TestWithParam<Row> {};

// As long as the file says, the silence what the damage took (plus what
// opusfile drops after a gap, and a jump the later pages confirm), and none
// anywhere else.
TEST_P(TimelineTest, StraightPlayKeepsTheFilesPositions) {
    const Row &row = GetParam();
    const RefStream ref = OpenReference(Fixture(row.file));
    ASSERT_TRUE(ref);
    const int64_t total = op_pcm_total(ref.get(), -1);
    const Bytes &pcm = StraightPlay(row.file);
    const auto frames = static_cast<int64_t>(pcm.size() / 4);
    EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(total + row.extra_frames),
                static_cast<double>(row.length_slack));

    int64_t silence = 0;
    for (const auto &[from, length] : SilentRuns(pcm, row.silence_run_frames)) {
        silence += length;
        EXPECT_GE(from, int64_t{row.silent_from_ms} * 48) << "silence at frame " << from;
        EXPECT_LE(from + length, int64_t{row.silent_to_ms} * 48) << "silence at frame " << from;
    }
    EXPECT_GE(silence, int64_t{row.silence_min_ms} * 48);
    EXPECT_LE(silence, int64_t{row.silence_max_ms} * 48);
}

// Each seek answers its time, and what follows is what straight play gives
// at that time: the same alignment, silent where straight play is silent,
// and, after the first 150 ms, within a tenth of its sound's RMS. Each time
// is sought twice: after a second of play from the seek before, and as a
// player scrubbing does, straight after a seek 40 ms before it (which the
// library makes by decoding forward from where it is).
TEST_P(TimelineTest, SeeksLandWhereAskedAndPlayWhatStraightPlayPlaysThere) {
    const Row &row = GetParam();
    const Bytes &straight = StraightPlay(row.file);
    SoundFormat format{};
    const Handle h = OpenHandle(Fixture(row.file), &format);
    ASSERT_TRUE(h);
    Bytes buffer(46080);
    Module().decode(h.get(), buffer.data(), 46080);
    constexpr int64_t kWindow = 48000;
    for (const bool scrubbing : {false, true}) {
        for (const uint32_t ms : row.seeks_ms) {
            ASSERT_LE(ms, format.length_ms);
            const std::string where = std::string(scrubbing ? "scrubbing to " : "seek to ") + std::to_string(ms) + " ms";
            if (scrubbing) {
                const uint32_t before = ms >= 40 ? ms - 40 : 0;
                ASSERT_EQ(Module().seek(h.get(), before), before) << where;
                Module().decode(h.get(), buffer.data(), 4);
            }
            EXPECT_EQ(Module().seek(h.get(), ms), ms) << where;
            Bytes after;
            for (uint32_t got; after.size() < kWindow * 4 && (got = Module().decode(h.get(), buffer.data(), 46080)) != 0;) {
                after.insert(after.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
            }
            if (ms >= row.sound_only_from_ms) {
                EXPECT_FALSE(after.empty()) << where;
                EXPECT_LT(SilentRuns(after, 1).size(), after.size() / 4) << where << ": no sound";
                continue;
            }
            const AgainstStraightPlay c = CompareWithStraightPlay(straight, int64_t{ms} * 48, after, kWindow, row.max_lag);
            EXPECT_EQ(c.sound_in_silence, -1) << where << ": sound where straight play is silent";
            EXPECT_LE(std::abs(c.frames_short), row.max_lag) << where << ": played short of straight play";
            EXPECT_LE(c.rms_ratio, 0.1) << where << ", best lag " << c.lag << ", over " << c.compared << " frames";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Damaged, TimelineTest, ::testing::ValuesIn(kRows), [](const auto &p) {
    std::string name = p.param.file;
    return name.substr(0, name.find('.'));
});

}  // namespace
