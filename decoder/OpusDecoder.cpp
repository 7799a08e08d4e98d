#include "OpusDecoder.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kSampleRate = 48000;  // opusfile always decodes at 48 kHz
constexpr uint32_t kChannels = 2;        // op_read_stereo downmixes or upmixes every source
constexpr uint32_t kBitsPerSample = 16;
constexpr uint32_t kBytesPerValue = kBitsPerSample / 8;
constexpr uint32_t kBytesPerFrame = kBytesPerValue * kChannels;
constexpr uint32_t kBlockFrames = 11520;  // 240 ms

// Room for the longest Opus packet, 120 ms. op_read_stereo soft-clips the
// part of a decoded packet that fits the room it is given, and the
// clipper's curve depends on where that part ends, so a packet converted in
// two pieces comes out different from one converted whole. Given this much
// room, every read converts all that is left of a packet at once, and the
// samples no longer depend on how the host slices its calls.
constexpr uint32_t kPacketFrames = 5760;
constexpr uint32_t kPacketValues = kPacketFrames * kChannels;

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

// How far before its target a seek looks for a gap. opusfile drops what
// follows a lost page (the packet the gap cut, up to 120 ms, and 80 ms more
// to let the decoder settle), and straight play gives that as silence,
// while the library's own seek to a time just after the gap passes over it
// unseen and plays it; after the last page it drops the page whole. So a
// seek starts only where no gap lies this close before, and otherwise
// further back, and goes through the gap as straight play does.
constexpr int64_t kLeadIn = 250 * (kSampleRate / 1000);
// Pages looked at behind a start, other streams' included.
constexpr int kMostPagesBack = 16;
// A seek tries at most this many starts (each a seek of the library and one
// packet), stepping back twice as far each time and then halving the
// distance to the nearest start that failed...
constexpr int kMostSeekStarts = 32;
// ...and plays forward from the one it takes at most this many reads (40 s
// of 20-ms packets, or a run of damage that long).
constexpr int kMostForwardReads = 2000;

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
    stream_ = OpenOpusStream(file_name, &error, &raw_);
    if (!stream_) return 0;
    held_ = std::move(held);

    format_ = SoundFormat{};
    format_.sample_rate = kSampleRate;
    format_.channels = kChannels;
    format_.bits_per_sample = kBitsPerSample;
    format_.block_bytes = kBytesPerFrame * kBlockFrames;
    // A stream that cannot seek (a pipe) has no known total: report an
    // unknown length rather than the error code read as a length.
    const ogg_int64_t total = op_pcm_total(stream_.get(), -1);
    format_.length_ms = total >= 0 ? SamplesToMs(total) : 0;
    format_.seekable = op_seekable(stream_.get()) ? 1 : 0;
    const opus_int64 bytes = op_raw_total(stream_.get(), -1);
    timeline_.Open(total >= 0 && bytes > 0 && total / kMaxSilentSamplesPerByte <= bytes ? total : -1);

    if (out != nullptr) *out = format_;
    return 1;
}

// ---------------------------------------------------------------------------
// Playing

uint32_t COpusDecoder::Decode(uint8_t *buffer, uint32_t size) noexcept {
    if (!stream_ || buffer == nullptr) return 0;
    // Only whole frames are handed out, so a call too small for one never
    // reaches the library.
    const uint32_t given = Play(reinterpret_cast<opus_int16 *>(buffer), size / kBytesPerFrame);
    // op_read_stereo may use the room past what it reports as scratch space,
    // so the unwritten tail is cleared last: the host always gets silence
    // there, never stale or half-decoded samples.
    const uint32_t written = given * kBytesPerFrame;
    std::memset(buffer + written, 0, size - written);
    return written;
}

uint32_t COpusDecoder::Play(opus_int16 *out, uint32_t frames, int *reads) noexcept {
    uint32_t given = 0;
    bool may_read = true;
    while (given < frames) {
        const uint32_t room = frames - given;
        // What the timeline owes goes first, then what was read ahead.
        if (const uint32_t silent = timeline_.TakeSilence(room)) {
            if (out != nullptr) std::memset(out + size_t{given} * kChannels, 0, size_t{silent} * kBytesPerFrame);
            given += silent;
            continue;
        }
        if (held_begin_ < held_end_) {
            const uint32_t count = std::min(room, (held_end_ - held_begin_) / kChannels);
            if (out != nullptr) {
                std::memcpy(out + size_t{given} * kChannels, held_.get() + held_begin_, size_t{count} * kBytesPerFrame);
            }
            held_begin_ += count * kChannels;
            given += count;
            timeline_.Advance(count);
            continue;
        }
        if (!may_read) break;
        if (reads != nullptr && (*reads)-- <= 0) break;

        // Straight into the host's buffer while it has room for a whole
        // packet; into the handle's own for the rest of the call.
        opus_int16 *const direct = out != nullptr && room >= kPacketFrames ? out + size_t{given} * kChannels : nullptr;
        uint32_t got = 0;
        switch (ReadPacket(direct != nullptr ? direct : held_.get(), &got)) {
            case Read::kAudio:
                damaged_run_ = 0;
                run_offset_ = -1;
                if (direct != nullptr && timeline_.owed() == 0) {
                    given += got;
                    timeline_.Advance(got);
                } else {
                    // Silence goes ahead of it, or the host's buffer has no
                    // room for it all.
                    if (direct != nullptr) std::memcpy(held_.get(), direct, size_t{got} * kBytesPerFrame);
                    held_begin_ = 0;
                    held_end_ = got * kChannels;
                }
                continue;
            case Read::kEnd:
                if (timeline_.OweUntilEnd()) continue;
                at_end_ = true;
                if (timeline_.known()) ends_at_ = timeline_.position();
                return given;
            case Read::kError:
                return given;
            case Read::kDamage:
                if (++damaged_run_ < kMaxDamagePerCall) continue;
                may_read = BoundDamage(given);
                if (!may_read && given == 0 && timeline_.owed() == 0) return 0;
                continue;
        }
    }
    return given;
}

COpusDecoder::Read COpusDecoder::ReadPacket(opus_int16 *target, uint32_t *frames) noexcept {
    OggOpusFile *stream = stream_.get();
    const int result = op_read_stereo(stream, target, static_cast<int>(kPacketValues));
    if (result > 0) {
        *frames = static_cast<uint32_t>(result);
        // The read returned all of its packet, so the library's position is
        // where the packet ends.
        Judge judge(*this);
        timeline_.PlaceAudio(op_pcm_tell(stream) - result, *frames, judge);
        return Read::kAudio;
    }
    if (result == 0) return Read::kEnd;
    // Damage or an error: the library may have consumed a packet that gave
    // nothing (it does so even when it has no memory to decode it).
    timeline_.Damaged();
    return PlaysOnAfter(result) ? Read::kDamage : Read::kError;
}

bool COpusDecoder::BoundDamage(uint32_t given) noexcept {
    OggOpusFile *stream = stream_.get();
    damaged_run_ = 0;
    // Where the library will go on from: after rejected packets, the end
    // of the last one, which is the silence the run has taken so far.
    Judge judge(*this);
    timeline_.PlaceSilenceUntil(op_pcm_tell(stream), judge);
    if (given > 0 || timeline_.owed() > 0) return false;
    // Nothing to give: read on while the library makes progress.
    const opus_int64 offset = op_raw_tell(stream);
    if (offset == run_offset_) return false;
    run_offset_ = offset;
    return true;
}

int64_t COpusDecoder::Judge::RunAhead() noexcept {
    COpusDecoder &d = decoder_;
    // The page of the packet the library read last ends at its read offset.
    const int64_t end = op_raw_tell(d.stream_.get());
    if (end != d.judged_page_end_) {
        d.judged_page_end_ = end;
        d.judged_ahead_ = 0;
        PageHeader page;
        int64_t ahead = 0;
        if (d.probe_.PageEndingAt(end, false, &page) && d.probe_.RunAhead(page, &ahead) && ahead > 0) d.judged_ahead_ = ahead;
    }
    return d.judged_ahead_;
}

// ---------------------------------------------------------------------------
// Seeking

uint32_t COpusDecoder::Seek(uint32_t position_ms) noexcept {
    if (!stream_) return 0;
    // Past the end the host is asking to start over.
    if (position_ms > format_.length_ms) {
        Rewind();
        return 0;
    }
    const int64_t target = int64_t{position_ms} * (kSampleRate / 1000);
    // Where straight play ends short of the target (positions that claim a
    // length the file cannot vouch for), nothing at or after it is there to
    // reach.
    if (target <= ends_at_) {
        starts_left_ = kMostSeekStarts;
        const Reach before = SeekFromBefore(target);
        if (before == Reach::kThere) return position_ms;
        if (before == Reach::kNot && (SeekStraight(target) || SeekFromAfter(target))) return position_ms;
    }
    // Nothing at or after the target can be reached: the host hears the
    // start, as its clock says.
    Rewind();
    return 0;
}

void COpusDecoder::Rewind() noexcept {
    starts_left_ = kMostSeekStarts;
    if (SeekFromBefore(0) == Reach::kThere || SeekStraight(0)) return;
    ForgetReadAhead();
    timeline_.StartUnknown();
}

COpusDecoder::Reach COpusDecoder::SeekFromBefore(int64_t target) noexcept {
    int64_t good = -1;
    int64_t bad = -1;
    for (int64_t back = 0;; back = back == 0 ? kLeadIn : back <= INT64_MAX / 2 ? back * 2 : INT64_MAX) {
        const int64_t start = std::max<int64_t>(0, target - back);
        if (StartFrom(start)) {
            good = start;
            break;
        }
        bad = start;
        if (start == 0 || starts_left_ <= 0) return Reach::kNot;
    }
    // Closer to the nearest start that failed (a damaged part), so that the
    // way forward through it stays short.
    bool at_good = true;
    while (bad > good && bad - good > kLeadIn && starts_left_ > 1) {
        const int64_t middle = good + (bad - good) / 2;
        at_good = StartFrom(middle);
        if (at_good) {
            good = middle;
        } else {
            bad = middle;
        }
    }
    if (!at_good && !StartFrom(good)) return Reach::kNot;
    return PlayForwardTo(target);
}

bool COpusDecoder::SeekStraight(int64_t target) noexcept {
    ForgetReadAhead();
    OggOpusFile *stream = stream_.get();
    if (target > 0 && target == op_pcm_total(stream, -1)) {
        // opusfile seeks only to a sample it can still play, so the very end
        // is reached from the last sample: step onto it and read it away.
        if (op_pcm_seek(stream, target - 1) != 0) return false;
        const int result = op_read_stereo(stream, held_.get(), static_cast<int>(kPacketValues));
        if (result < 0 && !PlaysOnAfter(result)) return false;
    } else if (op_pcm_seek(stream, target) != 0) {
        return false;
    }
    timeline_.StartAt(target);
    return true;
}

bool COpusDecoder::SeekFromAfter(int64_t target) noexcept {
    const int64_t total = op_pcm_total(stream_.get(), -1);
    for (int64_t ahead = kLeadIn;; ahead = ahead <= INT64_MAX / 2 ? ahead * 2 : INT64_MAX) {
        if (ahead > total - target || starts_left_ <= 0) return false;
        if (StartFrom(target + ahead)) break;
    }
    // The host stands at the target; what lies between it and the packet
    // read is owed as silence, as damage is.
    const int64_t reached = timeline_.position();
    timeline_.StartAt(target);
    timeline_.Damaged();
    Judge judge(*this);
    timeline_.PlaceAudio(reached, held_end_ / kChannels, judge);
    return true;
}

bool COpusDecoder::StartFrom(int64_t start) noexcept {
    if (starts_left_-- <= 0) return false;
    ForgetReadAhead();
    OggOpusFile *stream = stream_.get();
    if (op_pcm_seek(stream, start) != 0) return false;
    // The library's seek lands where it was asked, but a packet there whose
    // page claims another time (a jump, a page running ahead) would set the
    // host's clock to that claim: such a start is no start.
    const int result = op_read_stereo(stream, held_.get(), static_cast<int>(kPacketValues));
    if (result <= 0 || op_pcm_tell(stream) - result != start || !NoGapJustBefore()) return false;
    timeline_.StartAt(start);
    held_begin_ = 0;
    held_end_ = static_cast<uint32_t>(result) * kChannels;
    return true;
}

bool COpusDecoder::NoGapJustBefore() noexcept {
    if (!raw_.is_open()) return true;
    // The page of the packet just read, which libogg has taken, and then
    // each page before it, until those passed last the lead-in: the packet
    // lies after the end of the page before its own, so a gap in front of
    // an earlier page would lie at least that much before it.
    PageHeader later;
    if (!probe_.PageEndingAt(op_raw_tell(stream_.get()), false, &later)) return false;
    int64_t passed = 0;
    int64_t at = later.offset;
    for (int pages = 0; pages < kMostPagesBack; ++pages) {
        PageHeader before;
        // What lies behind is no page (junk), or one whose checksum fails,
        // which libogg drops: a gap, or nothing can be told.
        if (!probe_.PageEndingAt(at, true, &before)) return false;
        at = before.offset;
        if (before.serial != later.serial) continue;
        if (before.sequence + 1 != later.sequence) return false;
        passed += before.own_duration;
        if (passed >= kLeadIn || before.flags & 0x02) return true;  // far enough, or the link's first page
        later = before;
    }
    return false;
}

COpusDecoder::Reach COpusDecoder::PlayForwardTo(int64_t target) noexcept {
    int reads = kMostForwardReads;
    at_end_ = false;
    while (timeline_.position() < target) {
        const auto want = static_cast<uint32_t>(std::min<int64_t>(target - timeline_.position(), UINT32_MAX));
        if (Play(nullptr, want, &reads) == 0) return at_end_ ? Reach::kEnded : Reach::kNot;
    }
    return timeline_.position() == target ? Reach::kThere : Reach::kNot;
}

void COpusDecoder::ForgetReadAhead() noexcept {
    held_begin_ = held_end_ = 0;
    damaged_run_ = 0;
    run_offset_ = -1;
}

void COpusDecoder::CloseStream() noexcept {
    stream_.reset();
    raw_.Close();
    held_.reset();
    ForgetReadAhead();
    timeline_.StartAt(0);
}
