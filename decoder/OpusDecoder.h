#ifndef KMP_OPUS_DECODER_H
#define KMP_OPUS_DECODER_H

#include "AbstractKpiDecoder.h"
#include "OpusStream.h"

// One Ogg Opus file as the host plays it: whatever the file holds, the stream
// delivered is 48 kHz, 2 channels, signed 16-bit, interleaved, in the
// machine's byte order. Not for use by two threads at once.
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
    // What OpenFile reported to the host; all zero until it succeeds.
    SoundFormat format_{};
    // Null whenever no file is open. Its play position is the only position
    // state: Decode advances it, Seek sets it.
    OpusFilePtr stream_;
};

#endif
