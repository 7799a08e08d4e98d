#include "OpusStream.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <new>

namespace {

// UTF-16 for CreateFileW. opusfile's op_open_file makes this conversion itself,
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

// The file's handle, closed unless a C run-time descriptor has taken it over.
struct HandleCloser {
    void operator()(void *handle) const noexcept { CloseHandle(handle); }
};
using FileHandle = std::unique_ptr<void, HandleCloser>;

// A C run-time descriptor, closed (and the handle beneath it with it) unless
// a stdio stream has taken it over.
class Descriptor {
public:
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) _close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const noexcept { return fd_; }
    void release() noexcept { fd_ = -1; }

private:
    int fd_;
};

// The stream opusfile reads through, closed with the callbacks' own close
// unless the library has taken it over.
struct SourceCloser {
    op_close_func close;
    void operator()(void *source) const noexcept { close(source); }
};
using Source = std::unique_ptr<void, SourceCloser>;

// The plug-in only reads, so it lets others do anything meanwhile, renaming
// and deleting included: a user may rename, move or delete a song that
// plays, and the open handle plays on to the end (a deleted file goes when
// the handle is closed). The C run-time's _wopen shares reading and writing
// only, which locked a playing file against renaming and deleting.
// The handle is not inherited, so no program the host starts keeps the file
// after the host has closed it.
FileHandle OpenForReading(const wchar_t *path) noexcept {
    const HANDLE handle = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return FileHandle(handle != INVALID_HANDLE_VALUE ? handle : nullptr);
}

}  // namespace

// From here each owner hands the file on to the next: the handle to a
// descriptor, the descriptor to a stdio stream, the stream to opusfile, which
// closes it with the stream it returns. Whichever step fails, the file is
// closed by the last owner it had.
OpusFilePtr OpenOpusStreamUtf8(const char *utf8_path, int *error, RawFile *raw) noexcept {
    *error = OP_EFAULT;
    const std::unique_ptr<wchar_t[]> wide = Utf8ToWide(utf8_path);
    if (!wide) return nullptr;
    // The second handle first, from the same name, so that both are the one
    // file even if it is renamed just after.
    FileHandle second = raw != nullptr ? OpenForReading(wide.get()) : FileHandle();

    FileHandle handle = OpenForReading(wide.get());
    if (!handle) return nullptr;
    Descriptor fd(_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), _O_RDONLY | _O_BINARY));
    if (fd.get() < 0) return nullptr;
    static_cast<void>(handle.release());

    OpusFileCallbacks callbacks;
    void *const file = op_fdopen(&callbacks, fd.get(), "rb");
    if (file == nullptr) return nullptr;
    fd.release();
    Source source(file, SourceCloser{callbacks.close});

    // Unlike op_open_file, a failed op_open_callbacks leaves the source ours.
    OpusFilePtr stream(op_open_callbacks(source.get(), &callbacks, nullptr, 0, error));
    if (stream) {
        static_cast<void>(source.release());
        if (second) raw->handle_ = reinterpret_cast<intptr_t>(second.release());
    }
    return stream;
}

// A handle of its own reads at the offset given in OVERLAPPED, so the file
// pointer it moves is nobody else's.
size_t RawFile::ReadAt(int64_t offset, uint8_t *data, size_t size) const noexcept {
    if (handle_ == kClosed || offset < 0) return 0;
    size_t done = 0;
    while (done < size) {
        const uint64_t at = static_cast<uint64_t>(offset) + done;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(size - done < 0x10000000 ? size - done : 0x10000000);
        if (!ReadFile(reinterpret_cast<HANDLE>(handle_), data + done, want, &got, &where) || got == 0) break;
        done += got;
    }
    return done;
}

void RawFile::Close() noexcept {
    if (handle_ != kClosed) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kClosed;
}
