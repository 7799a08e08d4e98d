// The tag query export, through the boundary with a sink as a host has one.

#include "Harness.h"

#include <gtest/gtest.h>


namespace {

struct TagCase {
    const char *file;
    int32_t result;
    Pairs expected;
};

const TagCase kTagCases[] = {
    // Header order is the reverse, among fields the host has no key for.
    {"tags_all.opus",
     1,
     {{"title", "The Title"},
      {"artist", "The Artist"},
      {"album", "The Album"},
      {"comment", "A comment"},
      {"genre", "Ambient"},
      {"date", "2026-12-22"}}},
    {"tags_three.opus", 1, {{"title", "Only three"}, {"comment", "Said once"}, {"date", "1999"}}},
    // Names in any case match; the first ARTIST only; an empty GENRE is still
    // a tag; UTF-8 arrives byte for byte.
    {"tags_mixed.opus",
     1,
     {{"title", "lower-case name"},
      {"artist", "First artist"},
      {"album", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x8E\xB5"},
      {"genre", ""},
      {"date", "2001"}}},
    {"chained.opus", 1, {{"title", "First link"}, {"artist", "Link one"}}},
    {"tags_empty.opus", 1, {}},
    {"empty.opus", 0, {}},
    {"random.opus", 0, {}},
    {"vorbis.ogg", 0, {}},
    {"missing.opus", 0, {}},
    {"directory.opus", 0, {}},
};

void PrintTo(const TagCase &c, std::ostream *os) { *os << c.file; }

class TagQueryTest : public ::testing::TestWithParam<TagCase> {};

TEST_P(TagQueryTest, DeliversTheTableFieldsInOrder) {
    const TagCase &c = GetParam();
    ASSERT_NE(Plugin().tag_info(), nullptr);
    RecordingSink sink;
    EXPECT_EQ(Plugin().tag_info()(Fixture(c.file).c_str(), &sink), c.result);
    EXPECT_EQ(sink.pairs, c.expected);
    EXPECT_EQ(sink.wrong_slot_calls, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TagQueryTest, ::testing::ValuesIn(kTagCases), [](const auto &p) {
    const std::string name = p.param.file;
    return name.substr(0, name.find('.'));
});

TEST(TagQuery, NullArgumentsReturnZero) {
    RecordingSink sink;
    EXPECT_EQ(Plugin().tag_info()(Fixture("tags_all.opus").c_str(), nullptr), 0);
    EXPECT_EQ(Plugin().tag_info()(nullptr, &sink), 0);
    EXPECT_TRUE(sink.pairs.empty());
}

// The query opens a stream of its own: a handle playing the same file goes on
// exactly where it was.
TEST(TagQuery, LeavesAnOpenHandleOnTheSameFileUndisturbed) {
    const std::string file = Fixture("stereo.opus");
    const Handle h = OpenHandle(file);
    ASSERT_TRUE(h);
    Bytes pcm;
    Bytes buffer(46080);
    for (int i = 0; i < 2; ++i) {
        const uint32_t got = Module().decode(h.get(), buffer.data(), 46080);
        pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    }
    RecordingSink sink;
    EXPECT_EQ(Plugin().tag_info()(file.c_str(), &sink), 1);
    EXPECT_EQ(sink.pairs, (Pairs{{"title", "Stereo fixture"}, {"artist", "kmp-opus tests"}}));
    const Bytes rest = DecodeAll(h.get(), 46080);
    pcm.insert(pcm.end(), rest.begin(), rest.end());
    EXPECT_TRUE(pcm == ReferenceDecode(file));
}

}  // namespace
