// What the host gets does not depend on how it slices its reads, and damage
// does not change how long it is. Every fixture that plays, and the loud and
// damaged ones, played from the start at buffer sizes from 4 bytes to a
// mebibyte, gives exactly the reference's bytes (opusfile read a whole
// packet at a time, what damage took given back as silence; for the files
// whose positions jump or run ahead, the plug-in's own block-sized play,
// which the timeline table holds to the file), in calls that keep the host's
// contract, and is exactly as long as opusfile's total. Through the same
// seeks at the same places, any slicing gives the bytes of one call for each
// stretch between them.

#include "Harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <tuple>

namespace {

struct StreamCase {
    std::string file;
    // Every call but the last before the end comes back full. A long run of
    // damage may end a call early, with the silence owed so far.
    bool full_calls;
    // The reference is the plug-in's block-sized play, not opusfile's (the
    // timeline table holds its length and its silence to the file).
    bool own_reference = false;
};

// Every fixture that plays; then those loud enough for opusfile's soft
// clipper, where slicing used to show, and those damaged in each way a
// file on disk is.
std::vector<StreamCase> Streams() {
    std::vector<StreamCase> streams;
    for (const std::string &file : PlayableFixtures()) streams.push_back({file, true});
    const StreamCase more[] = {
        {"loud.opus", true},           // stereo, clipping
        {"chained_loud.opus", true},   // loud stereo, 5.1 and mono links
        {"rejected_run.opus", false},  // 1,000 rejected packets from 7 s on
        {"damaged_end.opus", true},    // the last two pages lost
        {"only_damage.opus", false},   // every packet rejected
        // Positions that a page contradicts, that jump, that jitter.
        {"timeline_ahead30min_after_gap.opus", true, true},
        {"timeline_ahead_after_gap_loud120.opus", true, true},
        {"timeline_jump.opus", true, true},
        {"timeline_backwards.opus", true, true},
        {"timeline_jitter.opus", true, true},
    };
    streams.insert(streams.end(), std::begin(more), std::end(more));
    return streams;
}

// The host's buffer sizes, call after call (the list repeats): fixed sizes
// from one frame to a mebibyte, sizes that are no whole number of frames,
// and sizes that change from call to call.
struct Slicing {
    const char *name;
    std::vector<uint32_t> sizes;
};

std::vector<uint32_t> SeededSizes(uint32_t seed, uint32_t most) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> sizes(61);
    for (uint32_t &s : sizes) s = 4 + static_cast<uint32_t>(rng() % most);
    return sizes;
}

const Slicing kSlicings[] = {
    {"4_bytes", {4}},
    {"6_bytes", {6}},
    {"4096_bytes", {4096}},
    {"4098_bytes", {4098}},
    {"block", {46080}},
    {"1_MiB", {1u << 20}},
    {"changing", {46080, 4, 4098, 11522, 1u << 20, 6, 23040, 999, 92160, 8}},
    {"seeded", SeededSizes(19, 60000)},
};

void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.file; }
void PrintTo(const Slicing &s, std::ostream *os) { *os << s.name; }

const Bytes &Reference(const StreamCase &c) {
    static std::map<std::string, Bytes> cache;
    auto it = cache.find(c.file);
    if (it == cache.end()) {
        it = cache.emplace(c.file, c.own_reference ? DecodeFile(Fixture(c.file), 46080) : ReferenceDecode(Fixture(c.file))).first;
    }
    return it->second;
}

int64_t Total(const std::string &file) {
    const RefStream ref = OpenReference(Fixture(file));
    return ref ? op_pcm_total(ref.get(), -1) : -1;
}

// A host playing one handle in calls of the slicing's sizes, in turn, each
// through the host contract into a buffer of exactly its size. Where the
// stream's calls must come back full, only the last before the end may be
// short of its buffer by more than the bytes that make no whole frame.
class SlicedPlay {
public:
    SlicedPlay(DecoderHandle handle, const Slicing &slicing, bool full_calls)
        : handle_(handle), sizes_(slicing.sizes), full_calls_(full_calls) {}

    // The next call, what it got appended to out; 0 at the end.
    uint32_t Next(Bytes &out) {
        const uint32_t size = sizes_[call_++ % sizes_.size()];
        const HostBuffer &buffer = buffers_.try_emplace(size, size).first->second;
        const uint32_t got = Contract().Decode(Module(), handle_, buffer.data(), size);
        if (got == 0) return 0;
        if (full_calls_ && short_seen_) ADD_FAILURE() << "a short call before the end, at byte " << out.size();
        short_seen_ = got < size / 4 * 4;
        out.insert(out.end(), buffer.data(), buffer.data() + got);
        return got;
    }
    // After a seek the calls start afresh.
    void Sought() { short_seen_ = false; }

private:
    DecoderHandle handle_;
    const std::vector<uint32_t> &sizes_;
    bool full_calls_;
    size_t call_ = 0;
    bool short_seen_ = false;
    std::map<uint32_t, HostBuffer> buffers_;
};

// One call of exactly size bytes through the host contract, appended to out.
uint32_t DecodeInto(DecoderHandle h, uint32_t size, Bytes &out) {
    const HostBuffer buffer(size);
    const uint32_t got = Contract().Decode(Module(), h, buffer.data(), size);
    out.insert(out.end(), buffer.data(), buffer.data() + got);
    return got;
}

class SlicingTest : public ::testing::TestWithParam<std::tuple<StreamCase, Slicing>> {};

TEST_P(SlicingTest, WholeStreamIsTheReference) {
    const auto &[stream, slicing] = GetParam();
    const Bytes &reference = Reference(stream);
    const int64_t total = Total(stream.file);
    ASSERT_GT(total, 0);
    // Damage or not, the stream is as long as the file says.
    if (!stream.own_reference) {
        ASSERT_EQ(reference.size(), static_cast<size_t>(total) * 4);
    }

    const Handle h = OpenHandle(Fixture(stream.file));
    ASSERT_TRUE(h);
    SlicedPlay play(h.get(), slicing, stream.full_calls);
    Bytes pcm;
    while (play.Next(pcm) != 0) {
        ASSERT_FALSE(HasFailure()) << "at byte " << pcm.size();
        ASSERT_LE(pcm.size(), reference.size()) << "more than the stream holds";
    }
    EXPECT_EQ(pcm.size(), reference.size()) << "the first 0 came before the end";
    EXPECT_TRUE(pcm == reference) << "first difference at byte "
                                  << std::mismatch(pcm.begin(), pcm.end(), reference.begin()).first - pcm.begin();
    // After the end: 0 and silence, call after call.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(play.Next(pcm), 0u);
}

// Seeks on the way, the same on both sides: into the middle, back to the
// start, into the damage, to the very end, past it (which rewinds), and on
// to the end of the stream. Between seeks a few calls of the slicing; the
// other side plays what they got in one call, and must give the same bytes.
TEST_P(SlicingTest, SameBytesThroughSeeks) {
    const auto &[stream, slicing] = GetParam();
    SoundFormat format{};
    const Handle h = OpenHandle(Fixture(stream.file), &format);
    const Handle whole = OpenHandle(Fixture(stream.file));
    ASSERT_TRUE(h && whole);
    const uint32_t length = format.length_ms;
    const uint32_t seeks[] = {length * 3 / 8, 0, 7500, length * 5 / 7, length, length + 1, length / 2};

    SlicedPlay sliced(h.get(), slicing, stream.full_calls);
    // Plays `calls` calls, or to the end with calls < 0, and the other side
    // as much in calls as large as can be.
    auto play = [&](int calls, const std::string &where) {
        Bytes got_all;
        bool ended = false;
        sliced.Sought();
        for (int i = 0; calls < 0 || i < calls; ++i) {
            if (sliced.Next(got_all) == 0) {
                ended = true;
                break;
            }
            ASSERT_FALSE(HasFailure()) << where << ", call " << i;
        }
        Bytes expected;
        while (expected.size() < got_all.size() &&
               DecodeInto(whole.get(), static_cast<uint32_t>(got_all.size() - expected.size()), expected) != 0) {
        }
        ASSERT_TRUE(got_all == expected) << where << ": first difference at byte "
                                         << std::mismatch(got_all.begin(), got_all.end(), expected.begin(), expected.end()).first - got_all.begin();
        if (ended) {
            ASSERT_EQ(DecodeInto(whole.get(), 4096, expected), 0u) << where << ": 0 before the end";
        }
    };
    play(5, "from the start");
    for (const uint32_t ms : seeks) {
        if (ms > length + 1) continue;  // 7.5 s lies inside the run of rejected packets, in the one file that long
        const std::string where = "after a seek to " + std::to_string(ms) + " ms";
        const uint32_t reached = Module().seek(h.get(), ms);
        ASSERT_EQ(reached, ms <= length ? ms : 0u) << where;
        ASSERT_EQ(Module().seek(whole.get(), ms), reached) << where;
        play(4, where);
    }
    play(-1, "to the end");
}

INSTANTIATE_TEST_SUITE_P(Streams, SlicingTest, ::testing::Combine(::testing::ValuesIn(Streams()), ::testing::ValuesIn(kSlicings)),
                         [](const auto &p) {
                             return CaseName(std::get<0>(p.param).file) + "_" + std::get<1>(p.param).name;
                         });

// The reference could only agree with itself at every slicing if the loud
// fixtures never reached the soft clipper, where a host-sized slicing shows.
TEST(Slicing, LoudFixturesReachTheSoftClipper) {
    for (const char *file : {"loud.opus", "surround51.opus", "chained_loud.opus"}) {
        EXPECT_GT(StereoPeak(Fixture(file)), 1.0f) << file;
    }
}

}  // namespace
