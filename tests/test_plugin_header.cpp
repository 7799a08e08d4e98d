// The records of kmp_plugin.h as C lays them out (plugin_header.c) read
// through the C++ declarations: the same sizes, every field where C put it,
// and every entry callable with the calling convention C gave it.

#include "kmp_plugin.h"

#include <gtest/gtest.h>

#include <cstring>

extern "C" {
const ModuleRecord *KMP_API kmp_record_made_in_c(void);
size_t kmp_sizes_in_c(size_t *module_record);
}

namespace {

TEST(PluginHeader, RecordsHaveTheSizesInCAsInCxx) {
    size_t module_record = 0;
    EXPECT_EQ(kmp_sizes_in_c(&module_record), sizeof(SoundFormat));
    EXPECT_EQ(module_record, sizeof(ModuleRecord));
}

TEST(PluginHeader, ARecordMadeInCReadsFieldForFieldInCxx) {
    const ModuleRecord *r = kmp_record_made_in_c();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->module_version, 100u);
    EXPECT_EQ(r->plugin_version, 0x0C99u);
    EXPECT_STREQ(r->credits, "made in C");
    EXPECT_STREQ(r->description, "a record of C");
    ASSERT_NE(r->extensions, nullptr);
    EXPECT_STREQ(r->extensions[0], ".c99");
    EXPECT_EQ(r->extensions[1], nullptr);
    EXPECT_EQ(r->reentrant, 3u);
    ASSERT_TRUE(r->startup && r->shutdown && r->open && r->spare_entry && r->close && r->decode && r->seek);
    r->startup();
    r->spare_entry();

    SoundFormat f;
    std::memset(&f, 0, sizeof f);
    const char name[] = "Z";
    const DecoderHandle h = r->open(name, &f);
    EXPECT_EQ(h, name);
    const uint32_t fields[] = {f.sample_rate, f.channels, f.bits_per_sample, f.length_ms,
                               f.seekable,    f.block_bytes, f.reserved1,     f.reserved2};
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(fields[i], i + 1) << "field " << i << " of the format";
    uint8_t buffer[8] = {};
    EXPECT_EQ(r->decode(h, buffer, 8), 4u);
    EXPECT_EQ(buffer[0], 'Z');
    EXPECT_EQ(r->seek(h, 41), 42u);
    r->close(h);
    r->shutdown();
}

}  // namespace
