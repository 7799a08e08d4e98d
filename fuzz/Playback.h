#ifndef KMP_FUZZ_PLAYBACK_H
#define KMP_FUZZ_PLAYBACK_H

// Playback of one input as the player drives it, shared by the targets that
// play files and by the process that plays them over Debian's libraries:
// open the file by name, decode to the end, seek about, close; then the tag
// query on the same file. The input is eight bytes of parameters followed
// by the file:
//   bytes 0-1, 2-3  two buffer sizes (little endian), used in turn
//   bytes 4-7       the seed of the seek positions
// so that the fuzzer varies the host's buffer sizes and seeks with the file.

#include "HostContract.h"
#include "PluginLibrary.h"
#include "kmp_plugin.h"

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kPlaybackParamBytes = 8;

struct PlaybackParams {
    uint32_t sizes[2];
    uint32_t seed;
};

// Reads the parameters from the start of an input; missing bytes are 0.
PlaybackParams ReadPlaybackParams(const uint8_t *data, size_t size);

// What the plug-in answered, call by call, for whoever compares it.
class PlaybackObserver {
public:
    // format is null when the open was refused.
    virtual void Opened(const SoundFormat *format) = 0;
    virtual void Decoded(uint32_t buffer_size, const uint8_t *pcm, uint32_t bytes) = 0;
    virtual void Sought(uint32_t target_ms, uint32_t reached_ms) = 0;
    virtual void Tagged(int32_t result, const HostContract::Tags &tags) = 0;

protected:
    ~PlaybackObserver() = default;
};

// Plays the file at path (file_size bytes, which bound how much audio it can
// hold) through the plug-in: every call is checked by contract, and told to
// observer if it is not null. A broken promise is reported to the contract;
// if the report returns, playback stops where it cannot go on.
void PlayAsHost(const PluginLibrary &plugin, const HostContract &contract, const PlaybackParams &params,
                const std::string &path, uint64_t file_size, PlaybackObserver *observer);

#endif
