// The fuzzers' Ogg mutator: it gives back exactly what it took apart, every
// page it writes is one that libogg accepts, and its mutations reach the
// shapes of file it exists for. The pages are judged by libogg's own page
// reader, not by the test kit's codec that the mutator writes them with.

#include "FileBytes.h"
#include "OggMutator.h"
#include "OggPages.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>

namespace {

using kmp_fuzz::MutatorConfig;

// Length of the parameter prefix that is split off before pages are read. It must equal the size
// of the array in WithParams, eight bytes.
constexpr size_t kParams = 8;

Bytes ReadFixture(const std::string &name) { return ReadFileBytes(std::string(KMP_FIXTURE_DIR) + "/" + name); }

Bytes WithParams(Bytes file) {
    const Bytes params = {'p', 'a', 'r', 'a', 'm', 's', 0, 0xFF};
    file.insert(file.begin(), params.begin(), params.end());
    return file;
}

// Stands in for libFuzzer's byte mutator: a byte changed, inserted or removed.
std::mt19937 byte_rng(20261222);
// Returns the new size and keeps it within max_size as long as size was. The generator is shared
// by the tests in this process, so which bytes a seed gets depends on the calls made before it.
size_t TestByteMutator(uint8_t *data, size_t size, size_t max_size) {
    const size_t at = size == 0 ? 0 : byte_rng() % size;
    switch (byte_rng() % 3) {
        case 0:
            if (size != 0) data[at] = static_cast<uint8_t>(byte_rng());
            return size;
        case 1:
            if (size >= max_size) return size;
            // The tail moves up by one, last byte first, because source and destination overlap.
            // With size 3 and at 1, bytes 1 and 2 move to 2 and 3 and the new byte goes to 1.
            std::copy_backward(data + at, data + size, data + size + 1);
            data[at] = static_cast<uint8_t>(byte_rng());
            return size + 1;
        default:
            if (size == 0) return 0;
            std::copy(data + at + 1, data + size, data + at);
            return size - 1;
    }
}

MutatorConfig PagesOnly() {
    MutatorConfig c;
    c.param_bytes = kParams;
    c.mutate_bytes = TestByteMutator;
    c.raw_one_in = 0;
    return c;
}

// The pages of the file after the parameters, when libogg reads every byte
// there as pages, each with its checksum right; otherwise what is wrong.
::testing::AssertionResult AllPagesValid(const Bytes &input, std::vector<OggPage> *out = nullptr) {
    if (input.size() < kParams) return ::testing::AssertionFailure() << "the parameters were cut";
    Bytes file(input.begin() + kParams, input.end());
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    // libogg needs this order: ask for room, fill it, then report how much was filled. The whole
    // file goes in at once, so a later 0 from ogg_sync_pageout means that no complete page is
    // left, not that more input is due.
    char *room = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    if (!file.empty()) std::memcpy(room, file.data(), file.size());
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));
    size_t read = 0, pages_read = 0;
    std::string problem;
    ogg_page page;
    // ogg_sync_pageout gives 1 for a page, 0 when it has no further page and a negative value when
    // it had to skip bytes. The first skip ends the loop, since read no longer tells the position
    // after it.
    for (int got; (got = ogg_sync_pageout(&sync, &page)) != 0 && problem.empty();) {
        if (got < 0) {
            problem = "libogg skips bytes after offset " + std::to_string(read);
        } else {
            read += static_cast<size_t>(page.header_len + page.body_len);
            ++pages_read;
        }
    }
    ogg_sync_clear(&sync);
    if (!problem.empty()) return ::testing::AssertionFailure() << problem;
    // Catches an incomplete page at the end, which stops the loop without a skip: if 900 of 1000
    // bytes were pages, read is 900 and the message names bytes 900 to 1000.
    if (read != file.size()) return ::testing::AssertionFailure() << "bytes " << read << " to " << file.size() << " are not pages";
    const std::vector<OggPage> pages = ParseOggPages(file);
    if (pages.size() != pages_read) {
        return ::testing::AssertionFailure() << "libogg reads " << pages_read << " pages, the codec " << pages.size();
    }
    if (out != nullptr) *out = pages;
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------

struct ParseCase {
    std::string label;
    // A function, so that the fixture is read when its test runs and not while the cases are being
    // registered.
    std::function<Bytes()> make;  // with the parameter bytes
    size_t pages;                 // that have a valid checksum
};

void PrintTo(const ParseCase &c, std::ostream *os) { *os << c.label; }

class OggMutatorParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(OggMutatorParse, GivesBackExactlyWhatItParsed) {
    const Bytes input = GetParam().make();
    ASSERT_FALSE(input.empty());
    const OggInput parsed = ParseOggInput(input.data(), input.size(), kParams);
    EXPECT_EQ(parsed.pages.size(), GetParam().pages);
    // An input shorter than the prefix is all parameters: three bytes give three, and no page.
    EXPECT_EQ(parsed.params, Bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(std::min(input.size(), kParams))));
    EXPECT_TRUE(SerializeOggInput(parsed) == input);
}

Bytes Chained() { return WithParams(ReadFixture("chained.opus")); }

// The junk begins like a page, with the capture pattern and a zero version byte, and ends in a
// pattern that goes wrong at its third letter. The count must stay 18 in spite of these false
// starts.
Bytes JunkBetweenAndAfter() {
    Bytes file = ReadFixture("chained.opus");
    const std::vector<OggPage> pages = ParseOggPages(file);
    const Bytes junk = {'O', 'g', 'g', 'S', 0, 1, 2, 3, 'O', 'g', 'x'};
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(pages[5].offset), junk.begin(), junk.end());
    file.insert(file.end(), junk.begin(), junk.end());
    return WithParams(file);
}

Bytes OneChecksumBroken() {
    Bytes file = ReadFixture("chained.opus");
    // The checksum covers header and body alike, so one flipped bit anywhere in the page spoils
    // it. Only that page drops out: 17 of 18 remain.
    file[ParseOggPages(file)[4].offset + 40] ^= 0x10;
    return WithParams(file);
}

Bytes CutInsideAPage() {
    Bytes file = ReadFixture("chained.opus");
    const OggPage last = ParseOggPages(file).back();
    file.resize(last.offset + last.size / 2);
    return WithParams(file);
}

INSTANTIATE_TEST_SUITE_P(Inputs, OggMutatorParse,
                         ::testing::Values(ParseCase{"chained", Chained, 18},
                                           ParseCase{"junk_between_and_after", JunkBetweenAndAfter, 18},
                                           ParseCase{"one_checksum_broken", OneChecksumBroken, 17},
                                           ParseCase{"cut_inside_a_page", CutInsideAPage, 17},
                                           ParseCase{"no_page", [] { return ReadFixture("random.opus"); }, 0},
                                           ParseCase{"shorter_than_the_parameters", [] { return Bytes{1, 2, 3}; }, 0}),
                         [](const auto &case_info) { return case_info.param.label; });

// ---------------------------------------------------------------------------

// Mutation on mutation from the chained fixture, as libFuzzer stacks them,
// with the size limit now and then barely above the input's, so that what
// grows must be cut back to whole pages.
TEST(OggMutator, MutatedAndCrossedPagesKeepValidChecksums) {
    const MutatorConfig config = PagesOnly();
    const Bytes start = Chained();
    const Bytes other = WithParams(ReadFixture("stereo.opus"));
    Bytes data = start;
    for (unsigned seed = 0; seed < 1500; ++seed) {
        // Every 25 seeds the chain restarts from the fixture, so changes cannot pile up over the
        // whole run. The three periods mix: seed 35 has a tight limit and a crossover, seed 25 a
        // restart and a crossover.
        if (seed % 25 == 0) data = start;
        const size_t max_size = seed % 7 == 0 ? data.size() + 64 : 200000;
        Bytes out(max_size);
        size_t n = 0;
        if (seed % 5 == 0) {
            n = kmp_fuzz::CrossOverOgg(config, data.data(), data.size(), other.data(), other.size(), out.data(),
                                       out.size(), seed);
        } else {
            std::copy(data.begin(), data.end(), out.begin());
            n = kmp_fuzz::MutateOgg(config, out.data(), data.size(), max_size, seed);
        }
        // Checked before the resize, which would pad an overlong result with zeros and hide that
        // the limit was broken.
        ASSERT_LE(n, max_size) << "seed " << seed;
        out.resize(n);
        ASSERT_TRUE(AllPagesValid(out)) << "seed " << seed;
        data = out;
    }
}

// ---------------------------------------------------------------------------

// What opusfile's faults need, each of which the mutator must make from the
// chained fixture within a few thousand mutations.
struct Shape {
    std::string label;
    bool crossover;
    // Gets the file without its parameters, because the offsets in pages count from there.
    std::function<bool(const Bytes &file, const std::vector<OggPage> &pages)> seen;
};

// True when two pages of one stream share a granule above 9223372036854727807, which is the
// maximum less 48000. They need not be neighbours.
bool EqualGranulesNearTheMaximum(const Bytes &, const std::vector<OggPage> &pages) {
    for (size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].granule <= std::numeric_limits<int64_t>::max() - 48000) continue;
        for (size_t j = i + 1; j < pages.size(); ++j) {
            if (pages[j].serial == pages[i].serial && pages[j].granule == pages[i].granule) return true;
        }
    }
    return false;
}

// Flag 2 marks a stream's first page. A stream that starts with a serial seen on any page before
// it counts, whether that page belongs to the link just before or to an older one.
bool LaterLinksSerialEarlier(const Bytes &, const std::vector<OggPage> &pages) {
    for (size_t j = 0; j < pages.size(); ++j) {
        if ((pages[j].flags & 2) == 0) continue;
        for (size_t i = 0; i < j; ++i) {
            if (pages[i].serial == pages[j].serial) return true;
        }
    }
    return false;
}

// Counts distinct serials, so a repeated first page adds nothing. The chained fixture must yield
// at most two, or the test would stop at its check of the start.
bool MoreLinks(const Bytes &, const std::vector<OggPage> &pages) {
    std::set<uint32_t> first_pages;
    for (const OggPage &p : pages) {
        if ((p.flags & 2) != 0) first_pages.insert(p.serial);
    }
    return first_pages.size() > 2;
}

bool PacketAcrossPages(const Bytes &file, const std::vector<OggPage> &pages) {
    for (size_t i = 0; i + 1 < pages.size(); ++i) {
        // Byte 26 of a page header holds the number of segments and their lengths follow from byte
        // 27, so with 3 segments the last length is at 29. A last length of 255 means that the
        // packet goes on, and flag 1 on the next page confirms it. With no segments the index
        // would land on the count itself.
        const size_t segments = file[pages[i].offset + 26];
        if (segments != 0 && file[pages[i].offset + 26 + segments] == 255 && pages[i + 1].serial == pages[i].serial &&
            (pages[i + 1].flags & 1) != 0) {
            return true;
        }
    }
    return false;
}

bool PageRepeated(const Bytes &, const std::vector<OggPage> &pages) {
    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (const OggPage &p : pages) {
        if (!seen.insert({p.serial, p.sequence}).second) return true;
    }
    return false;
}

bool PagesOfBothInputs(const Bytes &, const std::vector<OggPage> &pages) {
    bool stereo = false, chained = false;
    for (const OggPage &p : pages) {
        stereo = stereo || p.serial == 0x101;
        chained = chained || p.serial == 0x107 || p.serial == 0x108;
    }
    return stereo && chained;
}

void PrintTo(const Shape &s, std::ostream *os) { *os << s.label; }

class OggMutatorShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(OggMutatorShapes, AreReached) {
    const MutatorConfig config = PagesOnly();
    const Bytes start = Chained();
    const Bytes other = WithParams(ReadFixture("stereo.opus"));
    const size_t max_size = 200000;
    // The start must not have the shape yet, or reaching it would prove nothing about the mutator.
    ASSERT_FALSE(GetParam().seen(Bytes(start.begin() + kParams, start.end()), ParseOggPages(Bytes(start.begin() + kParams, start.end()))));
    Bytes data = start;
    for (unsigned seed = 0; seed < 4000; ++seed) {
        // A shape has to arise within eight mutations stacked on the fixture, since seeds 0, 8, 16
        // and so on begin afresh.
        if (seed % 8 == 0) data = start;
        Bytes out(max_size);
        size_t n = 0;
        if (GetParam().crossover) {
            n = kmp_fuzz::CrossOverOgg(config, data.data(), data.size(), other.data(), other.size(), out.data(),
                                       out.size(), seed);
        } else {
            std::copy(data.begin(), data.end(), out.begin());
            n = kmp_fuzz::MutateOgg(config, out.data(), data.size(), max_size, seed);
        }
        out.resize(n);
        std::vector<OggPage> pages;
        ASSERT_TRUE(AllPagesValid(out, &pages)) << "seed " << seed;
        if (GetParam().seen(Bytes(out.begin() + kParams, out.end()), pages)) return;
        data = out;
    }
    ADD_FAILURE() << "not reached in 4000 mutations";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, OggMutatorShapes,
    ::testing::Values(Shape{"equal_granules_near_the_maximum", false, EqualGranulesNearTheMaximum},
                      Shape{"a_later_links_serial_earlier", false, LaterLinksSerialEarlier},
                      Shape{"a_new_link", false, MoreLinks},
                      Shape{"a_packet_across_pages", false, PacketAcrossPages},
                      Shape{"a_page_repeated", false, PageRepeated},
                      Shape{"pages_of_both_inputs", true, PagesOfBothInputs}),
    [](const auto &case_info) { return case_info.param.label; });

}  // namespace
