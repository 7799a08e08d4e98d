#ifndef KMP_FUZZ_PLAYBACK_H
#define KMP_FUZZ_PLAYBACK_H

// Playback of one input as the player drives it, shared by the targets that
// play files and by the process that plays them over Debian's libraries:
// open the file by name, decode to the end, seek about, close; then the tag
// query on the same file. The input is the playback parameters
// (PlaybackParams.h) followed by the file.

#include "HostContract.h"
#include "PlaybackParams.h"
#include "PluginLibrary.h"
#include "kmp_plugin.h"

#include <cstddef>
#include <cstdint>
#include <string>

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
