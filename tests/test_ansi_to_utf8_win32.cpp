// The file-name conversion through the system's code page. Which code page
// that is depends on the process: the test run names the one it set up in
// KMP_EXPECT_ACP, and a run whose locale did not take fails rather than
// passing on the wrong tables.

#include "decoder/AnsiToUtf8.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

struct NameCase {
    const char *label;
    unsigned code_page;  // 0: the same in every code page
    const char *ansi;
    const char *utf8;
};

const NameCase kNames[] = {
    {"empty", 0, "", ""},
    {"ascii", 0, "C:\\Music\\Some Artist - Track 01.opus", "C:\\Music\\Some Artist - Track 01.opus"},
    {"cp1252_cafe", 1252, "caf\xE9.opus", "caf\xC3\xA9.opus"},
    {"cp1252_euro", 1252, "\x80 price.opus", "\xE2\x82\xAC price.opus"},
    // Katakana SO: its second byte is 0x5C, the backslash.
    {"cp932_so", 932, "\x83\x5C\x83\x93\x83\x4F.opus", "\xE3\x82\xBD\xE3\x83\xB3\xE3\x82\xB0.opus"},
    {"cp932_kanji", 932, "\x89\xB9\x8A\x79\\\x95\x5C.opus", "\xE9\x9F\xB3\xE6\xA5\xBD\\\xE8\xA1\xA8.opus"},
};

unsigned ExpectedCodePage() {
    const char *env = std::getenv("KMP_EXPECT_ACP");
    return env != nullptr ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : 0;
}

void PrintTo(const NameCase &c, std::ostream *os) { *os << c.label; }

class AnsiToUtf8Test : public ::testing::TestWithParam<NameCase> {};

TEST_P(AnsiToUtf8Test, ConvertsThroughTheAnsiCodePage) {
    const NameCase &c = GetParam();
    const unsigned expected = ExpectedCodePage();
    if (c.code_page != 0) {
        if (expected != c.code_page) GTEST_SKIP() << "runs where KMP_EXPECT_ACP=" << c.code_page;
        ASSERT_EQ(GetACP(), expected) << "the test run's locale did not give the code page it asked for";
    }
    const std::unique_ptr<char[]> out = AnsiToUtf8(c.ansi);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out.get(), c.utf8);
}

INSTANTIATE_TEST_SUITE_P(Names, AnsiToUtf8Test, ::testing::ValuesIn(kNames),
                         [](const auto &p) { return std::string(p.param.label); });

TEST(AnsiToUtf8, NullGivesNull) { EXPECT_EQ(AnsiToUtf8(nullptr), nullptr); }

}  // namespace
