// The module record and the entries as the host meets them.

#include "Harness.h"
#include "PluginVersion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <random>
#include <string>
#include <thread>

namespace {

TEST(ModuleRecord, HoldsThePluginsValues) {
    const auto get = reinterpret_cast<KmpGetModuleFn>(Plugin().Symbol("kmp_GetTestModule"));
    ASSERT_NE(get, nullptr);
    const ModuleRecord *m = get();
    EXPECT_EQ(m, get()) << "the record must not move";
    // The layout's version, which the host reads the record by, and the
    // plug-in's, 1.01 (hex 0101), the values the host is promised; that the
    // build makes the second of the project's version is
    // PluginVersionIsTheProjectsVersion.
    EXPECT_EQ(m->module_version, 100u);
    EXPECT_EQ(m->plugin_version, 257u);
    EXPECT_STREQ(m->description, "Opus decoder plugin for KbMedia Player");
    ASSERT_NE(m->credits, nullptr);
    EXPECT_NE(std::strstr(m->credits, "Xiph.Org"), nullptr);
    EXPECT_EQ(std::strchr(m->credits, '\n'), nullptr) << "credits are one line";
    ASSERT_NE(m->extensions, nullptr);
    EXPECT_STREQ(m->extensions[0], ".opus");
    EXPECT_EQ(m->extensions[1], nullptr);
    EXPECT_EQ(m->reentrant, 1u);
    EXPECT_EQ(m->spare_entry, nullptr);
    ASSERT_NE(m->startup, nullptr);
    ASSERT_NE(m->shutdown, nullptr);
    EXPECT_NE(m->open, nullptr);
    EXPECT_NE(m->close, nullptr);
    EXPECT_NE(m->decode, nullptr);
    EXPECT_NE(m->seek, nullptr);
    m->startup();
    m->shutdown();
}

// The record's number is the project's version, its digits read as
// hexadecimal (1.01 is 0x0101, 1.10 would be 0x0110), and shows as it.
TEST(ModuleRecord, PluginVersionIsTheProjectsVersion) {
    const std::string version = KMP_RELEASE_VERSION;
    const size_t dot = version.find('.');
    ASSERT_NE(dot, std::string::npos) << version;
    ASSERT_EQ(version.size() - dot, 3u) << version << ": two digits after the point";
    EXPECT_EQ(Module().plugin_version, std::stoul(version.substr(0, dot) + version.substr(dot + 1), nullptr, 16));
    EXPECT_EQ(PluginVersionText(Module().plugin_version), version);
}

// How kmphost shows each record's number of the table of release versions,
// which the build's own reading is held to as well (release_versions.cmake).
TEST(ModuleRecord, VersionTableShowsAsThePlayerShowsIt) {
    std::ifstream table(KMP_RELEASE_VERSIONS_TABLE);
    ASSERT_TRUE(table) << KMP_RELEASE_VERSIONS_TABLE;
    int rows = 0;
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string version, record, resource, shown;
        ASSERT_TRUE(fields >> version >> record >> resource >> shown) << line;
        EXPECT_EQ(PluginVersionText(static_cast<uint32_t>(std::stoul(record, nullptr, 16))), shown) << line;
        ++rows;
    }
    EXPECT_GE(rows, 5);
}

TEST(Entries, NullHandleIsRefusedWithoutTouchingMemory) {
    uint8_t buffer[16];
    std::memset(buffer, 0xCD, sizeof buffer);
    EXPECT_EQ(Module().decode(nullptr, buffer, sizeof buffer), 0u);
    EXPECT_EQ(buffer[0], 0xCD);
    EXPECT_EQ(Module().seek(nullptr, 1000), 0u);
    Module().close(nullptr);
}

class UnplayableTest : public ::testing::TestWithParam<std::string> {};

TEST_P(UnplayableTest, OpenFailsAndLeavesTheFormatUntouched) {
    SoundFormat f;
    std::memset(&f, 0xAB, sizeof f);
    SoundFormat untouched = f;
    EXPECT_EQ(Module().open(Fixture(GetParam()).c_str(), &f), nullptr);
    EXPECT_EQ(std::memcmp(&f, &untouched, sizeof f), 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, UnplayableTest, ::testing::ValuesIn(UnplayableFixtures()),
                         [](const auto &p) { return p.param.substr(0, p.param.find('.')); });

TEST(Entries, OpenAcceptsNullArguments) {
    SoundFormat f{};
    EXPECT_EQ(Module().open(nullptr, &f), nullptr);
    EXPECT_EQ(Module().open("", &f), nullptr);
    // Without a format record the file still opens; there is just nothing to fill.
    const DecoderHandle h = Module().open(Fixture("stereo.opus").c_str(), nullptr);
    EXPECT_NE(h, nullptr);
    Module().close(h);
}

// Two handles on one file share nothing: each decodes and seeks as a handle
// alone does through the same calls.
TEST(Entries, TwoHandlesOnOneFileAreIndependent) {
    const std::string file = Fixture("stereo.opus");
    const Handle a = OpenHandle(file);
    const Handle b = OpenHandle(file);
    const Handle alone_a = OpenHandle(file);
    const Handle alone_b = OpenHandle(file);
    ASSERT_TRUE(a && b && alone_a && alone_b);
    ASSERT_NE(a.get(), b.get());
    std::mt19937 rng(7);
    Bytes buffer(11520), expected(11520);
    for (int step = 0; step < 40; ++step) {
        const bool first = rng() % 2 == 0;
        DecoderHandle h = first ? a.get() : b.get();
        DecoderHandle alone = first ? alone_a.get() : alone_b.get();
        if (rng() % 5 == 0) {
            const uint32_t ms = static_cast<uint32_t>(rng() % 3000);
            ASSERT_EQ(Module().seek(h, ms), ms);
            ASSERT_EQ(Module().seek(alone, ms), ms);
        }
        const uint32_t got = Module().decode(h, buffer.data(), 11520);
        ASSERT_EQ(got, Module().decode(alone, expected.data(), 11520));
        ASSERT_TRUE(buffer == expected) << "step " << step;
    }
}

// The record says reentrant: handles used from several threads at once give
// each thread exactly what one thread alone gets.
TEST(Entries, HandlesOnSeveralThreadsDecodeAsAlone) {
    const std::vector<std::string> files = {"stereo.opus", "surround51.opus", "chained.opus", "stereo.opus"};
    auto size = [](size_t i) { return 4096 + 4 * static_cast<uint32_t>(i); };
    std::vector<Bytes> expected;
    for (size_t i = 0; i < files.size(); ++i) expected.push_back(ReferenceDecode(Fixture(files[i])));
    std::vector<Bytes> got(files.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < files.size(); ++i) {
        threads.emplace_back([&, i] { got[i] = DecodeFile(Fixture(files[i]), size(i)); });
    }
    for (auto &t : threads) t.join();
    for (size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(got[i] == expected[i]) << files[i];
}

}  // namespace
