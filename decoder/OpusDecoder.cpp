#include "OpusDecoder.h"

#include <cstring>

namespace {

constexpr uint32_t kSampleRate = 48000;  // opusfile always decodes at 48 kHz
constexpr uint32_t kChannels = 2;        // op_read_stereo downmixes or upmixes every source
constexpr uint32_t kBitsPerSample = 16;
constexpr uint32_t kBytesPerValue = kBitsPerSample / 8;
constexpr uint32_t kBlockFrames = 11520;  // 240 ms

// A damaged file reports one hole per gap it skips and one error per packet
// the decoder rejects. Each consumes input, so this only bounds the work of
// a single call on a file that is nothing but damage; ordinary damage never
// comes near it.
constexpr int kMaxDamagePerCall = 256;

// What op_read_stereo reports and playback goes on after: the library has
// consumed the damaged part (a lost page, a packet the decoder rejects) and
// the next read starts after it. Every other error consumes nothing (a read
// that failed, a file that shrank, no memory), so reading again would only
// repeat it: it ends the call, and with nothing written, playback.
bool PlaysOnAfter(int error) { return error == OP_HOLE || error == OP_EBADPACKET; }

// Milliseconds of a sample count at 48 kHz, truncated, as the host's 32 bits.
// Dividing by the samples in a millisecond gives what multiplying by 1000
// and dividing by the rate would, without the product, which overflows for
// the counts a damaged file's granule positions can make.
static_assert(kSampleRate % 1000 == 0);
uint32_t SamplesToMs(ogg_int64_t samples) {
    return static_cast<uint32_t>(samples / (kSampleRate / 1000));
}

}  // namespace

int32_t COpusDecoder::OpenFile(const char *file_name, SoundFormat *out) noexcept {
    int error = 0;
    stream_ = OpenOpusStream(file_name, &error);
    if (!stream_) return 0;

    format_ = SoundFormat{};
    format_.sample_rate = kSampleRate;
    format_.channels = kChannels;
    format_.bits_per_sample = kBitsPerSample;
    format_.block_bytes = kBytesPerValue * kChannels * kBlockFrames;
    // A stream that cannot seek (a pipe) has no known total: report an
    // unknown length rather than the error code read as a length.
    const ogg_int64_t total = op_pcm_total(stream_.get(), -1);
    format_.length_ms = total >= 0 ? SamplesToMs(total) : 0;
    format_.seekable = op_seekable(stream_.get()) ? 1 : 0;

    if (out != nullptr) *out = format_;
    return 1;
}

uint32_t COpusDecoder::Decode(uint8_t *buffer, uint32_t size) noexcept {
    if (!stream_ || buffer == nullptr) return 0;

    // Sample values are decoded straight into the host's buffer; only whole
    // frames are asked for, so a call too small for one never reaches the
    // library.
    auto *position = reinterpret_cast<opus_int16 *>(buffer);
    uint32_t values = size / kBytesPerValue;
    uint32_t written = 0;
    int damage = 0;
    while (values >= kChannels) {
        const int frames = op_read_stereo(stream_.get(), position, static_cast<int>(values));
        if (PlaysOnAfter(frames) && ++damage <= kMaxDamagePerCall) continue;
        if (frames <= 0) break;
        const uint32_t count = static_cast<uint32_t>(frames) * kChannels;
        position += count;
        values -= count;
        written += count * kBytesPerValue;
    }
    // op_read_stereo may use the room past what it reports as scratch space,
    // so the unwritten tail is cleared last: the host always gets silence
    // there, never stale or half-decoded samples.
    std::memset(buffer + written, 0, size - written);
    return written;
}

uint32_t COpusDecoder::Seek(uint32_t position_ms) noexcept {
    if (!stream_) return 0;
    OggOpusFile *stream = stream_.get();

    // Past the end the host is asking to start over.
    if (position_ms > format_.length_ms) {
        op_pcm_seek(stream, 0);
        return 0;
    }
    const auto target = static_cast<ogg_int64_t>(uint64_t{position_ms} * kSampleRate / 1000);
    if (target > 0 && target == op_pcm_total(stream, -1)) {
        // opusfile seeks only to a sample it can still play, so the very end
        // is reached from the last sample: step onto it and read it away.
        if (op_pcm_seek(stream, target - 1) != 0) return 0;
        opus_int16 last_frame[kChannels];
        if (op_read_stereo(stream, last_frame, kChannels) < 0) return 0;
    } else if (op_pcm_seek(stream, target) != 0) {
        return 0;
    }
    const ogg_int64_t reached = op_pcm_tell(stream);
    if (reached < 0) return 0;
    return SamplesToMs(reached);
}

void COpusDecoder::CloseStream() noexcept { stream_.reset(); }
