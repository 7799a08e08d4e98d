#ifndef KMP_OPUS_STREAM_H
#define KMP_OPUS_STREAM_H

#include <opusfile.h>

#include <cstddef>
#include <cstdint>
#include <memory>

struct OpusFileDeleter {
    void operator()(OggOpusFile *stream) const noexcept { op_free(stream); }
};

// An open opusfile stream; released with op_free.
using OpusFilePtr = std::unique_ptr<OggOpusFile, OpusFileDeleter>;

// A second way into the file that the library reads, to look at its pages
// without disturbing the library: a handle of its own, opened together with
// the library's (so that a rename or a delete meanwhile changes nothing for
// either), read at an offset, with no file position shared with anyone.
class RawFile {
public:
    RawFile() noexcept = default;
    ~RawFile() { Close(); }
    RawFile(const RawFile &) = delete;
    RawFile &operator=(const RawFile &) = delete;

    bool is_open() const noexcept { return handle_ != kClosed; }
    // Up to size bytes from offset into data: fewer at the end of the file,
    // 0 on an error or when nothing is open.
    size_t ReadAt(int64_t offset, uint8_t *data, size_t size) const noexcept;
    void Close() noexcept;

private:
    friend OpusFilePtr OpenOpusStreamUtf8(const char *utf8_path, int *error, RawFile *raw) noexcept;

    // A descriptor or a handle, whichever the platform's files are.
    static constexpr intptr_t kClosed = -1;
    intptr_t handle_ = kClosed;
};

// Opens the Ogg Opus file named in the system's ANSI code page. Returns null
// if the name cannot be converted or the file is not Ogg Opus; *error gets the
// library's code (0 on success). The converted name lives only around the
// library's open call. Given raw, opens it on the same file as well, where
// the platform allows (the stream plays without it).
OpusFilePtr OpenOpusStream(const char *ansi_name, int *error, RawFile *raw = nullptr) noexcept;

// The same for a UTF-8 path: the platform's own half.
OpusFilePtr OpenOpusStreamUtf8(const char *utf8_path, int *error, RawFile *raw = nullptr) noexcept;

#endif
