// Faults of opusfile 0.12 that the libraries the plug-in ships with are
// patched for (deps/patches/opusfile), each on an input made to reach it,
// and one that they leave as Debian's build has it, since mending it changes
// the samples decoded after a seek.
// Built on Debian's own opusfile, the reference build, the tests that can
// show a fault expect to see it there instead: that keeps each input honest
// about reaching its fault. The leak shows in the heap tests
// (test_allocations.cpp), the overflow and the negative shift under UBSan
// (ci/faults.sh; the shift only under clang's). ci/patches.sh runs each
// test on the libraries without its one patch, where it must fail.

#include "CountingFile.h"
#include "Harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

constexpr bool kOpusfilePatched = KMP_OPUSFILE_PATCHED != 0;

int64_t FileSize(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return -1;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    return size;
}

// Two equal granule positions within a second of the 64-bit maximum made
// the prediction of where a link starts divide by zero: the player died of
// it on opening the file or merely reading its tags.
TEST(OpusfileFaults, GranulePositionsNearTheMaximumDoNotDivideByZero) {
    const std::string file = Fixture("fault_granule_max.opus");
    RecordingSink sink;
    if (!kOpusfilePatched) {
        EXPECT_DEATH(OpenHandle(file), "") << "the input no longer reaches the fault";
        EXPECT_DEATH(Plugin().tag_info()(file.c_str(), &sink), "");
        return;
    }
    SoundFormat format{};
    const Handle h = OpenHandle(file, &format);
    ASSERT_TRUE(h);
    EXPECT_EQ(format.sample_rate, 48000u);
    EXPECT_FALSE(DecodeAll(h.get(), 46080).empty());
    EXPECT_EQ(Module().seek(h.get(), 1000), 1000u);
    EXPECT_EQ(Plugin().tag_info()(file.c_str(), &sink), 1);
}

// A chained file cut off right after its second link's headers fails to
// open, and the failed open leaves nothing behind: without the mending
// patch, opusfile lost the tags it had parsed for that link, which a run
// under LeakSanitizer reports at exit in opusfile's own code (the heap tests
// count it too: LibraryFaultLeftovers).
TEST(OpusfileFaults, AFailedOpenOfACutChainFreesTheTagsItParsed) {
    const RefStream ref = OpenReference(Fixture("fault_chain_cut.opus"));
    EXPECT_FALSE(ref) << "the input no longer fails to open after the second link's headers";
}

// Link durations that add up to one sample below the maximum: opusfile added
// the last link's granule span before taking its pre-skip off, past the
// 64-bit range on the way (UBSan reports it in an unpatched build).
TEST(OpusfileFaults, TotalJustBelowTheMaximumIsExact) {
    constexpr int64_t kTotal = std::numeric_limits<int64_t>::max() - 1;
    const std::string file = Fixture("fault_total_max.opus");
    const RefStream ref = OpenReference(file);
    ASSERT_TRUE(ref);
    EXPECT_EQ(op_pcm_total(ref.get(), -1), kTotal);
    SoundFormat format{};
    const Handle h = OpenHandle(file, &format);
    ASSERT_TRUE(h);
    EXPECT_EQ(format.length_ms, static_cast<uint32_t>(kTotal / 48));
}

// A seek to exactly half, rounded down, of a link's odd granule span (after
// the 80 ms opusfile steps back): rescaling that to a byte offset to start
// its search from shifted a negative value, undefined behaviour that clang's
// UBSan reports in an unpatched build (ci/faults.sh). The seek must
// land exactly, through opusfile and through the plug-in, and play the rest.
TEST(OpusfileFaults, SeekHalfwayIntoAnOddSpanIsExact) {
    constexpr int64_t kStepBack = 80 * 48;
    const std::string file = Fixture("fault_odd_span.opus");
    const RefStream ref = OpenReference(file);
    ASSERT_TRUE(ref);
    ASSERT_EQ(op_link_count(ref.get()), 2);
    const int64_t pre_skip = op_head(ref.get(), 1)->pre_skip;
    const int64_t span = op_pcm_total(ref.get(), 1) + pre_skip;
    ASSERT_EQ(span % 2, 1) << "the input no longer reaches the fault";
    const int64_t target = op_pcm_total(ref.get(), 0) + (span - 1) / 2 + kStepBack - pre_skip;
    ASSERT_EQ(target, 2500 * 48) << "the input no longer reaches the fault through the plug-in";
    ASSERT_EQ(op_pcm_seek(ref.get(), target), 0);
    EXPECT_EQ(op_pcm_tell(ref.get()), target);

    SoundFormat format{};
    const Handle h = OpenHandle(file, &format);
    ASSERT_TRUE(h);
    EXPECT_EQ(Module().seek(h.get(), 2500), 2500u);
    EXPECT_EQ(DecodeAll(h.get(), 46080).size(), static_cast<size_t>(op_pcm_total(ref.get(), -1) - target) * 4);
}

// A seek into a page whose one packet is trimmed to fewer samples than it
// holds: where the page starts could not be computed, and opusfile went on
// with an uninitialised value (valgrind sees it in an unoptimised build;
// ci/valgrind.sh seeks there too). The seek must land exactly and play
// on from there: the page's last 8 samples, then the appended page's 5760,
// then silence up to the length, since that page's granule position puts
// its end 4240 samples further on than its packet reaches.
TEST(OpusfileFaults, SeekIntoATrimmedSinglePacketPageLandsExactly) {
    const std::string file = Fixture("fault_one_packet.opus");
    SoundFormat format{};
    const Handle h = OpenHandle(file, &format);
    ASSERT_TRUE(h);
    ASSERT_EQ(format.length_ms, 15000u / 48);
    EXPECT_EQ(Module().seek(h.get(), 104), 104u);
    const Bytes rest = DecodeAll(h.get(), 46080);
    constexpr size_t kAudio = size_t{5000 - 104 * 48 + 5760} * 4;
    ASSERT_EQ(rest.size(), size_t{15000 - 104 * 48} * 4);
    EXPECT_FALSE(std::all_of(rest.begin(), rest.begin() + kAudio, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(rest.begin() + kAudio, rest.end(), [](uint8_t b) { return b == 0; }));
}

// A copy of the second link's first pages inside the first: playing through
// it switches to the second link while the read position is still in the
// first. A seek into the second link then takes that position as a bound of
// its search and reads through the first link's rest. Our build leaves this
// as Debian's has it: where the search starts decides where decoding starts
// after the seek, and a search kept inside the link decoded other samples
// than Debian's build, and failed seeks that it made, on damaged files that
// the differential fuzz target found. The seek itself lands exactly.
TEST(OpusfileFaults, SeekAfterAStrayPageSearchesAsDebiansBuildDoes) {
    CountingFile f(Fixture("fault_stray_serial.opus"));
    OggOpusFile *stream = f.stream();
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(op_link_count(stream), 2);
    const int64_t second_link_offset = op_raw_total(stream, 0);
    const int64_t second_link_start = op_pcm_total(stream, 0);
    std::vector<opus_int16> pcm(11520 * 2);
    while (op_current_link(stream) == 0) {
        const int got = op_read_stereo(stream, pcm.data(), static_cast<int>(pcm.size()));
        ASSERT_NE(got, 0) << "played to the end without meeting the copied pages";
    }
    ASSERT_LT(op_raw_tell(stream), second_link_offset) << "the copy was not where reading stopped";
    f.TakeCount();

    const int64_t target = second_link_start + 140000;  // past the copied page's time
    ASSERT_EQ(op_pcm_seek(stream, target), 0);
    EXPECT_EQ(op_pcm_tell(stream), target);
    EXPECT_LT(f.TakeCount().lowest_offset, second_link_offset)
        << "the seek no longer searches from where Debian's build does (or the input no longer reaches it)";
}

// The same switch, then a seek a sixth of a second ahead, among the packets
// the copy gave (past what is decoded already): opusfile finds the target
// in what it has buffered and decodes from there without reading, in
// Debian's build as in ours. A mend of the search above must not send this
// seek through one, after which the next read returns other samples.
TEST(OpusfileFaults, SeekAmongBufferedPacketsAfterAStrayPageReadsNothing) {
    CountingFile f(Fixture("fault_stray_serial.opus"));
    OggOpusFile *stream = f.stream();
    ASSERT_NE(stream, nullptr);
    std::vector<opus_int16> pcm(11520 * 2);
    while (op_current_link(stream) == 0) {
        const int got = op_read_stereo(stream, pcm.data(), static_cast<int>(pcm.size()));
        ASSERT_NE(got, 0) << "played to the end without meeting the copied pages";
    }
    ASSERT_LT(op_raw_tell(stream), op_raw_total(stream, 0)) << "the copy was not where reading stopped";
    const int64_t target = op_pcm_tell(stream) + 8000;
    f.TakeCount();

    ASSERT_EQ(op_pcm_seek(stream, target), 0);
    EXPECT_EQ(op_pcm_tell(stream), target);
    EXPECT_EQ(f.TakeCount().bytes, 0) << "the seek searched the file for packets it had buffered";
}

// Four megabytes without a page between two links: opening has to look
// through them once; opusfile 0.12 scanned them again at every step of its
// search for where the second link starts.
TEST(OpusfileFaults, JunkBetweenLinksIsScannedOnce) {
    const std::string file = Fixture("fault_junk.opus");
    CountingFile f(file);
    ASSERT_NE(f.stream(), nullptr);
    EXPECT_EQ(op_link_count(f.stream()), 2);
    const int64_t read = f.TakeCount().bytes;
    const int64_t size = FileSize(file);
    if (kOpusfilePatched) {
        EXPECT_LT(read, size + size / 2) << read << " bytes read to open " << size;
    } else {
        EXPECT_GT(read, 3 * size) << "the input no longer reaches the fault";
    }
}

}  // namespace
