/* kmp_plugin.h compiled as C, the oldest C it is for (C99), with the
   project's warnings: a module record and what its entries write, made by C
   code the way a plug-in in C would make them, for test_plugin_header.cpp
   to read through the C++ declarations. Every field has a value of its own,
   so that one C lays out elsewhere than C++ shows. */
#include "kmp_plugin.h"

static void KMP_API Startup(void) {}
static void KMP_API Shutdown(void) {}
static void KMP_API Spare(void) {}

/* The format 1, 2, ... 8 field by field; the handle is the name. */
static DecoderHandle KMP_API Open(const char *file_name, SoundFormat *format) {
    format->sample_rate = 1;
    format->channels = 2;
    format->bits_per_sample = 3;
    format->length_ms = 4;
    format->seekable = 5;
    format->block_bytes = 6;
    format->reserved1 = 7;
    format->reserved2 = 8;
    return (DecoderHandle)file_name;
}

static void KMP_API Close(DecoderHandle handle) { (void)handle; }

/* One byte, the handle's first, and half the size asked. */
static uint32_t KMP_API Decode(DecoderHandle handle, uint8_t *buffer, uint32_t size) {
    buffer[0] = *(const uint8_t *)handle;
    return size / 2;
}

static uint32_t KMP_API Seek(DecoderHandle handle, uint32_t position_ms) {
    (void)handle;
    return position_ms + 1;
}

static const char *const kExtensions[] = {".c99", NULL};

/* In the order of the declaration, as C lays the fields out. */
static const ModuleRecord kRecord = {
    100, 0x0C99, "made in C", "a record of C", kExtensions, 3,
    Startup, Shutdown, Open, Spare, Close, Decode, Seek,
};

const ModuleRecord *KMP_API kmp_record_made_in_c(void);
const ModuleRecord *KMP_API kmp_record_made_in_c(void) { return &kRecord; }

size_t kmp_sizes_in_c(size_t *module_record);
size_t kmp_sizes_in_c(size_t *module_record) {
    *module_record = sizeof(ModuleRecord);
    return sizeof(SoundFormat);
}
