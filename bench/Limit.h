#ifndef KMP_BENCH_LIMIT_H
#define KMP_BENCH_LIMIT_H

// The same work as the plug-in's, done straight on opusfile: the least any
// adapter can cost, against which the plug-in is measured.

#include "kmp_plugin.h"

#include <opusfile.h>

#include <cstdint>

constexpr uint32_t kHostBlock = 46080;  // the block size the plug-in reports

// Fills one host buffer with op_read_stereo straight into it until it is
// full or the stream ends, going on past holes. Returns the bytes written.
// Decode does more: it gives every read room for a whole packet, through a
// buffer of its own at the end of a call, and silence for damage. Its bytes
// are these wherever the stream is too quiet for opusfile's soft clipper
// and undamaged, as the benchmark's files are (both sides are checked).
uint32_t LimitFill(OggOpusFile *stream, uint8_t *buffer, uint32_t size);

// The tag query: opens the file, hands the six tags to sink, closes it.
int32_t LimitTags(const char *path, TagSink *sink);

#endif
