/*
 * Writes a WAV file in one pass: Open puts down a header with a data size of zero, Write appends
 * samples and counts their bytes, and Finish goes back to overwrite the header with the real size.
 * Write and Finish may be called only after a successful Open, since they use file_ untested. The
 * destructor closes a file that Finish has not.
 */
#include "WavWriter.h"

#include <cerrno>
#include <cstring>
#include <limits>

namespace {

constexpr uint32_t kHeaderBytes = 44;

// Lowest byte first, as RIFF wants: 0x1234 in 2 bytes becomes 34 12.
void PutLe(uint8_t *at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The canonical header of integer PCM WAVE.
void MakeHeader(uint8_t *h, const SoundFormat &f, uint32_t data_bytes) {
    const uint32_t frame_bytes = f.channels * (f.bits_per_sample / 8);
    std::memcpy(h, "RIFF", 4);
    // Leaves out the 8 bytes up to and including this field: 1000 data bytes give 1036.
    PutLe(h + 4, data_bytes + kHeaderBytes - 8, 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLe(h + 16, 16, 4);
    PutLe(h + 20, 1, 2);
    PutLe(h + 22, f.channels, 2);
    PutLe(h + 24, f.sample_rate, 4);
    PutLe(h + 28, f.sample_rate * frame_bytes, 4);
    PutLe(h + 32, frame_bytes, 2);
    PutLe(h + 34, f.bits_per_sample, 2);
    std::memcpy(h + 36, "data", 4);
    PutLe(h + 40, data_bytes, 4);
}

}  // namespace

WavWriter::~WavWriter() {
    if (file_ != nullptr) std::fclose(file_);
}

bool WavWriter::Open(const std::string &path, const SoundFormat &format, std::string *error) {
    path_ = path;
    format_ = format;
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        *error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    uint8_t header[kHeaderBytes];
    MakeHeader(header, format_, 0);  // sizes follow in Finish
    if (std::fwrite(header, 1, sizeof header, file_) != sizeof header) {
        *error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

bool WavWriter::Write(const uint8_t *data, uint32_t size) {
    data_bytes_ += size;
    return std::fwrite(data, 1, size, file_) == size;
}

bool WavWriter::Finish(std::string *error) {
    // RIFF sizes are 32-bit: a longer stream keeps its samples but caps the
    // header, as other tools do.
    constexpr uint64_t kMaxData = std::numeric_limits<uint32_t>::max() - kHeaderBytes;
    uint8_t header[kHeaderBytes];
    // The cap of 4294967251 leaves room for the 36 that MakeHeader adds, which would otherwise
    // wrap round.
    MakeHeader(header, format_, static_cast<uint32_t>(data_bytes_ < kMaxData ? data_bytes_ : kMaxData));
    const bool ok = std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(header, 1, sizeof header, file_) == sizeof header;
    const bool closed = std::fclose(file_) == 0;
    // Cleared even when closing failed, so that the destructor does not close it again.
    file_ = nullptr;
    if (!ok || !closed) {
        *error = "cannot finish '" + path_ + "': " + std::strerror(errno);
        return false;
    }
    return true;
}
