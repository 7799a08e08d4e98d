#ifndef KMP_TIMELINE_H
#define KMP_TIMELINE_H

#include <cstdint>

// Where the host is on the file's timeline, and the silence it is owed.
//
// Positions are samples per channel at 48 kHz on opusfile's timeline: what
// op_pcm_tell counts from the granule positions, what op_pcm_total and the
// length the host is told come from, and what op_pcm_seek takes. The host's
// position is the open's 0 or a seek's target, and every frame handed out
// since, silence included.
//
// Each packet the library decodes comes with the library's position for its
// first sample. Where that lies ahead of the host's, the difference is owed
// as digital silence ahead of the packet, as far as the file vouches for it:
//   - after damage (a lost page, a rejected packet, an error), any gap: it
//     is what the damage took, and what opusfile drops after a lost page;
//   - with nothing damaged, a gap of at least one packet: the file's
//     positions jump, and the jump is the file's own. Less is the jitter of
//     a muxer, a sample or two, and the music plays on without a zero in it;
//   - a page whose position runs ahead of the next page's moves nothing: the
//     next page says where it lies (the page's judge, below). Where even that
//     leaves the packet behind the host (a position past the end of its
//     link, which the library cuts to the end), the damage before it waits
//     for the next page's position;
//   - never past the silence limit (the length the host was told, or
//     nothing where the file cannot vouch for that length).
// Where the library's position lies behind the host's, the audio plays on
// where it is: positions that run backwards hold more sound than the length.
class Timeline {
public:
    // How many samples the page that the library is reading runs ahead of
    // the pages after it: 0 where they agree or nothing can be told.
    class PageJudge {
    public:
        virtual int64_t RunAhead() noexcept = 0;

    protected:
        ~PageJudge() = default;
    };

    // At the open: position 0, silence allowed up to limit (-1: none).
    void Open(int64_t silence_limit) noexcept;
    // After a seek: the host at position, nothing owed, nothing damaged.
    void StartAt(int64_t position) noexcept;
    // After a seek that failed: the next audio says where the host is.
    void StartUnknown() noexcept;

    // The library skipped or refused something since the last audio.
    void Damaged() noexcept { damaged_ = true; }
    // Audio of frames frames whose first sample the library puts at start:
    // owes the silence that goes ahead of it.
    void PlaceAudio(int64_t start, uint32_t frames, PageJudge &judge) noexcept;
    // The library stands at position after a long run of damage, with no
    // audio yet: owes the silence up to there.
    void PlaceSilenceUntil(int64_t position, PageJudge &judge) noexcept;
    // At the end of the stream: owes the silence up to the limit, which
    // damage at the very end took. Returns whether any is owed.
    bool OweUntilEnd() noexcept;

    // Hands out up to most frames of the silence owed; returns how many.
    uint32_t TakeSilence(uint32_t most) noexcept;
    // Audio handed out.
    void Advance(uint32_t frames) noexcept;

    int64_t position() const noexcept { return position_; }
    int64_t owed() const noexcept { return owed_; }
    bool damaged() const noexcept { return damaged_; }
    bool known() const noexcept { return !unknown_; }

private:
    bool OweUntil(int64_t position) noexcept;

    int64_t position_ = 0;
    int64_t owed_ = 0;
    int64_t limit_ = -1;
    bool damaged_ = false;
    bool unknown_ = false;
};

#endif
