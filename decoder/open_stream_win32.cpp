#include "OpusStream.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <new>

namespace {

// UTF-16 for _wopen. opusfile's op_open_file makes this conversion itself,
// but decodes four-byte sequences wrongly, so a name with a character beyond
// the Basic Multilingual Plane (an emoji, a rare CJK character) would open a
// different path; the system's converter has no such fault.
std::unique_ptr<wchar_t[]> Utf8ToWide(const char *utf8) noexcept {
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (length <= 0) return nullptr;
    std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[static_cast<size_t>(length)]);
    if (!wide || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide.get(), length) <= 0) return nullptr;
    return wide;
}

}  // namespace

OpusFilePtr OpenOpusStreamUtf8(const char *utf8_path, int *error) noexcept {
    *error = OP_EFAULT;
    const std::unique_ptr<wchar_t[]> wide = Utf8ToWide(utf8_path);
    if (!wide) return nullptr;

    const int fd = _wopen(wide.get(), _O_RDONLY | _O_BINARY);
    if (fd < 0) return nullptr;
    OpusFileCallbacks callbacks;
    void *file = op_fdopen(&callbacks, fd, "rb");
    if (file == nullptr) {
        _close(fd);
        return nullptr;
    }
    // Unlike op_open_file, a failed op_open_callbacks leaves the file ours.
    OpusFilePtr stream(op_open_callbacks(file, &callbacks, nullptr, 0, error));
    if (!stream) callbacks.close(file);
    return stream;
}
