/*
 * Calls opusfile directly, either decoding from an open stream into the caller's buffer or opening
 * a file just long enough to deliver its tags.
 */
#include "Limit.h"

uint32_t LimitFill(OggOpusFile *stream, uint8_t *buffer, uint32_t size) {
    auto *pcm = reinterpret_cast<opus_int16 *>(buffer);
    uint32_t values = size / 2;
    uint32_t filled = 0;
    // A frame needs two values: a size of 2 bytes gives one, so nothing is read.
    while (values - filled >= 2) {
        const int frames = op_read_stereo(stream, pcm + filled, static_cast<int>(values - filled));
        // OP_HOLE is negative, so this test must precede the one that stops.
        if (frames == OP_HOLE) continue;
        if (frames <= 0) break;
        filled += static_cast<uint32_t>(frames) * 2;
    }
    return filled * 2;
}

int32_t LimitTags(const char *path, TagSink *sink) {
    static constexpr const char *kFields[][2] = {{"TITLE", "title"},           {"ARTIST", "artist"},
                                                 {"ALBUM", "album"},           {"DESCRIPTION", "comment"},
                                                 {"GENRE", "genre"},           {"DATE", "date"}};
    int error = 0;
    OggOpusFile *stream = op_open_file(path, &error);
    if (stream == nullptr) return 0;
    if (const OpusTags *tags = op_tags(stream, -1)) {
        for (const auto &field : kFields) {
            if (opus_tags_query_count(tags, field[0]) <= 0) continue;
            // The value belongs to the stream, so it is delivered before op_free; a repeated field
            // gives only its first.
            if (const char *value = opus_tags_query(tags, field[0], 0)) sink->put_tag(field[1], value);
        }
    }
    op_free(stream);
    return 1;
}
