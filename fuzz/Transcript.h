#ifndef KMP_FUZZ_TRANSCRIPT_H
#define KMP_FUZZ_TRANSCRIPT_H

// What one input did through a plug-in, call by call (the open's answer and
// format, every decode call's size and PCM, every seek, the tags), written as
// bytes so that the process that plays it over Debian's libraries can hand it
// over in shared memory; and the comparison of two of them.

#include "Playback.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where a transcript's bytes go. Commit is called after each whole event,
// so that a reader who finds the writer dead part way still gets every event
// it finished.
class TranscriptSink {
public:
    virtual void Append(const uint8_t *data, size_t size) = 0;
    virtual void Commit() = 0;

protected:
    ~TranscriptSink() = default;
};

class VectorSink final : public TranscriptSink {
public:
    void Append(const uint8_t *data, size_t size) override;
    void Commit() override {}
    std::vector<uint8_t> bytes;
};

class TranscriptWriter final : public PlaybackObserver {
public:
    // Every transcript keeps the PCM itself up to this many bytes, then only
    // a hash of each call's, so that an input that decodes for hours costs
    // little memory; and holds at most kCapacity bytes. An event that would
    // pass the cap aborts the process, naming it: past the cap nothing could
    // be compared, and an input that is not compared to its end must fail
    // rather than pass.
    static constexpr size_t kStoredPcm = size_t{64} << 20;
    static constexpr size_t kCapacity = size_t{256} << 20;

    // capacity: kCapacity, or less for a test of the cap.
    explicit TranscriptWriter(TranscriptSink &sink, size_t capacity = kCapacity) : sink_(sink), capacity_(capacity) {}

    void Opened(const SoundFormat *format) override;
    void Decoded(uint32_t buffer_size, const uint8_t *pcm, uint32_t bytes) override;
    void Sought(uint32_t target_ms, uint32_t reached_ms) override;
    void Tagged(int32_t result, const HostContract::Tags &tags) override;
    // A promise to the host that the plug-in broke.
    void Problem(const std::string &what);

private:
    void Event(char kind, uint32_t a, uint32_t b, const uint8_t *payload, size_t size);

    TranscriptSink &sink_;
    const size_t capacity_;
    size_t written_ = 0;
    size_t stored_pcm_ = 0;
};

// The first event in which the transcripts of two runs of the same input
// differ, described for a person with the two sides named; empty if there
// is none. When the second run ended part way (its process died), only the
// events it recorded are compared.
std::string FirstDifference(const uint8_t *ours, size_t ours_size, const char *our_name, const uint8_t *theirs,
                            size_t theirs_size, const char *their_name, bool theirs_complete);

#endif
