// The differential fuzz target's judgement: that two transcripts of one
// input differ exactly where the calls' answers do, named so that a person
// can find the place, and which deaths of Debian's side are faults our
// patches mend.

#include "KnownFaults.h"
#include "Transcript.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace {

using Data = std::vector<uint8_t>;

// What one side answered, in the order PlayAsHost asks: the open, decode
// calls, a seek and two more calls, the tag query. stop_after ends the
// transcript after that many events, as a process that died would.
struct Script {
    // When false, Write hands the writer a null format and leaves out the decode calls and the
    // seek, but still writes the tag query.
    bool opened = true;
    SoundFormat format = {48000, 2, 16, 1000, 1, 46080, 0, 0};
    std::string problem;  // a broken promise right after the open
    // Two full calls, a short one and an empty one for the end of the stream. They start 0, 4096,
    // 8192 and 9216 bytes after the open, the offsets the expected messages quote.
    std::vector<Data> decoded = {Pcm(4096, 1), Pcm(4096, 2), Pcm(1024, 3), {}};
    uint32_t seek_to = 1000, reached = 1000;
    // Offsets count from the seek again here: byte 7 of the second call is 4096 + 7 = 4103 after
    // the seek.
    std::vector<Data> after_seek = {Pcm(4096, 4), Pcm(4096, 5)};
    int32_t tag_result = 1;
    HostContract::Tags tags = {{"title", "Twelve"}, {"artist", "Someone"}};
    // The largest size_t stands for no stop at all.
    size_t stop_after = std::numeric_limits<size_t>::max();

    // Byte i is i * 31 + seed modulo 256, so seed 1 gives 1, 32, 63 and so on. Buffers with
    // different seeds differ at each position, so PCM taken from the wrong call cannot pass for
    // the right one.
    static Data Pcm(size_t n, uint8_t seed) {
        Data b(n);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + seed);
        return b;
    }
};

// A sink that takes whole events up to a count, as the shared memory holds
// what a process committed before it died.
class StoppingSink final : public TranscriptSink {
public:
    explicit StoppingSink(size_t events) : events_(events) {}
    // Holds the bytes back until Commit, so an event appended in several pieces is kept whole or
    // not at all.
    void Append(const uint8_t *data, size_t size) override { pending_.insert(pending_.end(), data, data + size); }
    void Commit() override {
        // The comma keeps the countdown inside the if: once events_ is 0 it stays there and does
        // not wrap round. Later events are dropped, yet pending_ is still cleared below, or they
        // would pile up.
        if (events_ > 0) bytes.insert(bytes.end(), pending_.begin(), pending_.end()), --events_;
        pending_.clear();
    }
    Data bytes;

private:
    // How many more commits will be kept.
    size_t events_;
    Data pending_;
};

// Plays a script through the real TranscriptWriter and returns the bytes its sink kept. The order
// of the calls is the order of the events, so stop_after = 3 keeps the open and the first two
// decode calls when there is no problem event.
Data Write(const Script &s) {
    StoppingSink sink(s.stop_after);
    TranscriptWriter w(sink);
    w.Opened(s.opened ? &s.format : nullptr);
    if (!s.problem.empty()) w.Problem(s.problem);
    if (s.opened) {
        // The size asked for is 4096 even where the script answers with less, which is why a call
        // that wrote 1024 bytes is still named "into 4096 bytes".
        for (const Data &b : s.decoded) w.Decoded(4096, b.data(), static_cast<uint32_t>(b.size()));
        w.Sought(s.seek_to, s.reached);
        for (const Data &b : s.after_seek) w.Decoded(4096, b.data(), static_cast<uint32_t>(b.size()));
    }
    // Outside the if above: the tag query takes a file name and no handle, so a refused open does
    // not rule it out.
    w.Tagged(s.tag_result, s.tags);
    return sink.bytes;
}

// One edit to the default script and the message it must lead to. Only their side is edited, so a
// case shows the effect of its own change and nothing else.
struct DifferenceCase {
    const char *name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*edit)(Script &theirs);
    // False when their process died: a transcript that merely ends early is then no difference,
    // while one that differs before its end still is. With stop_after = 3, true gives a message
    // and false gives none.
    bool theirs_complete;
    const char *expected;  // a part of the message; empty: no difference
};

// Messages count calls from 1 and bytes from 0. In PcmByte, byte 5 of call 2 follows the 4096
// bytes of call 1, hence byte 4101. EndOfStreamLate slips 4 bytes in before the empty call, so
// call 4 at 4096 + 4096 + 1024 = 9216 answers 4 where ours answers 0.
const DifferenceCase kDifferenceCases[] = {
    {"Same", [](Script &) {}, true, ""},
    {"PcmByte", [](Script &s) { s.decoded[1][5] ^= 1; }, true,
     "decode call 2 (into 4096 bytes, 4096 bytes after the open): the PCM differs from its byte 5 on, byte 4101 "
     "after the open"},
    {"PcmLastByteOfAShortCall", [](Script &s) { s.decoded[2][1023] ^= 0x80; }, true, "from its byte 1023 on"},
    {"DataWritten", [](Script &s) { s.decoded[2].resize(1020); }, true,
     "decode call 3 (into 4096 bytes, 8192 bytes after the open): ours wrote 1024 bytes, Debian's 1020"},
    {"EndOfStreamLate", [](Script &s) { s.decoded.insert(s.decoded.end() - 1, Script::Pcm(4, 9)); }, true,
     "decode call 4 (into 4096 bytes, 9216 bytes after the open): ours wrote 0 bytes, Debian's 4"},
    {"PcmAfterTheSeek", [](Script &s) { s.after_seek[1][7] ^= 1; }, true,
     "byte 4103 after the seek to 1000 ms"},
    {"SeekReached", [](Script &s) { s.reached = 980; }, true,
     "the seek to 1000 ms: ours reached 1000 ms, Debian's 980 ms"},
    {"Length", [](Script &s) { s.format.length_ms = 999; }, true, "the open: length_ms 1000 (ours) and 999 (Debian's)"},
    {"Seekability", [](Script &s) { s.format.seekable = 0; }, true, "the open: seekable 1 (ours) and 0 (Debian's)"},
    {"Refusal", [](Script &s) { s.opened = false; }, true,
     "the open: ours had the open succeeding, Debian's the open refused"},
    {"TagValue", [](Script &s) { s.tags[1].second = "Someone else"; }, true,
     "had the tag query, which returned 1 with 2 tags: title=\"Twelve\", artist=\"Someone else\""},
    {"TagMissing", [](Script &s) { s.tags.pop_back(); }, true, "returned 1 with 1 tags: title=\"Twelve\""},
    {"TagQueryResult", [](Script &s) { s.tag_result = 0, s.tags.clear(); }, true, "returned 0 with 0 tags"},
    {"BrokenPromise", [](Script &s) { s.problem = "open: wrong block or reserved fields"; }, true,
     "Debian's had the broken promise \"open: wrong block or reserved fields\""},
    {"TheyEndedEarly", [](Script &s) { s.stop_after = 3; }, true, "ours went on with a decode call into 4096 bytes"},
    {"TheyWentOn", [](Script &s) { s.after_seek.push_back(Script::Pcm(4096, 6)); }, true,
     "ours had the tag query, which returned 1 with 2 tags: title=\"Twelve\", artist=\"Someone\" where Debian's "
     "had a decode call into 4096 bytes writing 4096"},
    {"TheyDiedPartWay", [](Script &s) { s.stop_after = 3; }, false, ""},
    {"TheyDiedAtTheOpen", [](Script &s) { s.stop_after = 0; }, false, ""},
    {"TheyDiedAfterADifference", [](Script &s) { s.decoded[0][0] ^= 1, s.stop_after = 2; }, false,
     "decode call 1 (into 4096 bytes, 0 bytes after the open): the PCM differs from its byte 0 on"},
};

class TranscriptDifference : public testing::TestWithParam<DifferenceCase> {};

TEST_P(TranscriptDifference, IsFoundAndNamed) {
    const Script ours;
    Script theirs;
    GetParam().edit(theirs);
    const Data a = Write(ours), b = Write(theirs);
    const std::string found =
        FirstDifference(a.data(), a.size(), "ours", b.data(), b.size(), "Debian's", GetParam().theirs_complete);
    // The empty case needs a comparison of its own: find("") succeeds in any string, so the search
    // below would accept every message.
    if (*GetParam().expected == '\0') {
        EXPECT_EQ(found, "");
    } else {
        EXPECT_NE(found.find(GetParam().expected), std::string::npos) << found;
    }
}

// The case names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, TranscriptDifference, testing::ValuesIn(kDifferenceCases),
                         [](const auto &p) { return std::string(p.param.name); });

// Past the PCM a transcript keeps, a call's PCM is compared by its hash.
TEST(TranscriptDifferenceBeyondStoredPcm, IsStillFound) {
    // Fills the stored PCM exactly, which leaves no room for the second call's bytes.
    const Data head(TranscriptWriter::kStoredPcm, 0x11);
    const auto write = [&](uint8_t last) {
        VectorSink sink;
        TranscriptWriter w(sink);
        w.Opened(nullptr);
        w.Decoded(static_cast<uint32_t>(head.size()), head.data(), static_cast<uint32_t>(head.size()));
        const Data tail(4096, last);
        w.Decoded(4096, tail.data(), 4096);
        return sink.bytes;
    };
    // a and b are the same input written twice; c differs from them in the second call alone.
    const Data a = write(1), b = write(1), c = write(2);
    // With both calls stored, the PCM alone would take head.size() + 4096 bytes, before any event
    // header.
    EXPECT_LT(a.size(), head.size() + 4096) << "the second call's PCM was kept";
    EXPECT_EQ(FirstDifference(a.data(), a.size(), "ours", b.data(), b.size(), "Debian's", true), "");
    EXPECT_NE(FirstDifference(a.data(), a.size(), "ours", c.data(), c.size(), "Debian's", true).find("only its hash"),
              std::string::npos);
}

// An input whose transcript would pass its cap fails at the cap, naming it,
// instead of being compared only up to there: three calls of 1,000 bytes
// fill a cap made for exactly them, and a fourth passes it.
TEST(TranscriptCapDeathTest, AbortsTheInputNamingTheCap) {
    // The open below is a bare header of 13 bytes and each decode call takes 13 + 1000, so the cap
    // is 13 + 3 * 1013 = 3052. If the event header changes size, this constant and the numbers in
    // the expected text change with it.
    constexpr size_t kEventHeader = 13, kCall = 1000;
    const Data pcm(kCall, 7);
    const auto play = [&](int calls) {
        VectorSink sink;
        TranscriptWriter w(sink, kEventHeader + 3 * (kEventHeader + kCall));
        w.Opened(nullptr);
        for (int i = 0; i < calls; ++i) w.Decoded(4096, pcm.data(), kCall);
        return sink.bytes;
    };
    const Data full = play(3);
    // The cap is inclusive: a transcript of exactly that size is written in full, and the next
    // line shows that it still compares.
    EXPECT_EQ(full.size(), kEventHeader + 3 * (kEventHeader + kCall));
    EXPECT_EQ(FirstDifference(full.data(), full.size(), "ours", full.data(), full.size(), "Debian's", true), "");
    // EXPECT_DEATH runs the statement in a child process and matches the text against its stderr
    // as a regular expression, hence the escaped parentheses. In the second check the tag's value
    // alone is 1 MiB, so the event's other bytes push it past the cap.
    EXPECT_DEATH(play(4), "the transcript reached its cap of 3052 bytes \\(3052 bytes written, 1013 more for a "
                          "decode call into 4096 bytes writing 1000\\)");
    // A cap of whole mebibytes, as the real one is, named in them.
    EXPECT_DEATH(
        {
            VectorSink sink;
            TranscriptWriter w(sink, size_t{1} << 20);
            w.Tagged(1, {{"title", std::string(size_t{1} << 20, 'x')}});
        },
        "cap of 1 MiB");
}

struct DeathCase {
    const char *name;
    const char *output;
    const char *patch;  // null: not a known fault
};

// As the sanitizers print them (paths shortened).
const DeathCase kDeathCases[] = {
    {"DivisionInThePrediction",
     "src/opusfile.c:1090:16: runtime error: division by zero\n"
     "    #0 0x7fbc45786aaf in op_predict_link_start src/opusfile.c:1090:16\n"
     "    #1 0x7fbc45786aaf in op_bisect_forward_serialno src/opusfile.c:1239:14\n",
     "0001-granule-near-maximum"},
    {"OverflowInTheTotal",
     "src/opusfile.c:1758:19: runtime error: signed integer overflow: 9223372036854727806 + 48312 cannot be "
     "represented in type 'long'\n"
     "    #0 0x7f0d1d5898d3 in op_pcm_total src/opusfile.c:1758:19\n"
     "    #1 0x7f0d1d573700 in COpusDecoder::OpenFile(char const*, SoundFormat*) decoder/OpusDecoder.cpp:49:31\n",
     "0004-total-overflow"},
    {"ShiftInTheRescale",
     "src/opusfile.c:2203:13: runtime error: left shift of negative value -1\n"
     "    #0 0x7f0d1d5811c2 in op_rescale64 src/opusfile.c:2203:13\n",
     "0007-rescale-odd-range"},
    {"KnownKindElsewhere",
     "src/opusfile.c:900:3: runtime error: division by zero\n    #0 0x7f0d1d5811c2 in op_get_next_page src/opusfile.c:900:3\n",
     nullptr},
    {"OtherKindInAKnownPlace",
     "src/opusfile.c:1091:3: runtime error: load of misaligned address 0x0001\n"
     "    #0 0x7f0d1d5811c2 in op_predict_link_start src/opusfile.c:1091:3\n",
     nullptr},
    {"AnAddressSanitizerReport",
     "==1==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x602000000011 at pc 0x1 bp 0x2 sp 0x3\n"
     "READ of size 4 at 0x602000000011 thread T0\n"
     "    #0 0x7f0d1d5811c2 in op_rescale64 src/opusfile.c:2203:13\n",
     nullptr},
    {"NoReportAtAll", "died (Killed)\n", nullptr},
    {"TheFirstReportCounts",
     "a.c:1:1: runtime error: signed integer overflow: 1 + 2\n    #0 0x1 in op_granpos_add a.c:1:1\n"
     "b.c:2:2: runtime error: division by zero\n    #0 0x2 in op_predict_link_start b.c:2:2\n",
     nullptr},
};

class DeathOfDebiansSide : public testing::TestWithParam<DeathCase> {};

// A fault is known only if both its kind and the function in frame 0 match. In
// TheFirstReportCounts the second report would match by itself, but the first, an overflow in
// op_granpos_add, decides.
TEST_P(DeathOfDebiansSide, IsKnownOnlyAsListed) {
    const KnownFault *fault = KnownFaultOf(FirstSanitizerReport(GetParam().output));
    if (GetParam().patch == nullptr) {
        // The streamed part is evaluated only when the check fails, that is, when fault is not
        // null, so a pass does not dereference a null pointer.
        EXPECT_EQ(fault, nullptr) << fault->patch;
    } else {
        // ASSERT leaves the test on failure, which keeps the next line from reading through null.
        ASSERT_NE(fault, nullptr);
        EXPECT_STREQ(fault->patch, GetParam().patch);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DeathOfDebiansSide, testing::ValuesIn(kDeathCases),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(DeathTally, SumsEachKnownFault) {
    DeathTally tally;
    // The indices rely on the table's order: entry 0 is the division and entry 1 the overflow in
    // the total.
    const KnownFault *division = KnownFaultOf(FirstSanitizerReport(kDeathCases[0].output));
    const KnownFault *total = KnownFaultOf(FirstSanitizerReport(kDeathCases[1].output));
    // The null is an input without a known fault: it raises the inputs to 4 but not the deaths,
    // which stay at 3. It needs the cast because a braced list must deduce a single element type.
    // The division comes twice, apart, to show that its counts are merged.
    for (const KnownFault *f : {division, static_cast<const KnownFault *>(nullptr), total, division}) tally.Count(f);
    EXPECT_EQ(tally.Line(),
              "kmp differential: 4 inputs, Debian's side died of a known fault on 3; "
              "2 x division by zero in op_predict_link_start (0001-granule-near-maximum); "
              "1 x signed integer overflow in op_pcm_total (0004-total-overflow)");
}

}  // namespace
