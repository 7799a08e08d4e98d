// The file-name conversion where names already are the library's path
// encoding: what the host names is what the library opens.

#include "decoder/AnsiToUtf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase {
    const char *label;
    const char *in;
};

// A POSIX name is bytes that the library opens as they stand, whatever
// encoding they were written in: UTF-8, Latin-1, a trail byte that is a
// backslash elsewhere.
const NameCase kNames[] = {
    {"ascii", "/music/Some Artist - Track 01.opus"},
    {"utf8", "/music/caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5.opus"},
    {"latin1_bytes", "/music/caf\xE9.opus"},
    {"backslash_trail_byte", "/music/\x83\x5C.opus"},
};

void PrintTo(const NameCase &c, std::ostream *os) { *os << c.label; }

class AnsiToUtf8Test : public ::testing::TestWithParam<NameCase> {};

// The library is given every byte of the host's name and nothing more, in a
// string of the decoder's own, which it frees with the open: never the
// host's, which the host still owns.
TEST_P(AnsiToUtf8Test, TheNameReachesTheLibraryByteForByte) {
    const char *in = GetParam().in;
    const std::unique_ptr<char[]> out = AnsiToUtf8(in);
    ASSERT_NE(out, nullptr);
    EXPECT_NE(out.get(), in) << "the host's own string, which the decoder would free";
    EXPECT_STREQ(out.get(), in);
}

INSTANTIATE_TEST_SUITE_P(Names, AnsiToUtf8Test, ::testing::ValuesIn(kNames),
                         [](const auto &p) { return std::string(p.param.label); });

// An empty name is a name the library can be asked for, and refuses as it
// refuses any file it cannot open; only a missing one is nothing.
TEST(AnsiToUtf8, AnEmptyNameGivesAnEmptyStringNotNull) {
    const char empty[] = "";
    const std::unique_ptr<char[]> out = AnsiToUtf8(empty);
    ASSERT_NE(out, nullptr);
    EXPECT_NE(out.get(), empty) << "the host's own string, which the decoder would free";
    EXPECT_EQ(out[0], '\0');
}

// No name at all: the open fails before the library is asked.
TEST(AnsiToUtf8, NullGivesNull) { EXPECT_EQ(AnsiToUtf8(nullptr), nullptr); }

}  // namespace
