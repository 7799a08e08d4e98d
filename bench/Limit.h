#ifndef KMP_BENCH_LIMIT_H
#define KMP_BENCH_LIMIT_H

// The same work as the plug-in's, done straight on opusfile: the least any
// adapter can cost, against which the plug-in is measured.

#include "kmp_plugin.h"

#include <opusfile.h>

#include <cstdint>

constexpr uint32_t kHostBlock = 46080;  // the block size the plug-in reports

// Fills one host buffer as Decode does: op_read_stereo into it until it is
// full or the stream ends, going on past holes. Returns the bytes written.
uint32_t LimitFill(OggOpusFile *stream, uint8_t *buffer, uint32_t size);

// The tag query: opens the file, hands the six tags to sink, closes it.
int32_t LimitTags(const char *path, TagSink *sink);

#endif
