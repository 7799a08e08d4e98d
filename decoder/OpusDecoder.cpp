#include "OpusDecoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kSampleRate = 48000;  // opusfile always decodes at 48 kHz
constexpr uint32_t kChannels = 2;        // op_read_stereo downmixes or upmixes every source
constexpr uint32_t kBitsPerSample = 16;
constexpr uint32_t kBytesPerValue = kBitsPerSample / 8;
constexpr uint32_t kBlockFrames = 11520;  // 240 ms

// Room for the longest Opus packet, 120 ms. op_read_stereo soft-clips the
// part of a decoded packet that fits the room it is given, and the
// clipper's curve depends on where that part ends, so a packet converted in
// two pieces comes out different from one converted whole. Given this much
// room, every read converts all that is left of a packet at once, and the
// samples no longer depend on how the host slices its calls.
constexpr uint32_t kPacketValues = 5760 * kChannels;

// A damaged file reports one hole per gap it skips and one error per packet
// the decoder rejects, and each consumes input. A call that meets a long run
// of them ends after this many with what it has, so that its work stays
// bounded; with nothing at all to give it reads on, since returning nothing
// would end playback.
constexpr int kMaxDamagePerCall = 256;

// Silence fills only what the file's granule positions can vouch for, and
// they are believed only while the length they give is at most 2 ms for
// every byte of the file: an average of 4 kbit/s over that length, below
// what any Opus encoder makes of sound even after a good part of the file is
// lost. A position damaged into a huge number (up to 2^63 samples, millions
// of years) would otherwise turn a few kilobytes into endless silence.
constexpr int64_t kMaxSilentSamplesPerByte = 96;

// What op_read_stereo reports and playback goes on after: the library has
// consumed the damaged part (a lost page, a packet the decoder rejects) and
// the next read starts after it. Every other error ends the call: a read
// that failed or a file that shrank consumes nothing and would only repeat,
// and no memory may pass.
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
    std::unique_ptr<opus_int16[]> held(new (std::nothrow) opus_int16[kPacketValues]);
    if (!held) return 0;
    int error = 0;
    stream_ = OpenOpusStream(file_name, &error);
    if (!stream_) return 0;
    held_ = std::move(held);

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
    const opus_int64 bytes = op_raw_total(stream_.get(), -1);
    silence_limit_ = total >= 0 && bytes > 0 && total / kMaxSilentSamplesPerByte <= bytes ? total : -1;

    if (out != nullptr) *out = format_;
    return 1;
}

uint32_t COpusDecoder::Decode(uint8_t *buffer, uint32_t size) noexcept {
    if (!stream_ || buffer == nullptr) return 0;
    OggOpusFile *stream = stream_.get();

    // Only whole frames are handed out, so a call too small for one never
    // reaches the library.
    auto *out = reinterpret_cast<opus_int16 *>(buffer);
    const uint32_t values = size / kBytesPerValue / kChannels * kChannels;
    uint32_t filled = 0;
    bool may_read = true;
    while (filled < values) {
        const uint32_t room = values - filled;
        if (silence_owed_ > 0) {
            const auto frames = static_cast<uint32_t>(std::min<int64_t>(silence_owed_, room / kChannels));
            std::memset(out + filled, 0, size_t{frames} * kChannels * kBytesPerValue);
            filled += frames * kChannels;
            silence_owed_ -= frames;
            Deliver(frames);
            continue;
        }
        if (held_begin_ < held_end_) {
            const uint32_t count = std::min(room, held_end_ - held_begin_);
            std::memcpy(out + filled, held_.get() + held_begin_, size_t{count} * kBytesPerValue);
            filled += count;
            held_begin_ += count;
            Deliver(count / kChannels);
            continue;
        }
        if (!may_read) break;

        // Straight into the host's buffer while it has room for a whole
        // packet; into the handle's own for the rest of the call, and for a
        // read that silence may have to go ahead of.
        const bool direct = room >= kPacketValues && !realign_ && !resync_;
        opus_int16 *target = direct ? out + filled : held_.get();
        const int result = op_read_stereo(stream, target, static_cast<int>(kPacketValues));
        if (result > 0) {
            const auto frames = static_cast<uint32_t>(result);
            damaged_run_ = 0;
            run_offset_ = -1;
            if (realign_ || resync_) {
                // The read returned all of its packet, so the library's
                // position is where the packet ends.
                const int64_t start = op_pcm_tell(stream) - frames;
                if (resync_) {
                    resync_ = false;
                    delivered_ = start;
                } else {
                    OweSilenceUntil(start);
                }
                realign_ = false;
            }
            if (direct) {
                filled += frames * kChannels;
                Deliver(frames);
            } else {
                held_begin_ = 0;
                held_end_ = frames * kChannels;
            }
            continue;
        }
        if (result == 0) {
            // The end. Whatever damage took from the end of the stream, or
            // positions that ran ahead of the audio, is made up to the
            // length the host was told.
            if (OweSilenceUntil(silence_limit_)) continue;
            break;
        }
        // Damage or an error: the library may have consumed a packet that
        // gave nothing (it does so even when it has no memory to decode it).
        realign_ = true;
        if (!PlaysOnAfter(result)) break;
        if (++damaged_run_ < kMaxDamagePerCall) continue;
        damaged_run_ = 0;
        // Where the library will go on from: after rejected packets, the end
        // of the last one, which is the silence the run has taken so far.
        OweSilenceUntil(op_pcm_tell(stream));
        if (filled > 0 || silence_owed_ > 0) {
            may_read = false;
            continue;
        }
        const opus_int64 offset = op_raw_tell(stream);
        if (offset == run_offset_) break;  // the library is making no progress
        run_offset_ = offset;
    }
    // op_read_stereo may use the room past what it reports as scratch space,
    // so the unwritten tail is cleared last: the host always gets silence
    // there, never stale or half-decoded samples.
    const uint32_t written = filled * kBytesPerValue;
    std::memset(buffer + written, 0, size - written);
    return written;
}

void COpusDecoder::Deliver(uint32_t frames) noexcept {
    // A seek can start from a position damaged into nearly the largest
    // there is; beyond any total silence may reach, it need not grow.
    delivered_ = delivered_ <= INT64_MAX - frames ? delivered_ + frames : INT64_MAX;
}

bool COpusDecoder::OweSilenceUntil(int64_t position) noexcept {
    if (resync_) return false;
    position = std::min(position, silence_limit_);
    if (position <= delivered_) return false;
    silence_owed_ = position - delivered_;
    return true;
}

void COpusDecoder::StartFromLibraryPosition(bool seek_succeeded) noexcept {
    held_begin_ = held_end_ = 0;
    silence_owed_ = 0;
    realign_ = false;
    damaged_run_ = 0;
    run_offset_ = -1;
    const ogg_int64_t position = op_pcm_tell(stream_.get());
    resync_ = !seek_succeeded || position < 0;
    delivered_ = resync_ ? 0 : position;
}

uint32_t COpusDecoder::Seek(uint32_t position_ms) noexcept {
    if (!stream_) return 0;
    OggOpusFile *stream = stream_.get();

    // Past the end the host is asking to start over.
    if (position_ms > format_.length_ms) {
        StartFromLibraryPosition(op_pcm_seek(stream, 0) == 0);
        return 0;
    }
    const auto target = static_cast<ogg_int64_t>(uint64_t{position_ms} * kSampleRate / 1000);
    bool reached = false;
    if (target > 0 && target == op_pcm_total(stream, -1)) {
        // opusfile seeks only to a sample it can still play, so the very end
        // is reached from the last sample: step onto it and read it away.
        reached = op_pcm_seek(stream, target - 1) == 0 &&
                  op_read_stereo(stream, held_.get(), static_cast<int>(kPacketValues)) >= 0;
    } else {
        reached = op_pcm_seek(stream, target) == 0;
    }
    StartFromLibraryPosition(reached);
    return resync_ ? 0 : SamplesToMs(delivered_);
}

void COpusDecoder::CloseStream() noexcept {
    stream_.reset();
    held_.reset();
    held_begin_ = held_end_ = 0;
    silence_owed_ = 0;
}
