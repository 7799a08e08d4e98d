// File names beyond ASCII, as the host hands them over on Windows: in the
// system's ANSI code page, which for these tests the run sets through the
// process's locale and names in KMP_EXPECT_ACP.

#include "decoder/OpusStream.h"
#include "Harness.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct NamedCopy {
    unsigned code_page;
    const char *label;
    const wchar_t *name;    // what the file is called
    const char *ansi;       // the same name in that code page, as the host passes it
};

const NamedCopy kCopies[] = {
    {1252, "cafe", L"caf\u00E9.opus", "caf\xE9.opus"},
    // Its second byte of the first character is 0x5C, a backslash to anything
    // that splits the name byte by byte.
    {932, "katakana_so", L"\u30BD\u30F3\u30B0\u8868.opus", "\x83\x5C\x83\x93\x83\x4F\x95\x5C.opus"},
};

unsigned ExpectedCodePage() {
    const char *env = std::getenv("KMP_EXPECT_ACP");
    return env != nullptr ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : 0;
}

// A copy of a fixture under a wide name, in the fixture folder.
std::wstring CopyFixtureAs(const wchar_t *name) {
    const std::string from = Fixture("tags_all.opus");
    const int n = MultiByteToWideChar(CP_UTF8, 0, from.c_str(), -1, nullptr, 0);
    std::wstring wide_from(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, from.c_str(), -1, wide_from.data(), n);
    wide_from.resize(static_cast<size_t>(n - 1));
    std::wstring to = wide_from.substr(0, wide_from.find_last_of(L"/\\") + 1) + name;
    if (!CopyFileW(wide_from.c_str(), to.c_str(), FALSE)) return {};
    return to;
}

std::string ToUtf8(const std::wstring &w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

void PrintTo(const NamedCopy &c, std::ostream *os) { *os << c.label; }

class AnsiNameTest : public ::testing::TestWithParam<NamedCopy> {};

TEST_P(AnsiNameTest, OpensAndReadsTagsByTheHostsName) {
    const NamedCopy &c = GetParam();
    if (ExpectedCodePage() != c.code_page) GTEST_SKIP() << "runs where KMP_EXPECT_ACP=" << c.code_page;
    ASSERT_EQ(GetACP(), c.code_page) << "the test run's locale did not give the code page it asked for";
    const std::wstring path = CopyFixtureAs(c.name);
    ASSERT_FALSE(path.empty());
    const std::string dir = Fixture("");
    const std::string ansi_path = dir + c.ansi;

    SoundFormat f{};
    const Handle h = OpenHandle(ansi_path, &f);
    EXPECT_TRUE(h) << c.label;
    EXPECT_EQ(f.sample_rate, 48000u);
    RecordingSink sink;
    EXPECT_EQ(Plugin().tag_info()(ansi_path.c_str(), &sink), 1);
    EXPECT_EQ(sink.pairs.size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(Names, AnsiNameTest, ::testing::ValuesIn(kCopies),
                         [](const auto &p) { return std::string(p.param.label); });

// opusfile's own UTF-8 to UTF-16 conversion garbles four-byte sequences, so
// op_open_file misses a file whose name holds a character beyond the Basic
// Multilingual Plane; the plug-in's open does not depend on it.
TEST(Utf8Path, CharactersBeyondTheBmpOpenWhereOpusfileAloneFails) {
    const std::wstring path = CopyFixtureAs(L"\U0001F3B5 beyond.opus");
    ASSERT_FALSE(path.empty());
    const std::string utf8 = ToUtf8(path);
    int error = 0;
    OggOpusFile *direct = op_open_file(utf8.c_str(), &error);
    EXPECT_EQ(direct, nullptr) << "opusfile opens it itself now: the plug-in's own conversion may go";
    op_free(direct);
    const OpusFilePtr ours = OpenOpusStreamUtf8(utf8.c_str(), &error);
    EXPECT_TRUE(ours);
    EXPECT_EQ(error, 0);
}

}  // namespace
