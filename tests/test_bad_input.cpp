// Damaged and hostile files, made at run time from the fixtures: cut, with
// bits flipped, with header fields edited, chained with what is not Opus.
// Whatever a file holds, the plug-in must refuse it cleanly or play it to a
// sane end, and the tag query must deliver nothing but the host's keys.

#include "FileBytes.h"
#include "Harness.h"
#include "HostContract.h"
#include "OggPages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string_view>

namespace {

struct Variant {
    std::string label;
    Bytes file;
};

// Frames of the whole undamaged fixture, as opusfile counts them.
int64_t FixtureFrames(const std::string &name) {
    const RefStream ref = OpenReference(Fixture(name));
    return ref ? op_pcm_total(ref.get(), -1) : 0;
}

Bytes WithGranule(Bytes file, const OggPage &page, int64_t granule) {
    SetOggGranule(file, page, granule);
    return file;
}

Bytes Slice(const Bytes &file, size_t begin, size_t end) {
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(begin), file.begin() + static_cast<std::ptrdiff_t>(end));
}

// ---------------------------------------------------------------------------
// What the host may rely on, for one file.

class DamagedFile {
public:
    DamagedFile() {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Beside the fixtures, which each build has its own of; one file per
        // test, since the tests may run at once.
        path_ = Fixture("bad_input_" + CaseName(std::string(info->test_suite_name()) + "_" + info->name()) + ".opus");
    }
    ~DamagedFile() { std::remove(path_.c_str()); }
    DamagedFile(const DamagedFile &) = delete;
    DamagedFile &operator=(const DamagedFile &) = delete;

    struct Result {
        std::string problems;  // empty when all was well
        bool opened = false;
    };

    // Runs one variant through the boundary. frame_bound caps the audio any
    // damage may yield; the silence the plug-in gives back for damage comes
    // on top, up to the length it reported and at most 2 ms for each byte
    // of the file. Decoding must end within the two.
    Result Check(const Variant &v, int64_t frame_bound, uint32_t size) {
        if (!WriteFileBytes(path_, v.file)) return {"cannot write the damaged file", false};
        file_size_ = v.file.size();
        std::ostringstream problems;
        const HostContract contract([&problems](const std::string &problem) { problems << problem << "; "; });
        SoundFormat format;
        std::memset(&format, 0xAB, sizeof format);
        const SoundFormat untouched = format;
        const DecoderHandle h = Module().open(path_.c_str(), &format);
        if (h == nullptr) {
            contract.CheckRefused(untouched, format);
        } else {
            contract.CheckOpened(format);
            const uint64_t silence_bound = std::min<uint64_t>((uint64_t{format.length_ms} + 1) * 48, uint64_t{96} * file_size_);
            const uint64_t byte_bound = (static_cast<uint64_t>(frame_bound) + silence_bound) * 4;
            HostBuffer buffer(size);
            Play(contract, h, buffer, byte_bound, "first play", problems);
            Module().seek(h, format.length_ms);
            contract.Decode(Module(), h, buffer.data(), buffer.size());
            if (format.length_ms < std::numeric_limits<uint32_t>::max() &&
                Module().seek(h, format.length_ms + 1) != 0) {
                problems << "seek past the end did not return 0; ";
            }
            if (Module().seek(h, 0) != 0) problems << "seek to 0 returned another position; ";
            Module().seek(h, format.length_ms / 2);
            Play(contract, h, buffer, byte_bound, "play after seek", problems);
            Module().close(h);
        }

        const int32_t tags = contract.TagQuery(Plugin().tag_info(), path_.c_str());
        if ((tags == 1) != (h != nullptr)) problems << "open and tag query disagree; ";
        return {problems.str(), h != nullptr};
    }

private:
    void Play(const HostContract &contract, DecoderHandle h, const HostBuffer &buffer, uint64_t byte_bound,
              const char *what, std::ostringstream &problems) {
        const uint32_t size = buffer.size();
        // Only the end, a library error or a long run of damage leaves a
        // buffer short, so this many full buffers reach the bound; an error
        // or a damaged read costs a packet or a page, and every packet takes
        // at least one byte of the file.
        const uint64_t max_calls = byte_bound / std::max<uint32_t>(size / 4 * 4, 4) + file_size_ + 2;
        uint64_t total = 0;
        for (uint64_t calls = 0; calls < max_calls; ++calls) {
            const uint32_t got = contract.Decode(Module(), h, buffer.data(), size);
            if (got == 0) return;
            total += got;
            if (total > byte_bound) {
                problems << what << ": decoded " << total << " bytes, more than the bound of " << byte_bound << "; ";
                return;
            }
        }
        problems << what << ": no end after " << max_calls << " calls; ";
    }

    std::string path_;
    size_t file_size_ = 0;
};

// ---------------------------------------------------------------------------
// The damage, by family.

// Where the damage comes from, and what it does.
struct Family {
    const char *name;
    const char *fixture;
    std::vector<Variant> (*make)(const Bytes &file, const std::vector<OggPage> &pages);
    size_t at_least;  // variants the family must make from its fixture
};

std::vector<Variant> CutsAtPages(const Bytes &file, const std::vector<OggPage> &pages) {
    std::vector<Variant> out;
    for (size_t i = 0; i <= pages.size(); ++i) {
        const size_t at = i < pages.size() ? pages[i].offset : file.size();
        out.push_back({"first " + std::to_string(i) + " pages", Slice(file, 0, at)});
        if (i > 0 && i < pages.size()) out.push_back({"from page " + std::to_string(i), Slice(file, at, file.size())});
    }
    return out;
}

std::vector<Variant> CutsAtRandom(const Bytes &file, const std::vector<OggPage> &) {
    std::mt19937 rng(static_cast<uint32_t>(file.size()));
    std::vector<Variant> out;
    for (int i = 0; i < 8; ++i) {
        const size_t at = rng() % file.size();
        out.push_back({"first " + std::to_string(at) + " bytes", Slice(file, 0, at)});
        out.push_back({"from byte " + std::to_string(at), Slice(file, at, file.size())});
    }
    return out;
}

// Flips one bit at each offset that pick gives, inside [begin, end) of the
// file, with the page's checksum made right again so that the damage reaches
// the parsers rather than being dropped with the page.
std::vector<Variant> Flips(const Bytes &file, const std::vector<OggPage> &pages, size_t first_page, size_t last_page,
                           int count, uint32_t seed, bool fix_crc) {
    std::vector<Variant> out;
    std::mt19937 rng(seed);
    for (int i = 0; i < count; ++i) {
        const size_t p = first_page + rng() % (last_page - first_page + 1);
        const OggPage &page = pages[p];
        // The capture pattern is left alone: without it there is no page.
        const size_t at = page.offset + 4 + rng() % (page.size - 4);
        const int bit = static_cast<int>(rng() % 8);
        Bytes damaged = file;
        damaged[at] ^= static_cast<uint8_t>(1u << bit);
        if (fix_crc && (at < page.offset + 22 || at >= page.offset + 26)) FixOggCrc(damaged, page);
        out.push_back({"page " + std::to_string(p) + " byte " + std::to_string(at - page.offset) + " bit " +
                           std::to_string(bit) + (fix_crc ? "" : " (checksum left wrong)"),
                       damaged});
    }
    return out;
}

// Every bit of the identification header, then a sample of the rest of the
// header pages, and a few with the checksum left wrong.
std::vector<Variant> HeaderFlips(const Bytes &file, const std::vector<OggPage> &pages) {
    std::vector<Variant> out;
    const size_t head = pages[0].offset + kOggHeaderBytes + file[pages[0].offset + 26];
    for (size_t at = head; at < pages[0].offset + pages[0].size; ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes damaged = file;
            damaged[at] ^= static_cast<uint8_t>(1u << bit);
            FixOggCrc(damaged, pages[0]);
            out.push_back({"OpusHead byte " + std::to_string(at - head) + " bit " + std::to_string(bit), damaged});
        }
    }
    // The comment header's magic, vendor length and first comment length.
    const size_t tags = pages[1].offset + kOggHeaderBytes + file[pages[1].offset + 26];
    for (size_t at = tags; at < tags + 16 && at < pages[1].offset + pages[1].size; ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes damaged = file;
            damaged[at] ^= static_cast<uint8_t>(1u << bit);
            FixOggCrc(damaged, pages[1]);
            out.push_back({"OpusTags byte " + std::to_string(at - tags) + " bit " + std::to_string(bit), damaged});
        }
    }
    for (Variant &v : Flips(file, pages, 0, 1, 96, 0x4EAD, true)) out.push_back(std::move(v));
    for (Variant &v : Flips(file, pages, 0, 1, 8, 0xC4C, false)) out.push_back(std::move(v));
    return out;
}

std::vector<Variant> AudioFlips(const Bytes &file, const std::vector<OggPage> &pages, int count) {
    std::vector<Variant> out = Flips(file, pages, 2, pages.size() - 1, count, 0xA0D10, true);
    for (Variant &v : Flips(file, pages, 2, pages.size() - 1, 8, 0xBAD, false)) out.push_back(std::move(v));
    return out;
}
std::vector<Variant> ManyAudioFlips(const Bytes &file, const std::vector<OggPage> &pages) {
    return AudioFlips(file, pages, 120);
}
// Fewer on the multichannel file, whose decoding costs several times more.
std::vector<Variant> SomeAudioFlips(const Bytes &file, const std::vector<OggPage> &pages) {
    return AudioFlips(file, pages, 24);
}

// The identification header with its fields edited. Channel 255 of a
// table plays silence, so a table that sends the fixture's one coupled stream
// to the first two channels keeps its audio decodable.
std::vector<Variant> HeaderEdits(const Bytes &file, const std::vector<OggPage> &pages) {
    const Bytes head = OggPagePacket(file, pages[0]);
    std::vector<Variant> out;
    auto edit = [&](const std::string &label, const std::function<void(Bytes &)> &change) {
        Bytes packet = head;
        change(packet);
        out.push_back({label, WithOggPagePacket(file, pages[0], packet)});
    };
    // A header of mapping family 1 or 255 with its channel table.
    auto mapped = [](int family, int channels, int streams, int coupled, uint8_t (*map)(int)) {
        return [=](Bytes &p) {
            p.resize(19);
            p[9] = static_cast<uint8_t>(channels);
            p[18] = static_cast<uint8_t>(family);
            p.push_back(static_cast<uint8_t>(streams));
            p.push_back(static_cast<uint8_t>(coupled));
            for (int c = 0; c < channels; ++c) p.push_back(map(c));
        };
    };
    // The one coupled stream to the first two channels, silence elsewhere.
    auto first_two = [](int c) { return c < 2 ? static_cast<uint8_t>(c) : uint8_t{255}; };
    edit("channel count 0", [](Bytes &p) { p[9] = 0; });
    edit("channel count 255", [](Bytes &p) { p[9] = 255; });
    edit("mapping family 1 with 255 channels", mapped(1, 255, 1, 1, first_two));
    edit("mapping family 255, 255 channels, one coupled stream", mapped(255, 255, 1, 1, first_two));
    edit("mapping family 255, 255 channels, 255 streams",
         mapped(255, 255, 255, 0, [](int c) { return static_cast<uint8_t>(c); }));
    edit("mapping family 255, 255 channels, 128 coupled streams",
         mapped(255, 255, 128, 128, [](int c) { return static_cast<uint8_t>(c % 128); }));
    edit("mapping family 255, 255 channels, table beyond the streams",
         mapped(255, 255, 1, 1, [](int c) { return static_cast<uint8_t>(c); }));
    edit("mapping family 255, 0 streams", mapped(255, 2, 0, 0, first_two));
    edit("mapping family 255, more coupled than streams", mapped(255, 2, 1, 2, first_two));
    edit("mapping family 255 without its table", [](Bytes &p) {
        p.resize(19);
        p[18] = 255;
    });
    edit("pre-skip 65535, longer than the stream", [](Bytes &p) { PutLe(&p[10], 65535, 2); });
    edit("pre-skip 48000, the whole stream", [](Bytes &p) { PutLe(&p[10], 48000, 2); });
    edit("output gain +128 dB", [](Bytes &p) { PutLe(&p[16], 32767, 2); });
    edit("output gain -128 dB", [](Bytes &p) { PutLe(&p[16], 0x8000, 2); });
    edit("input rate 0", [](Bytes &p) { PutLe(&p[12], 0, 4); });
    edit("input rate 4294967295", [](Bytes &p) { PutLe(&p[12], 0xFFFFFFFF, 4); });
    edit("version 15", [](Bytes &p) { p[8] = 15; });
    edit("version 16", [](Bytes &p) { p[8] = 16; });
    edit("cut to 18 bytes", [](Bytes &p) { p.resize(18); });
    edit("cut to 8 bytes", [](Bytes &p) { p.resize(8); });
    edit("empty", [](Bytes &p) { p.clear(); });
    return out;
}

// Granule positions that go backwards or jump, on a page in the middle and
// on the last page.
std::vector<Variant> GranuleEdits(const Bytes &file, const std::vector<OggPage> &pages) {
    std::vector<Variant> out;
    const size_t middle = pages.size() / 2;
    const size_t last = pages.size() - 1;
    const int64_t kMax = std::numeric_limits<int64_t>::max();
    const int64_t kMin = std::numeric_limits<int64_t>::min();
    for (const size_t p : {size_t{2}, middle, last}) {
        const std::string where = "page " + std::to_string(p) + (p == last ? " (last)" : "") + " ";
        const int64_t before = pages[p - 1].granule;
        out.push_back({where + "granule before the previous page's", WithGranule(file, pages[p], before - 1)});
        out.push_back({where + "granule 0", WithGranule(file, pages[p], 0)});
        out.push_back({where + "granule at the maximum", WithGranule(file, pages[p], kMax)});
        out.push_back({where + "granule at the maximum less one", WithGranule(file, pages[p], kMax - 1)});
        out.push_back({where + "granule at the negative minimum", WithGranule(file, pages[p], kMin)});
        out.push_back({where + "granule -1 (no packet ends)", WithGranule(file, pages[p], -1)});
        out.push_back({where + "granule -2", WithGranule(file, pages[p], -2)});
    }
    // Every page after the headers counting down, and every one at the maximum.
    Bytes down = file, up = file;
    for (size_t p = 2; p < pages.size(); ++p) {
        down = WithGranule(down, pages[p], static_cast<int64_t>(pages.size() - p) * 960);
        up = WithGranule(up, pages[p], kMax);
    }
    out.push_back({"all granules going backwards", down});
    out.push_back({"all granules at the maximum", up});
    Bytes jump = WithGranule(file, pages[middle], kMax);
    jump = WithGranule(jump, pages[middle + 1], pages[middle + 1].granule);
    out.push_back({"granule jumps to the maximum and back", jump});
    return out;
}

Bytes CommentPacket(const std::string &vendor, const std::vector<std::string> &comments) {
    Bytes p = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    auto put32 = [&p](uint64_t v) {
        p.resize(p.size() + 4);
        PutLe(&p[p.size() - 4], v, 4);
    };
    put32(vendor.size());
    p.insert(p.end(), vendor.begin(), vendor.end());
    put32(comments.size());
    for (const std::string &c : comments) {
        put32(c.size());
        p.insert(p.end(), c.begin(), c.end());
    }
    return p;
}

// Comment headers whose length fields point past their end, and empty ones.
std::vector<Variant> CommentEdits(const Bytes &file, const std::vector<OggPage> &pages) {
    std::vector<Variant> out;
    auto with = [&](const std::string &label, Bytes packet) {
        out.push_back({label, WithOggPagePacket(file, pages[1], packet)});
    };
    const Bytes good = CommentPacket("kmp", {"TITLE=Title", "ARTIST=Artist"});
    // vendor length at 8, comment count at 15, first comment length at 19.
    auto edited = [&](size_t at, uint64_t value) {
        Bytes p = good;
        PutLe(&p[at], value, 4);
        return p;
    };
    with("vendor length 0xFFFFFFFF", edited(8, 0xFFFFFFFF));
    with("vendor length one past the end", edited(8, good.size() - 12 + 1));
    with("vendor length 0x80000000", edited(8, 0x80000000));
    with("comment count 0xFFFFFFFF", edited(15, 0xFFFFFFFF));
    with("comment count 0x7FFFFFFF", edited(15, 0x7FFFFFFF));
    with("comment count one more than there are", edited(15, 3));
    with("first comment length 0xFFFFFFFF", edited(19, 0xFFFFFFFF));
    with("first comment length one past the end", edited(19, good.size() - 23 + 1));
    with("second comment length past the end", edited(34, 0x10000));
    with("cut inside the comment count", Slice(good, 0, 17));
    with("cut inside the last comment", Slice(good, 0, good.size() - 3));
    with("empty packet", {});
    with("magic only", Slice(good, 0, 8));
    with("magic and vendor length only", Slice(good, 0, 12));
    with("no vendor and no comments", CommentPacket("", {}));
    with("comments without a field name", CommentPacket("v", {"=value", "TITLE", "", "ARTIST=="}));
    with("a comment of 60000 bytes", CommentPacket("v", {"TITLE=" + std::string(60000, 'x')}));
    with("wrong magic", [&] {
        Bytes p = good;
        p[0] = 'o';
        return p;
    }());
    return out;
}

// A chain whose second link is not Opus, and the other way round.
std::vector<Variant> Chains(const Bytes &file, const std::vector<OggPage> &) {
    const Bytes vorbis = ReadFileBytes(Fixture("vorbis.ogg"));
    const Bytes random = ReadFileBytes(Fixture("random.opus"));
    auto cat = [](Bytes a, const Bytes &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<Variant> out;
    out.push_back({"Opus then Vorbis", cat(file, vorbis)});
    out.push_back({"Vorbis then Opus", cat(vorbis, file)});
    out.push_back({"Opus then random bytes", cat(file, random)});
    out.push_back({"Opus then the same Opus link again", cat(file, file)});
    out.push_back({"Opus, Vorbis, Opus", cat(cat(file, vorbis), file)});
    out.push_back({"Opus then Vorbis cut short", cat(file, Slice(vorbis, 0, vorbis.size() / 3))});
    return out;
}

const Family kFamilies[] = {
    {"cuts_at_pages", "stereo.opus", CutsAtPages, 30},
    {"cuts_at_pages", "mono.opus", CutsAtPages, 20},
    {"cuts_at_pages", "surround51.opus", CutsAtPages, 20},
    {"cuts_at_pages", "rate44100.opus", CutsAtPages, 20},
    {"cuts_at_pages", "samples47999.opus", CutsAtPages, 10},
    {"cuts_at_pages", "chained.opus", CutsAtPages, 30},
    {"cuts_at_pages", "holed.opus", CutsAtPages, 40},
    {"cuts_at_pages", "tags_mixed.opus", CutsAtPages, 6},
    {"cuts_at_random", "stereo.opus", CutsAtRandom, 16},
    {"cuts_at_random", "surround51.opus", CutsAtRandom, 16},
    {"cuts_at_random", "chained.opus", CutsAtRandom, 16},
    {"cuts_at_random", "holed.opus", CutsAtRandom, 16},
    {"header_bit_flips", "tags_three.opus", HeaderFlips, 380},
    {"audio_bit_flips", "samples48000.opus", ManyAudioFlips, 128},
    {"audio_bit_flips", "surround51.opus", SomeAudioFlips, 32},
    {"header_edits", "samples48000.opus", HeaderEdits, 20},
    {"header_edits", "surround51.opus", HeaderEdits, 20},
    {"granule_edits", "samples48000.opus", GranuleEdits, 20},
    {"granule_edits", "chained.opus", GranuleEdits, 20},
    {"comment_edits", "tags_three.opus", CommentEdits, 18},
    {"chains", "samples48000.opus", Chains, 6},
};

// The sizes of the host's buffers, in turn: its block, a small one, one that
// is no whole number of frames, and one of a few frames.
constexpr uint32_t kSizes[] = {46080, 4096, 11522, 1000};

void PrintTo(const Family &f, std::ostream *os) { *os << f.name << " of " << f.fixture; }

class BadInputTest : public ::testing::TestWithParam<Family> {};

TEST_P(BadInputTest, RefusedCleanlyOrPlayedToASaneEnd) {
    const Family &family = GetParam();
    const Bytes file = ReadFileBytes(Fixture(family.fixture));
    const std::vector<OggPage> pages = ParseOggPages(file);
    ASSERT_GE(pages.size(), 4u) << family.fixture;
    const std::vector<Variant> variants = family.make(file, pages);
    ASSERT_GE(variants.size(), family.at_least) << "the family made fewer cases than it should";

    // No damage here adds more than a few packets of 120 ms, whatever it
    // does to the ones there are; a second of slack covers them.
    const int64_t frame_bound = 2 * FixtureFrames(family.fixture) + 48000;
    ASSERT_GT(frame_bound, 48000);
    DamagedFile damaged;
    size_t opened = 0;
    for (size_t i = 0; i < variants.size(); ++i) {
        const uint32_t size = kSizes[i % std::size(kSizes)];
        const DamagedFile::Result result = damaged.Check(variants[i], frame_bound, size);
        EXPECT_EQ(result.problems, "") << family.fixture << ", " << variants[i].label << ", buffers of " << size;
        opened += result.opened ? 1 : 0;
    }
    // Each family has cases that still open, so playback of damage is tested
    // as well as refusal.
    EXPECT_GT(opened, 0u);
    RecordProperty("cases", static_cast<int>(variants.size()));
    std::printf("[ matrix   ] %s of %s: %zu cases, %zu played\n", family.name, family.fixture, variants.size(), opened);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BadInputTest, ::testing::ValuesIn(kFamilies),
                         [](const auto &p) { return CaseName(std::string(p.param.name) + "_" + p.param.fixture); });

// A last granule position at the maximum makes opusfile count nearly 2^63
// samples. Their milliseconds once came from multiplying by 1000 first, which
// overflowed; the length is that count's milliseconds, truncated to the
// host's 32 bits like any other.
TEST(BadInput, LengthOfAStreamCountedToTheMaximumGranule) {
    const Bytes file = ReadFileBytes(Fixture("samples48000.opus"));
    const std::vector<OggPage> pages = ParseOggPages(file);
    ASSERT_GE(pages.size(), 3u);
    const Bytes damaged = WithGranule(file, pages.back(), std::numeric_limits<int64_t>::max());
    const std::string path = Fixture("bad_input_max_granule.opus");
    ASSERT_TRUE(WriteFileBytes(path, damaged));
    const RefStream ref = OpenReference(path);
    ASSERT_TRUE(ref);
    const int64_t total = op_pcm_total(ref.get(), -1);
    ASSERT_GT(total, int64_t{1} << 62) << "the fixture no longer reaches the overflow";

    SoundFormat f{};
    const bool opened = static_cast<bool>(OpenHandle(path, &f));
    // Only once nothing holds the file open, or Windows keeps it.
    std::remove(path.c_str());
    ASSERT_TRUE(opened);
    // 48 samples make a millisecond.
    EXPECT_EQ(f.length_ms, static_cast<uint32_t>(total / 48));
}

}  // namespace
