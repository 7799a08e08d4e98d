/*
 * Opens the path through opusfile, then again as a separate descriptor read with pread.
 */
#include "OpusStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

OpusFilePtr OpenOpusStreamUtf8(const char *utf8_path, int *error, RawFile *raw) noexcept {
    *error = 0;
    OpusFilePtr stream(op_open_file(utf8_path, error));
    // A failed open gives -1, equal to kClosed, and the stream is still returned.
    if (stream && raw != nullptr) raw->handle_ = open(utf8_path, O_RDONLY | O_CLOEXEC);
    return stream;
}

size_t RawFile::ReadAt(int64_t offset, uint8_t *data, size_t size) const noexcept {
    if (handle_ == kClosed || offset < 0) return 0;
    size_t done = 0;
    // pread may return short, so this repeats until size, end of file or an error.
    while (done < size) {
        const ssize_t got = pread(static_cast<int>(handle_), data + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

void RawFile::Close() noexcept {
    if (handle_ != kClosed) close(static_cast<int>(handle_));
    // The reset makes the destructor's later Close do nothing.
    handle_ = kClosed;
}
