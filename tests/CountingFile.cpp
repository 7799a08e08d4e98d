#include "CountingFile.h"

#include <algorithm>

CountingFile::CountingFile(const std::string &path) : file_(std::fopen(path.c_str(), "rb")) {
    if (file_ == nullptr) return;
    // The file stays ours (no close callback), whether the open succeeds or not.
    const OpusFileCallbacks callbacks = {Read, Seek, Tell, nullptr};
    int error = 0;
    stream_ = op_open_callbacks(this, &callbacks, nullptr, 0, &error);
}

CountingFile::~CountingFile() {
    if (stream_ != nullptr) op_free(stream_);
    if (file_ != nullptr) std::fclose(file_);
}

ReadCount CountingFile::TakeCount() {
    const ReadCount count = count_;
    count_ = ReadCount{};
    return count;
}

int CountingFile::Read(void *self, unsigned char *ptr, int nbytes) {
    auto *f = static_cast<CountingFile *>(self);
    const int64_t at = Tell(self);
    const size_t got = std::fread(ptr, 1, static_cast<size_t>(nbytes), f->file_);
    if (got > 0) {
        f->count_.bytes += static_cast<int64_t>(got);
        f->count_.lowest_offset = f->count_.lowest_offset < 0 ? at : std::min(f->count_.lowest_offset, at);
    }
    return static_cast<int>(got);
}

// The test files are a few megabytes, so long offsets do on every platform.
int CountingFile::Seek(void *self, opus_int64 offset, int whence) {
    return std::fseek(static_cast<CountingFile *>(self)->file_, static_cast<long>(offset), whence);
}

opus_int64 CountingFile::Tell(void *self) { return std::ftell(static_cast<CountingFile *>(self)->file_); }
