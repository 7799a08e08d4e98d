#ifndef KMP_OPUS_STREAM_H
#define KMP_OPUS_STREAM_H

#include <opusfile.h>

#include <memory>

struct OpusFileDeleter {
    void operator()(OggOpusFile *stream) const noexcept { op_free(stream); }
};

// An open opusfile stream; released with op_free.
using OpusFilePtr = std::unique_ptr<OggOpusFile, OpusFileDeleter>;

// Opens the Ogg Opus file named in the system's ANSI code page. Returns null
// if the name cannot be converted or the file is not Ogg Opus; *error gets the
// library's code (0 on success). The converted name lives only around the
// library's open call.
OpusFilePtr OpenOpusStream(const char *ansi_name, int *error) noexcept;

// The same for a UTF-8 path: the platform's own half.
OpusFilePtr OpenOpusStreamUtf8(const char *utf8_path, int *error) noexcept;

#endif
