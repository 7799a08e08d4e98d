// The page probe against the test kit's own page codec: the pages it finds
// behind and ahead of an offset, what it finds a page runs ahead by, and a
// page whose checksum fails, which libogg drops.

#include "decoder/OpusStream.h"
#include "decoder/PageProbe.h"
#include "FileBytes.h"
#include "Harness.h"
#include "OggPages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

struct Probed {
    explicit Probed(const std::string &path) {
        int error = 0;
        stream = OpenOpusStreamUtf8(path.c_str(), &error, &raw);
    }
    RawFile raw;
    OpusFilePtr stream;
    PageProbe probe{raw};
};

TEST(PageProbe, FindsThePagesBehindAndAheadOfAnOffset) {
    const std::string path = Fixture("timeline_lost.opus");
    const Bytes file = ReadFileBytes(path);
    const std::vector<OggPage> pages = ParseOggPages(file);
    ASSERT_GE(pages.size(), 10u);
    Probed p(path);
    ASSERT_TRUE(p.stream && p.raw.is_open());
    // Asked as a seek asks (a few pages apart, then far on), as playing on
    // asks (every page in turn) and as the check before a start asks (back
    // page by page).
    std::vector<size_t> order = {0, 2, 5, pages.size() - 1};
    for (size_t i = 0; i < pages.size(); ++i) order.push_back(i);
    for (size_t i = pages.size(); i-- > 0;) order.push_back(i);
    for (const bool check : {false, true}) {
        for (const size_t i : order) {
            PageHeader page;
            ASSERT_TRUE(p.probe.PageEndingAt(static_cast<int64_t>(pages[i].offset + pages[i].size), check, &page)) << i;
            EXPECT_EQ(page.offset, static_cast<int64_t>(pages[i].offset)) << i;
            EXPECT_EQ(page.granule, pages[i].granule) << i;
            EXPECT_EQ(page.sequence, pages[i].sequence) << i;
        }
    }
    // Each page in turn, as playing on asks, reads each page about once,
    // not the longest page's span back from each.
    {
        Probed q(path);
        for (const OggPage &page : pages) {
            PageHeader found;
            ASSERT_TRUE(q.probe.PageEndingAt(static_cast<int64_t>(page.offset + page.size), false, &found));
        }
        EXPECT_LE(q.probe.bytes_read(), 2 * file.size());
    }
    // Nothing ends in the middle of a page.
    PageHeader page;
    EXPECT_FALSE(p.probe.PageEndingAt(static_cast<int64_t>(pages[5].offset + pages[5].size / 2), true, &page));
    // Ahead: the next page of the stream, but no page of another link.
    ASSERT_TRUE(p.probe.NextPageOf(pages[4].serial, static_cast<int64_t>(pages[4].offset + 1), &page));
    EXPECT_EQ(page.offset, static_cast<int64_t>(pages[5].offset));
    EXPECT_FALSE(p.probe.NextPageOf(pages[4].serial, static_cast<int64_t>(file.size()), &page));
    EXPECT_FALSE(p.probe.NextPageOf(pages[4].serial + 1, static_cast<int64_t>(pages[4].offset), &page));
}

// A page of 200 ms of 20-ms packets, checked: ten packets, 9,600 samples.
TEST(PageProbe, CountsThePacketsOfAPageItChecks) {
    const std::string path = Fixture("timeline_lost.opus");
    const std::vector<OggPage> pages = ParseOggPages(ReadFileBytes(path));
    Probed p(path);
    PageHeader page;
    ASSERT_TRUE(p.probe.PageEndingAt(static_cast<int64_t>(pages[6].offset + pages[6].size), true, &page));
    EXPECT_EQ(page.own_duration, 9600);
    EXPECT_EQ(page.granule - pages[5].granule, 9600);
}

// The page moved 3 s ahead runs 3 s ahead of the next; no other page runs
// ahead of its next but by what the end trims from the last packet.
TEST(PageProbe, FindsHowFarAPageRunsAheadOfTheNext) {
    const std::string path = Fixture("timeline_ahead_once.opus");
    const std::vector<OggPage> pages = ParseOggPages(ReadFileBytes(path));
    Probed p(path);
    int moved = 0;
    for (size_t i = 3; i + 1 < pages.size(); ++i) {
        PageHeader page;
        ASSERT_TRUE(p.probe.PageEndingAt(static_cast<int64_t>(pages[i].offset + pages[i].size), false, &page));
        int64_t ahead = 0;
        ASSERT_TRUE(p.probe.RunAhead(page, &ahead)) << i;
        if (pages[i].granule > pages[i + 1].granule) {
            ++moved;
            EXPECT_EQ(ahead, 3 * 48000) << "page " << i;
        } else if (i + 2 == pages.size()) {
            EXPECT_LT(ahead, 960) << "page " << i;
        } else {
            EXPECT_LE(ahead, 0) << "page " << i;
        }
    }
    EXPECT_EQ(moved, 1);
}

// A page whose checksum fails is no page: libogg drops it.
TEST(PageProbe, APageWhoseChecksumFailsIsNone) {
    const std::string path = Fixture("timeline_lost.opus");
    Bytes file = ReadFileBytes(path);
    const std::vector<OggPage> pages = ParseOggPages(file);
    file[pages[6].offset + pages[6].size - 1] ^= 0x40;
    const std::string damaged = Fixture("probe_checksum.opus");
    ASSERT_TRUE(WriteFileBytes(damaged, file));
    {
        Probed p(damaged);
        ASSERT_TRUE(p.stream);
        const auto end = static_cast<int64_t>(pages[6].offset + pages[6].size);
        PageHeader page;
        EXPECT_FALSE(p.probe.PageEndingAt(end, true, &page));
        EXPECT_TRUE(p.probe.PageEndingAt(end, false, &page));
        ASSERT_TRUE(p.probe.NextPageOf(pages[6].serial, static_cast<int64_t>(pages[6].offset), &page));
        EXPECT_EQ(page.offset, static_cast<int64_t>(pages[7].offset));
    }
    std::remove(damaged.c_str());
}

}  // namespace
