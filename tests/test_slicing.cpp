// What the host gets does not depend on how it slices its reads, and damage
// does not change how long it is. Every fixture here, played at many buffer
// sizes from the start, gives exactly the reference's bytes (opusfile read a
// whole packet at a time, what damage took given back as silence; for the
// files whose positions jump or run ahead, the plug-in's own block-sized
// play, which the timeline table holds to the file), in calls that keep the
// host's contract, and is exactly as long as opusfile's total. Through the
// same seeks at the same places, any slicing gives the bytes of one call for
// each stretch between them.

#include "Harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <tuple>

namespace {

struct StreamCase {
    const char *file;
    // Every call but the last before the end comes back full. A long run of
    // damage may end a call early, with the silence owed so far.
    bool full_calls;
    // The reference is the plug-in's block-sized play, not opusfile's (the
    // timeline table holds its length and its silence to the file).
    bool own_reference = false;
};

// Loud enough for opusfile's soft clipper, where slicing used to show; and
// damaged in each way a file on disk is.
const StreamCase kStreams[] = {
    {"loud.opus", true},           // stereo, clipping
    {"surround51.opus", true},     // the 5.1 downmix clips
    {"chained_loud.opus", true},   // loud stereo, 5.1 and mono links
    {"chained.opus", true},        // stereo then mono
    {"holed.opus", true},          // a page lost in the middle
    {"bad_packets.opus", true},    // the first packet and a page of them rejected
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

// One host call with the checks of its result that hold for every call:
// whole frames, within the buffer, the rest of the buffer silence.
uint32_t CheckedDecode(DecoderHandle h, Bytes &buffer, uint32_t size) {
    buffer.assign(size, 0xCD);
    const uint32_t got = Module().decode(h, buffer.data(), size);
    EXPECT_LE(got, size);
    EXPECT_EQ(got % 4, 0u);
    EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(std::min(got, size)), buffer.end(), [](uint8_t b) { return b == 0; }))
        << "the unwritten tail is not silence";
    return std::min(got, size);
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
    Bytes pcm, buffer;
    bool short_seen = false;
    for (size_t call = 0;; ++call) {
        const uint32_t size = slicing.sizes[call % slicing.sizes.size()];
        const uint32_t got = CheckedDecode(h.get(), buffer, size);
        if (got == 0) break;
        if (stream.full_calls) {
            ASSERT_FALSE(short_seen) << "a short call before the end, at byte " << pcm.size();
            short_seen = got < size / 4 * 4;
        }
        pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
        ASSERT_LE(pcm.size(), reference.size()) << "more than the stream holds";
    }
    EXPECT_EQ(pcm.size(), reference.size()) << "the first 0 came before the end";
    EXPECT_TRUE(pcm == reference) << "first difference at byte "
                                  << std::mismatch(pcm.begin(), pcm.end(), reference.begin()).first - pcm.begin();
    // After the end: 0 and silence, call after call.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(CheckedDecode(h.get(), buffer, 4096), 0u);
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

    Bytes buffer, expected;
    size_t call = 0;
    // Plays `calls` calls, or to the end with calls < 0, and the other side
    // as much in calls as large as can be.
    auto play = [&](int calls, const std::string &where) {
        Bytes got_all;
        bool ended = false;
        bool short_seen = false;
        for (int i = 0; calls < 0 || i < calls; ++i) {
            const uint32_t size = slicing.sizes[call++ % slicing.sizes.size()];
            const uint32_t got = CheckedDecode(h.get(), buffer, size);
            if (got == 0) {
                ended = true;
                break;
            }
            if (stream.full_calls) {
                ASSERT_FALSE(short_seen) << where << ", call " << i << ": a short call before the end";
                short_seen = got < size / 4 * 4;
            }
            got_all.insert(got_all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
        }
        expected.clear();
        while (expected.size() < got_all.size()) {
            const auto want = static_cast<uint32_t>(got_all.size() - expected.size());
            const uint32_t got = CheckedDecode(whole.get(), buffer, want);
            if (got == 0) break;
            expected.insert(expected.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
        }
        ASSERT_TRUE(got_all == expected) << where << ": first difference at byte "
                                         << std::mismatch(got_all.begin(), got_all.end(), expected.begin(), expected.end()).first - got_all.begin();
        if (ended) {
            ASSERT_EQ(CheckedDecode(whole.get(), buffer, 4096), 0u) << where << ": 0 before the end";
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

INSTANTIATE_TEST_SUITE_P(Streams, SlicingTest,
                         ::testing::Combine(::testing::ValuesIn(kStreams), ::testing::ValuesIn(kSlicings)),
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
