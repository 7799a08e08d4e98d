// Hands the host six tags of a file's comment header. The query opens its own
// stream and releases it before returning, so it never disturbs a decoder
// instance, even one playing the same file.

#include "kmp_plugin.h"
#include "decoder/OpusStream.h"
#include "module/FpEnvironment.h"
#include "module/HostEntry.h"
#include "module/Processor.h"
#include "module/StackGuard.h"

namespace {

struct TagRow {
    const char *field;  // Vorbis comment field name, matched without regard to case
    const char *key;    // the host's key
};

// Visited in this order, which is the order the host receives the tags in.
constexpr TagRow kTagMap[] = {
    {"TITLE", "title"},
    {"ARTIST", "artist"},
    {"ALBUM", "album"},
    {"DESCRIPTION", "comment"},
    {"GENRE", "genre"},
    {"DATE", "date"},
};

// Kept out of the export, so that nothing of it (the floating-point guard's
// MXCSR above all) can be scheduled before the processor check there.
[[gnu::noinline]] int32_t QueryTags(const char *file_name, TagSink *sink) noexcept {
    // Only the open computes; the comment lookups and the release are string
    // work and frees. So the libraries' floating-point environment covers
    // the open alone, and the sink, the host's code, runs in the host's own.
    int error = 0;
    const OpusFilePtr stream = [&] {
        const FpEnvironmentGuard fp;
        return OpenOpusStream(file_name, &error);
    }();
    if (!stream || error != 0) return 0;

    // Link -1 is the current one, which on a freshly opened stream is the first.
    const OpusTags *tags = op_tags(stream.get(), -1);
    if (tags == nullptr) return 1;
    for (const TagRow &row : kTagMap) {
        if (opus_tags_query_count(tags, row.field) <= 0) continue;
        // Only the first occurrence counts; the value stays the library's.
        const char *value = opus_tags_query(tags, row.field, 0);
        if (value != nullptr) sink->put_tag(row.key, value);
    }
    return 1;
}

}  // namespace

extern "C" KMP_BEFORE_STACK_GUARD KMP_HOST_ENTRY int32_t KMP_API kmp_GetTestTagInfo(const char *file_name,
                                                                                  TagSink *sink) noexcept {
    // Nothing could be delivered to a null sink, and a processor the plug-in
    // cannot run on must not reach the libraries: either way the file is not
    // even opened.
    if (sink == nullptr || !ProcessorIsSupported()) return 0;
    SeedStackGuard();
    return QueryTags(file_name, sink);
}
