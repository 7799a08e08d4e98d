// The plug-in's heap use as seen from the host's process, where every heap
// call is counted, the plug-in's and opusfile's alike: decoding adds no
// allocation to what opusfile itself makes, steady decoding makes none at
// all, and nothing stays allocated once an open has failed, a handle is
// closed or a tag query has returned.

#include "AllocCount.h"
#include "Harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kBlock = 46080;

struct CallCounts {
    uint64_t allocations = 0;
    uint64_t releases = 0;
    bool operator==(const CallCounts &) const = default;
};

CallCounts Since(const HeapCounts &before) {
    const HeapCounts now = CurrentHeapCounts();
    return {now.allocations - before.allocations, now.releases - before.releases};
}

std::ostream &operator<<(std::ostream &os, const CallCounts &c) {
    return os << c.allocations << " allocations, " << c.releases << " releases";
}

// The heap calls of each Decode call, decoding the whole file in blocks of
// the host's size; the last entry is the call that returned 0.
std::vector<CallCounts> PluginCalls(const std::string &path) {
    std::vector<CallCounts> calls;
    const Handle h = OpenHandle(path);
    if (!h) return calls;
    Bytes buffer(kBlock);
    for (;;) {
        const HeapCounts before = CurrentHeapCounts();
        const uint32_t got = Module().decode(h.get(), buffer.data(), kBlock);
        calls.push_back(Since(before));
        if (got == 0) break;
    }
    return calls;
}

// The same for opusfile alone, read as the reference reads it to fill a host
// buffer of that size (a whole packet at a time, into buffers that exist
// before counting starts).
std::vector<CallCounts> ReferenceCalls(const std::string &path) {
    std::vector<CallCounts> calls;
    ReferencePlayer player(path);
    if (!player) return calls;
    std::vector<opus_int16> pcm(kBlock / 2);
    for (;;) {
        const HeapCounts before = CurrentHeapCounts();
        const uint32_t filled = player.Fill(pcm.data(), kBlock / 2);
        calls.push_back(Since(before));
        if (filled == 0) break;
    }
    return calls;
}

// Whatever the process sets up once and keeps (the plug-in's loading, the C
// library's first file access) is done before anything is counted, so that
// only what an operation leaves behind remains.
void SettleOneTimeAllocations() {
    static const bool settled = [] {
        Module();
        PluginCalls(Fixture("stereo.opus"));
        ReferenceCalls(Fixture("stereo.opus"));
        return true;
    }();
    (void)settled;
}

class Allocations : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SettleOneTimeAllocations(); }
};

// Without this, every other test here would pass by counting nothing.
TEST_F(Allocations, CountsThePluginsOwnAndOpusfilesAllocations) {
    ASSERT_TRUE(HeapCountingAvailable());
    const std::string file = Fixture("stereo.opus");

    HeapCounts before = CurrentHeapCounts();
    int error = 0;
    OggOpusFile *direct = op_open_file(file.c_str(), &error);
    const CallCounts library_open = Since(before);
    const int64_t library_kept = CurrentHeapCounts().live_blocks - before.live_blocks;
    ASSERT_NE(direct, nullptr);
    op_free(direct);
    EXPECT_GT(library_open.allocations, 0u) << "opusfile's allocations are not seen";

    before = CurrentHeapCounts();
    SoundFormat f{};
    const DecoderHandle h = Module().open(file.c_str(), &f);
    const CallCounts plugin_open = Since(before);
    const int64_t plugin_kept = CurrentHeapCounts().live_blocks - before.live_blocks;
    ASSERT_NE(h, nullptr);
    Module().close(h);
    // The converted name is allocated inside the loaded module and released
    // again; what stays is opusfile's stream, the decoder instance and its
    // buffer for one packet.
    EXPECT_GT(plugin_open.allocations, library_open.allocations) << "the plug-in's own allocations are not seen";
    EXPECT_EQ(plugin_kept, library_kept + 2);
}

// Call for call, decoding through the plug-in makes exactly the heap calls
// that opusfile makes for the same reads (its decoding buffer on the first,
// a new link's decoder, a page larger than any before) and none of its own:
// its buffer for the end of a call was made at the open.
class DecodeAllocations : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() { SettleOneTimeAllocations(); }
};

TEST_P(DecodeAllocations, AreExactlyOpusfilesOwn) {
    const std::string file = Fixture(GetParam());
    const std::vector<CallCounts> reference = ReferenceCalls(file);
    ASSERT_GT(reference.size(), 1u);
    EXPECT_EQ(PluginCalls(file), reference);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DecodeAllocations, ::testing::ValuesIn(PlayableFixtures()),
                         [](const auto &p) { return CaseName(p.param); });
// Damage given back as silence, and the end of a call through the handle's
// own buffer, cost no heap call either.
INSTANTIATE_TEST_SUITE_P(LoudAndDamaged, DecodeAllocations,
                         ::testing::Values("loud.opus", "chained_loud.opus", "rejected_run.opus", "damaged_end.opus",
                                           "only_damage.opus"),
                         [](const auto &p) { return CaseName(p.param); });

TEST_F(Allocations, SteadyDecodingOfAStereoFileMakesNone) {
    const std::vector<CallCounts> calls = PluginCalls(Fixture("stereo.opus"));
    // 3 s of audio: a warm-up call, then a dozen more up to the end.
    ASSERT_GE(calls.size(), 12u);
    for (size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i], CallCounts{}) << "call " << i;
}

struct Leftover {
    int64_t blocks = 0;
    int64_t bytes = 0;
    bool operator==(const Leftover &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Leftover &l) {
    return os << l.blocks << " blocks, " << l.bytes << " bytes";
}

template <typename Operation>
Leftover LeftBehindBy(Operation &&operation) {
    const HeapCounts before = CurrentHeapCounts();
    operation();
    const HeapCounts after = CurrentHeapCounts();
    return {after.live_blocks - before.live_blocks, after.live_bytes - before.live_bytes};
}

// A tag sink that keeps nothing.
class IgnoringSink final : public TagSink {
public:
    void KMP_API reserved_slot0(const char *, const char *) override {}
    void KMP_API reserved_slot1(const char *, const char *) override {}
    void KMP_API put_tag(const char *, const char *) override {}
};

// No memory at each of the open's allocations in turn, the plug-in's own
// (its instance, its buffer for one packet, the converted name) and
// opusfile's: the open fails, the host's format untouched, and nothing is
// left behind.
TEST_F(Allocations, OpenWithoutMemoryFailsCleanlyAtEveryAllocation) {
    const std::string file = Fixture("stereo.opus");
    const HeapCounts before = CurrentHeapCounts();
    SoundFormat f{};
    const DecoderHandle opened = Module().open(file.c_str(), &f);
    const uint64_t needed = CurrentHeapCounts().allocations - before.allocations;
    ASSERT_NE(opened, nullptr);
    Module().close(opened);
    ASSERT_GE(needed, 4u);
    for (uint64_t granted = 0; granted < needed; ++granted) {
        SoundFormat format;
        std::memset(&format, 0xAB, sizeof format);
        DecoderHandle h = nullptr;
        const Leftover left = LeftBehindBy([&] {
            RefuseAllocationsAfter(granted);
            h = Module().open(file.c_str(), &format);
            AllowAllocations();
            Module().close(h);
        });
        EXPECT_EQ(h, nullptr) << "opened with " << granted << " of the " << needed << " allocations";
        EXPECT_EQ(format.sample_rate, 0xABABABABu) << granted;
        EXPECT_EQ(left, Leftover{}) << granted;
    }
}

// No memory for opusfile's decoding buffer, which it makes at the first
// read: that call ends with nothing, and the packet it was reading is lost.
// The next call plays on, and the stream keeps its length, the lost packet
// given back as silence.
TEST_F(Allocations, DecodingWithoutMemoryEndsTheCallAndPlaysOnAfter) {
    const std::string file = Fixture("stereo.opus");
    const Handle h = OpenHandle(file);
    ASSERT_TRUE(h);
    Bytes buffer(kBlock);
    RefuseAllocationsAfter(0);
    const uint32_t got = Module().decode(h.get(), buffer.data(), kBlock);
    AllowAllocations();
    EXPECT_EQ(got, 0u);
    const Bytes pcm = DecodeAll(h.get(), kBlock);
    ASSERT_EQ(pcm.size(), size_t{144000} * 4);
    // The first packet, 20 ms, is silence; the rest is opusfile's audio.
    EXPECT_TRUE(std::all_of(pcm.begin(), pcm.begin() + 960 * 4, [](uint8_t b) { return b == 0; }));
    EXPECT_FALSE(std::all_of(pcm.begin() + 960 * 4, pcm.begin() + 2 * 960 * 4, [](uint8_t b) { return b == 0; }));
}

// A chained file cut off after its second link's headers cannot be opened,
// and opusfile 0.12 lost the tags it had parsed for that link on the way;
// the patched build loses nothing. (On Debian's own build this shows the
// leak, so that the input is known to reach it.)
TEST(LibraryFaultLeftovers, FailedOpenOfACutChainLeavesNothing) {
    SettleOneTimeAllocations();
    const std::string file = Fixture("fault_chain_cut.opus");
    const Leftover open = LeftBehindBy([&] {
        SoundFormat f{};
        EXPECT_EQ(Module().open(file.c_str(), &f), nullptr);
    });
    const Leftover tags = LeftBehindBy([&] {
        IgnoringSink sink;
        EXPECT_EQ(Plugin().tag_info()(file.c_str(), &sink), 0);
    });
    if (KMP_OPUSFILE_PATCHED != 0) {
        EXPECT_EQ(open, Leftover{});
        EXPECT_EQ(tags, Leftover{});
    } else {
        EXPECT_GT(open.bytes, 0) << "the input no longer reaches the leak";
        EXPECT_GT(tags.bytes, 0);
    }
}

// Every kind of file that plays, through everything a handle can do; and
// the files that are not Ogg Opus, a name that does not exist, a directory,
// whose open and tag query fail.
struct LeftoverCase {
    std::string file;
    bool plays;
};

void PrintTo(const LeftoverCase &c, std::ostream *os) { *os << c.file; }

std::vector<LeftoverCase> LeftoverCases() {
    std::vector<LeftoverCase> cases;
    for (const std::string &file : PlayableFixtures()) cases.push_back({file, true});
    for (const std::string &file : UnplayableFixtures()) cases.push_back({file, false});
    return cases;
}

class Leftovers : public ::testing::TestWithParam<LeftoverCase> {
protected:
    static void SetUpTestSuite() { SettleOneTimeAllocations(); }
};

TEST_P(Leftovers, OpenUseCloseAndTagQueryLeaveNothing) {
    const LeftoverCase &c = GetParam();
    const std::string file = Fixture(c.file);
    EXPECT_EQ(LeftBehindBy([&] {
                  SoundFormat f{};
                  const DecoderHandle h = Module().open(file.c_str(), &f);
                  EXPECT_EQ(h != nullptr, c.plays);
                  Module().close(h);
              }),
              Leftover{});
    if (c.plays) {
        EXPECT_EQ(LeftBehindBy([&] {
                      SoundFormat f{};
                      const DecoderHandle h = Module().open(file.c_str(), &f);
                      ASSERT_NE(h, nullptr);
                      Bytes buffer(kBlock);
                      Module().decode(h, buffer.data(), kBlock);
                      Module().seek(h, f.length_ms / 2);
                      Module().decode(h, buffer.data(), kBlock);
                      Module().seek(h, f.length_ms + 1);
                      while (Module().decode(h, buffer.data(), kBlock) != 0) {
                      }
                      Module().close(h);
                  }),
                  Leftover{});
    }
    EXPECT_EQ(LeftBehindBy([&] {
                  IgnoringSink sink;
                  EXPECT_EQ(Plugin().tag_info()(file.c_str(), &sink), c.plays ? 1 : 0);
              }),
              Leftover{});
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Leftovers, ::testing::ValuesIn(LeftoverCases()),
                         [](const auto &p) { return CaseName(p.param.file); });

}  // namespace
