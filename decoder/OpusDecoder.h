#ifndef KMP_OPUS_DECODER_H
#define KMP_OPUS_DECODER_H

#include "AbstractKpiDecoder.h"
#include "OpusStream.h"
#include "PageProbe.h"
#include "Timeline.h"

#include <climits>
#include <memory>

// One Ogg Opus file as the host plays it: whatever the file holds, the stream
// delivered is 48 kHz, 2 channels, signed 16-bit, interleaved, in the
// machine's byte order. The samples are the same however the host slices its
// reads; the host's position is the file's own timeline, in straight play and
// after seeks alike, and where the file is damaged the part it lost is given
// back as silence in its place (Timeline). Not for use by two threads at once.
class COpusDecoder final : public CAbstractKpiDecoder {
public:
    COpusDecoder() noexcept = default;
    ~COpusDecoder() = default;
    COpusDecoder(const COpusDecoder &) = delete;
    COpusDecoder &operator=(const COpusDecoder &) = delete;

    void CloseStream() noexcept override;
    // Called once, on a fresh instance.
    int32_t OpenFile(const char *file_name, SoundFormat *out) noexcept override;
    uint32_t Seek(uint32_t position_ms) noexcept override;
    uint32_t Decode(uint8_t *buffer, uint32_t size) noexcept override;

private:
    // What one read of the library gave.
    enum class Read { kAudio, kDamage, kEnd, kError };

    // ---- Playing: Decode, and a seek playing forward to its target.
    // Hands out up to frames frames into out, or with out null only counts
    // them off. Returns how many: fewer only at the end, after an error,
    // where a long run of damage ends the call, or where reads runs out.
    uint32_t Play(opus_int16 *out, uint32_t frames, int *reads = nullptr) noexcept;
    // One packet from the library into target (room for a whole one),
    // placed on the timeline; *frames gets its length.
    Read ReadPacket(opus_int16 *target, uint32_t *frames) noexcept;
    // After kMaxDamagePerCall damaged reads in a row: owes the silence the
    // run has taken and says whether the call may read on.
    bool BoundDamage(uint32_t given) noexcept;

    // ---- Seeking: each way returns whether the host now stands at target.
    // Whether it does, or straight play ends short of it, or neither.
    enum class Reach { kThere, kEnded, kNot };
    // From a start before target that plays, forward through whatever lies
    // between as straight play goes through it.
    Reach SeekFromBefore(int64_t target) noexcept;
    // Where no start before target plays: the library's own seek.
    bool SeekStraight(int64_t target) noexcept;
    // Where the library cannot seek there either: the first start after
    // target that plays, with silence owed up to it.
    bool SeekFromAfter(int64_t target) noexcept;
    // The library at start, its first packet read and sound, and no gap in
    // the pages just before it; the host at the packet's position.
    bool StartFrom(int64_t start) noexcept;
    bool NoGapJustBefore() noexcept;
    // Plays forward, handing nothing out, until the host stands at target.
    Reach PlayForwardTo(int64_t target) noexcept;
    void Rewind() noexcept;
    // Forgets what was read ahead for the position before a seek.
    void ForgetReadAhead() noexcept;

    // The timeline's judge of the page the library is reading: how far it
    // runs ahead of the next one, found once a page.
    class Judge final : public Timeline::PageJudge {
    public:
        explicit Judge(COpusDecoder &decoder) noexcept : decoder_(decoder) {}
        int64_t RunAhead() noexcept override;

    private:
        COpusDecoder &decoder_;
    };

    // What OpenFile reported to the host; all zero until it succeeds.
    SoundFormat format_{};
    // Null whenever no file is open. Decode advances its play position, Seek
    // sets it.
    OpusFilePtr stream_;
    // The same file through a handle of its own, for the pages around the
    // library's position.
    RawFile raw_;
    PageProbe probe_{raw_};
    Timeline timeline_;
    // Room for one whole packet of stereo samples, for the part of a call
    // where the host's buffer has less room left, and for a packet that
    // silence goes ahead of: the library's conversion of a packet depends on
    // the room it is given, so it always gets room for all of it. What the
    // host has not taken yet, [held_begin_, held_end_) in sample values, is
    // handed out before the library is read again.
    std::unique_ptr<opus_int16[]> held_;
    uint32_t held_begin_ = 0;
    uint32_t held_end_ = 0;
    // Damaged reads since the last sound one, and the library's read offset
    // when the run last reached the bound on them.
    int damaged_run_ = 0;
    int64_t run_offset_ = -1;
    // What is left of a seek's starts, and whether the last play met the
    // end of the stream.
    int starts_left_ = 0;
    bool at_end_ = false;
    // Where straight play has met the end of the stream, once it has.
    int64_t ends_at_ = INT64_MAX;
    // The last page judged (where it ends) and what was found.
    int64_t judged_page_end_ = -1;
    int64_t judged_ahead_ = 0;
};

#endif
