// What the host gets from a damaged file: the part the damage took comes
// back as silence, in its place on the file's timeline, but only as far as
// the file's granule positions can vouch for it; a file that shrinks while
// it plays ends where it now ends.

#include "Harness.h"
#include "OpusFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

namespace {

Bytes ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Silent(const Bytes &pcm, int64_t from, int64_t to) {
    return std::all_of(pcm.begin() + static_cast<std::ptrdiff_t>(from * 4), pcm.begin() + static_cast<std::ptrdiff_t>(to * 4),
                       [](uint8_t b) { return b == 0; });
}

// A file edited at test time, beside the fixtures, removed again at the end.
class EditedFile {
public:
    EditedFile(const std::string &name, const Bytes &bytes) : path_(Fixture("damage_" + name + ".opus")) {
        written_ = WriteFileBytes(path_, bytes);
    }
    ~EditedFile() { std::remove(path_.c_str()); }
    EditedFile(const EditedFile &) = delete;
    EditedFile &operator=(const EditedFile &) = delete;
    bool written() const { return written_; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
    bool written_ = false;
};

// The frames of audio opusfile gives for the file, read a whole packet at a
// time and going on past damage: what plays with no silence added.
int64_t AudioFrames(const std::string &path) {
    const RefStream stream = OpenReference(path);
    std::vector<opus_int16> pcm(5760 * 2);
    int64_t frames = 0;
    for (int got; stream && (got = op_read_stereo(stream.get(), pcm.data(), static_cast<int>(pcm.size()))) != 0;) {
        if (got == OP_HOLE || got == OP_EBADPACKET) continue;
        if (got < 0) break;
        frames += got;
    }
    return frames;
}

// Frames a handle plays to its end, counted without keeping them; stops
// once past `most`, so that a stream which does not end fails the test
// rather than filling the memory.
int64_t FramesToTheEnd(DecoderHandle h, int64_t most) {
    Bytes buffer(1u << 20);
    int64_t frames = 0;
    for (uint32_t got; frames <= most && (got = Module().decode(h, buffer.data(), 1u << 20)) != 0;) frames += got / 4;
    return frames;
}

// Where each damaged fixture must be silent, in frames, from how it was made.
struct SilenceCase {
    const char *file;
    int64_t (*from)(const Bytes &file, int64_t pre_skip);
    int64_t (*to)(const Bytes &file, int64_t pre_skip, int64_t total);
};

const SilenceCase kSilences[] = {
    // 1,000 rejected packets of 20 ms from the 351st on: 20 s, exactly.
    {"rejected_run.opus", [](const Bytes &, int64_t pre_skip) { return 350 * 960 - pre_skip; },
     [](const Bytes &, int64_t pre_skip, int64_t) { return 1350 * 960 - pre_skip; }},
    // Every packet rejected: the whole stream.
    {"only_damage.opus", [](const Bytes &, int64_t) { return int64_t{0}; },
     [](const Bytes &, int64_t, int64_t total) { return total; }},
    // The page before the last one lost, and the last one dropped with it:
    // from the end of the page before them to the end.
    {"damaged_end.opus",
     [](const Bytes &file, int64_t pre_skip) {
         const std::vector<OggPage> pages = ParseOggPages(file);
         return pages[pages.size() - 2].granule - pre_skip;
     },
     [](const Bytes &, int64_t, int64_t total) { return total; }},
    // The first packet rejected: its 20 ms at the start.
    {"bad_packets.opus", [](const Bytes &, int64_t) { return int64_t{0}; },
     [](const Bytes &, int64_t, int64_t) { return int64_t{960}; }},
};

void PrintTo(const SilenceCase &c, std::ostream *os) { *os << c.file; }

class SilenceTest : public ::testing::TestWithParam<SilenceCase> {};

// The silence lies exactly where the damage was, with the file's own audio on
// either side of it, and the whole stream is as long as opusfile's total.
TEST_P(SilenceTest, LiesWhereTheDamageWas) {
    const SilenceCase &c = GetParam();
    const std::string path = Fixture(c.file);
    const RefStream ref = OpenReference(path);
    ASSERT_TRUE(ref);
    const int64_t total = op_pcm_total(ref.get(), -1);
    const Bytes file = ReadBytes(path);
    const int64_t from = c.from(file, op_head(ref.get(), -1)->pre_skip);
    const int64_t to = c.to(file, op_head(ref.get(), -1)->pre_skip, total);
    ASSERT_TRUE(0 <= from && from < to && to <= total);

    const Bytes pcm = DecodeFile(path, 46080);
    ASSERT_EQ(pcm.size(), static_cast<size_t>(total) * 4);
    EXPECT_TRUE(Silent(pcm, from, to)) << "not silent in [" << from << ", " << to << ")";
    if (from > 0) {
        EXPECT_FALSE(Silent(pcm, std::max<int64_t>(0, from - 960), from)) << "silent before " << from;
    }
    if (to < total) {
        EXPECT_FALSE(Silent(pcm, to, std::min(total, to + 960))) << "silent after " << to;
    }
}

INSTANTIATE_TEST_SUITE_P(Damaged, SilenceTest, ::testing::ValuesIn(kSilences), [](const auto &p) {
    std::string name = p.param.file;
    return name.substr(0, name.find('.'));
});

// The lost page's fixture with its last granule position moved on: by 20 s
// the file can vouch for (it has more than 10,000 bytes, 2 ms each), and the
// stream is filled up to the length; by a day it cannot, so no silence is
// added anywhere and the stream is the audio the file holds. A position
// damaged into a huge number must not make a player sit through a day of
// silence.
TEST(Damage, SilenceOnlyWhereTheGranulePositionsCanVouchForIt) {
    const Bytes holed = ReadBytes(Fixture("holed.opus"));
    const std::vector<OggPage> pages = ParseOggPages(holed);
    ASSERT_GE(pages.size(), 4u);
    ASSERT_GT(holed.size(), 20u * 48000 / 96);
    for (const int64_t later : {int64_t{20} * 48000, int64_t{86400} * 48000}) {
        Bytes moved = holed;
        SetOggGranule(moved, pages.back(), pages.back().granule + later);
        const EditedFile edited("moved_end_" + std::to_string(later / 48000), moved);
        ASSERT_TRUE(edited.written());
        const RefStream ref = OpenReference(edited.path());
        ASSERT_TRUE(ref);
        const int64_t total = op_pcm_total(ref.get(), -1);
        ASSERT_EQ(total, 4 * 48000 + later);
        SoundFormat f{};
        const Handle h = OpenHandle(edited.path(), &f);
        ASSERT_TRUE(h);
        EXPECT_EQ(f.length_ms, static_cast<uint32_t>(total / 48));
        const int64_t played = FramesToTheEnd(h.get(), 25 * 48000);
        if (total / 96 <= static_cast<int64_t>(moved.size())) {
            EXPECT_EQ(played, total) << "moved by " << later;
        } else {
            EXPECT_EQ(played, AudioFrames(edited.path())) << "moved by " << later;
            // A time past the audio, within the length the positions claim:
            // nothing there can be reached, and the player hears the start.
            const auto past = static_cast<uint32_t>(played / 48 + 10000);
            ASSERT_LT(past, f.length_ms);
            EXPECT_EQ(Module().seek(h.get(), past), 0u);
            EXPECT_EQ(FramesToTheEnd(h.get(), 25 * 48000), played) << "after the seek past the audio";
        }
    }
}

// Nothing but damage, with positions that cannot be believed: there is no
// audio and no silence to give, and the first call is the end.
TEST(Damage, OnlyDamageWithUnbelievablePositionsEndsAtOnce) {
    Bytes file = ReadBytes(Fixture("only_damage.opus"));
    const std::vector<OggPage> pages = ParseOggPages(file);
    ASSERT_GE(pages.size(), 3u);
    SetOggGranule(file, pages.back(), pages.back().granule + (int64_t{1} << 40));
    const EditedFile edited("only_damage_far_end", file);
    ASSERT_TRUE(edited.written());
    const Handle h = OpenHandle(edited.path());
    ASSERT_TRUE(h);
    Bytes buffer(46080, 0xCD);
    EXPECT_EQ(Module().decode(h.get(), buffer.data(), 46080), 0u);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0; }));
}

// Granule positions from the middle on damaged into nearly the largest
// there is. Their total cannot be believed, and the length the host is told
// is the low bits of a count near 2^63, so a seek to it lands among those
// positions; playing on from there must neither overflow the position the
// host has been given (the sanitized suite sees that) nor add any silence.
TEST(Damage, PlaysOnFromASeekAmongPositionsNearTheLargest) {
    Bytes file = ReadBytes(Fixture("stereo.opus"));
    const std::vector<OggPage> pages = ParseOggPages(file);
    ASSERT_GE(pages.size(), 6u);
    for (size_t p = pages.size() / 2; p < pages.size(); ++p) {
        SetOggGranule(file, pages[p], std::numeric_limits<int64_t>::max() - 1);
    }
    const EditedFile edited("positions_near_the_largest", file);
    ASSERT_TRUE(edited.written());
    const int64_t audio = AudioFrames(edited.path());
    SoundFormat f{};
    const Handle h = OpenHandle(edited.path(), &f);
    ASSERT_TRUE(h);
    EXPECT_EQ(FramesToTheEnd(h.get(), audio), audio);
    Module().seek(h.get(), f.length_ms);
    EXPECT_LE(FramesToTheEnd(h.get(), audio), audio);
}

// A file that shrinks while it plays (a download cut short, a file
// replaced): opusfile meets the end before the one it found at the open,
// which is a read error, not damage it can step past. Playback ends there,
// with no silence for what is gone; every call keeps the contract.
TEST(Damage, AFileThatShrinksWhilePlayingEndsWhereItNowEnds) {
    const Bytes whole = ReadBytes(Fixture("stereo.opus"));
    const EditedFile edited("shrinking", whole);
    ASSERT_TRUE(edited.written());
    const Handle h = OpenHandle(edited.path());
    ASSERT_TRUE(h);
    Bytes buffer(4096);
    ASSERT_EQ(Module().decode(h.get(), buffer.data(), 4096), 4096u);
    std::error_code error;
    std::filesystem::resize_file(edited.path(), whole.size() / 3, error);
    if (error) GTEST_SKIP() << "this system does not shrink a file that is open: " << error.message();
    size_t played = 4096;
    for (int call = 0; call < 1000; ++call) {
        std::fill(buffer.begin(), buffer.end(), uint8_t{0xCD});
        const uint32_t got = Module().decode(h.get(), buffer.data(), 4096);
        ASSERT_EQ(got % 4, 0u);
        ASSERT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(got), buffer.end(), [](uint8_t b) { return b == 0; }));
        if (got == 0) break;
        played += got;
    }
    EXPECT_LT(played, size_t{144000} * 4) << "played the whole file";
    EXPECT_EQ(Module().decode(h.get(), buffer.data(), 4096), 0u) << "the end did not stay the end";
}

}  // namespace
