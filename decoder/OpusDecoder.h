#ifndef KMP_OPUS_DECODER_H
#define KMP_OPUS_DECODER_H

#include "AbstractKpiDecoder.h"
#include "OpusStream.h"

#include <memory>

// One Ogg Opus file as the host plays it: whatever the file holds, the stream
// delivered is 48 kHz, 2 channels, signed 16-bit, interleaved, in the
// machine's byte order. The samples are the same however the host slices its
// reads, and where the file is damaged the part it lost is given back as
// silence, so that the stream keeps the file's timeline. Not for use by two
// threads at once.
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
    // Counts frames handed to the host.
    void Deliver(uint32_t frames) noexcept;
    // Owes the host silence from what it has been given up to position, if
    // that lies ahead and the file's granule positions vouch for it.
    bool OweSilenceUntil(int64_t position) noexcept;
    // Forgets what belonged to the position before a seek, and takes up the
    // one the library reached (or, when the seek failed, the one the next
    // read shows).
    void StartFromLibraryPosition(bool seek_succeeded) noexcept;

    // What OpenFile reported to the host; all zero until it succeeds.
    SoundFormat format_{};
    // Null whenever no file is open. Decode advances its play position, Seek
    // sets it.
    OpusFilePtr stream_;
    // Room for one whole packet of stereo samples, for the part of a call
    // where the host's buffer has less room left: the library's conversion
    // of a packet depends on the room it is given, so it always gets room for
    // all of it. What the host's buffer did not take, [held_begin_,
    // held_end_) in sample values, is handed out first by the next call.
    std::unique_ptr<opus_int16[]> held_;
    uint32_t held_begin_ = 0;
    uint32_t held_end_ = 0;
    // The host's position on the library's timeline, in samples per channel:
    // everything handed out since the open or the last seek, silence included.
    int64_t delivered_ = 0;
    // Silence the host is owed ahead of anything else, in samples.
    int64_t silence_owed_ = 0;
    // The last position silence may reach: the stream's total, or -1 where
    // the granule positions that give that total cannot be believed.
    int64_t silence_limit_ = -1;
    // The library reported damage or an error since the last good read: the
    // next one is placed where the library's positions put it.
    bool realign_ = false;
    // A failed seek left the position unknown: the next good read sets it.
    bool resync_ = false;
    // Damaged reads since the last good one, and the library's read offset
    // when the run last reached the bound on them.
    int damaged_run_ = 0;
    int64_t run_offset_ = -1;
};

#endif
