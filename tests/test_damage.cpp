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
    const HostBuffer buffer(1u << 20);
    int64_t frames = 0;
    for (uint32_t got; frames <= most && (got = Contract().Decode(Module(), h, buffer.data(), buffer.size())) != 0;) {
        frames += got / 4;
    }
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

// holed.opus with its last granule position moved on, and what plays.
struct MovedEndCase {
    const char *name;
    int64_t later;          // frames the last position moves by
    int64_t played;         // frames straight play gives
    uint32_t seek_answer;   // to the seek to 14 s
    int64_t after_seek;     // frames played from there
};

// holed.opus is 4 s at 20 ms a packet, after the encoder's pre-skip of 312
// samples, in pages of 100 ms, one of them lost. Believed, the moved end is
// the length, 24 s. Not believed, what plays is the audio: the 201 packets
// that hold 4 s and the pre-skip, less the pre-skip, the lost page and the
// 80 ms opusfile drops after a gap; the end is no longer trimmed to the
// last position, which now lies a day on. Nothing there can be reached,
// and the player hears the start.
constexpr int64_t kHoledAudioUntrimmed = 201 * 960 - 312 - 4800 - 80 * 48;

const MovedEndCase kMovedEnds[] = {
    {"by_20_s", int64_t{20} * 48000, int64_t{24} * 48000, 14000, int64_t{10} * 48000},
    {"by_a_day", int64_t{86400} * 48000, kHoledAudioUntrimmed, 0, kHoledAudioUntrimmed},
};

// By 20 s the file can vouch for (it has more than 10,000 bytes, 2 ms each),
// and the stream is filled up to the length; by a day it cannot, so no
// silence is added anywhere and the stream is the audio the file holds. A
// position damaged into a huge number must not make a player sit through a
// day of silence. Then a seek to 14 s, past the audio and within the length.
TEST(Damage, SilenceOnlyWhereTheGranulePositionsCanVouchForIt) {
    const Bytes holed = ReadBytes(Fixture("holed.opus"));
    const std::vector<OggPage> pages = ParseOggPages(holed);
    ASSERT_GE(pages.size(), 4u);
    for (const MovedEndCase &c : kMovedEnds) {
        SCOPED_TRACE(c.name);
        Bytes moved = holed;
        SetOggGranule(moved, pages.back(), pages.back().granule + c.later);
        const EditedFile edited(std::string("moved_end_") + c.name, moved);
        ASSERT_TRUE(edited.written());
        SoundFormat f{};
        const Handle h = OpenHandle(edited.path(), &f);
        ASSERT_TRUE(h);
        EXPECT_EQ(f.length_ms, static_cast<uint32_t>((4 * 48000 + c.later) / 48));
        EXPECT_EQ(FramesToTheEnd(h.get(), c.played), c.played);
        ASSERT_LT(14000u, f.length_ms);
        EXPECT_EQ(Module().seek(h.get(), 14000), c.seek_answer);
        EXPECT_EQ(FramesToTheEnd(h.get(), c.after_seek), c.after_seek) << "after the seek";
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
    const HostBuffer buffer(46080);
    EXPECT_EQ(Contract().Decode(Module(), h.get(), buffer.data(), buffer.size()), 0u);
}

// Granule positions from the middle on damaged into nearly the largest
// there is. Their total cannot be believed, so straight play is the audio
// alone; and the length the host is told is the low bits of a count near
// 2^63, a time past where straight play met the end of the stream, where
// nothing can be reached: the seek answers 0, and the player hears the
// whole audio again from the start, with no silence. Neither play may
// overflow the position the host has been given (the sanitized suite sees
// that).
TEST(Damage, PositionsNearTheLargestPlayTheAudioAndASeekToTheirLengthRewinds) {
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
    ASSERT_GT(audio, 0);
    EXPECT_EQ(FramesToTheEnd(h.get(), audio), audio);
    ASSERT_GT(f.length_ms, audio / 48);
    EXPECT_EQ(Module().seek(h.get(), f.length_ms), 0u);
    EXPECT_EQ(FramesToTheEnd(h.get(), audio), audio) << "after the seek";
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
    const HostBuffer buffer(4096);
    const auto decode = [&] { return Contract().Decode(Module(), h.get(), buffer.data(), buffer.size()); };
    ASSERT_EQ(decode(), 4096u);
    std::error_code error;
    std::filesystem::resize_file(edited.path(), whole.size() / 3, error);
    if (error) GTEST_SKIP() << "this system does not shrink a file that is open: " << error.message();
    size_t played = 4096;
    for (int call = 0; call < 1000; ++call) {
        const uint32_t got = decode();
        ASSERT_FALSE(HasFailure()) << "after " << played << " bytes";
        if (got == 0) break;
        played += got;
    }
    EXPECT_LT(played, size_t{144000} * 4) << "played the whole file";
    EXPECT_EQ(decode(), 0u) << "the end did not stay the end";
}

}  // namespace
