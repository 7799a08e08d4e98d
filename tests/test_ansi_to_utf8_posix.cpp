// The file-name conversion where names already are the library's path
// encoding.

#include "decoder/AnsiToUtf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase {
    const char *label;
    const char *in;
};

// File names already are the library's path encoding here: every byte must
// come through unchanged, into a buffer of its own.
const NameCase kNames[] = {
    {"empty", ""},
    {"ascii", "/music/Some Artist - Track 01.opus"},
    {"utf8", "/music/caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5.opus"},
    {"latin1_bytes", "/music/caf\xE9.opus"},
    {"backslash_trail_byte", "/music/\x83\x5C.opus"},
};

void PrintTo(const NameCase &c, std::ostream *os) { *os << c.label; }

class AnsiToUtf8Test : public ::testing::TestWithParam<NameCase> {};

TEST_P(AnsiToUtf8Test, CopiesTheNameByteForByte) {
    const char *in = GetParam().in;
    const std::unique_ptr<char[]> out = AnsiToUtf8(in);
    ASSERT_NE(out, nullptr);
    EXPECT_NE(out.get(), in);
    EXPECT_STREQ(out.get(), in);
}

INSTANTIATE_TEST_SUITE_P(Names, AnsiToUtf8Test, ::testing::ValuesIn(kNames),
                         [](const auto &p) { return std::string(p.param.label); });

TEST(AnsiToUtf8, NullGivesNull) { EXPECT_EQ(AnsiToUtf8(nullptr), nullptr); }

}  // namespace
