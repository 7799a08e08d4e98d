#ifndef KMP_TESTS_HARNESS_H
#define KMP_TESTS_HARNESS_H

// What the tests share: the built plug-in loaded by path as the player loads
// it, the fixture files, and opusfile called directly as the reference.

#include "HostContract.h"
#include "PluginLibrary.h"
#include "kmp_plugin.h"

#include <opusfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The plug-in under test, loaded once per process.
const PluginLibrary &Plugin();
const ModuleRecord &Module();

// Path of a fixture written by make_fixtures (the file need not exist).
std::string Fixture(const std::string &name);

// A case's name in a test's name, made of any text (a file name, say):
// letters and digits kept, everything else '_', as GoogleTest requires.
std::string CaseName(std::string name);

// The host contract as the tests hold the plug-in to it: a broken promise
// fails the running test, which goes on, so that what follows shows too.
const HostContract &Contract();

// Host-side RAII for a handle.
struct HandleDeleter {
    void operator()(void *handle) const { Module().close(handle); }
};
using Handle = std::unique_ptr<void, HandleDeleter>;
Handle OpenHandle(const std::string &path, SoundFormat *format = nullptr);

// Decodes to the end through the plug-in, size bytes a call.
Bytes DecodeAll(DecoderHandle handle, uint32_t size);
Bytes DecodeFile(const std::string &path, uint32_t size);

// The stream opened straight through opusfile.
struct OpusFileCloser {
    void operator()(OggOpusFile *f) const { op_free(f); }
};
using RefStream = std::unique_ptr<OggOpusFile, OpusFileCloser>;
RefStream OpenReference(const std::string &path);

// The reference straight play is compared with: opusfile read a whole
// packet at a time (op_read_stereo always given room for the longest, 120
// ms, so that its soft clipper always sees whole packets), with what damage
// took given back as silence: after a hole or a rejected packet the next
// samples start where opusfile's position puts them (op_pcm_tell after the
// read, less what it returned), after 256 damaged reads in a row the silence
// runs up to op_pcm_tell, and at the end the stream is made up to
// op_pcm_total. Never past op_pcm_total, never backwards. That is the whole
// of the plug-in's rule for files whose granule positions are sound; where
// they jump or a page runs ahead of the next, the timeline table
// (test_timeline.cpp) holds the plug-in to what the file says instead.
class ReferencePlayer {
public:
    explicit ReferencePlayer(const std::string &path);
    explicit operator bool() const { return stream_ != nullptr; }
    OggOpusFile *stream() const { return stream_.get(); }

    // Up to values sample values (whole frames) into out; fewer only at the
    // end. Allocates nothing.
    uint32_t Fill(opus_int16 *out, uint32_t values);
    // The next bytes of the stream, fewer at its end.
    Bytes Take(size_t bytes);
    Bytes Rest();

private:
    bool OweSilenceUntil(int64_t position);

    RefStream stream_;
    std::vector<opus_int16> packet_;
    size_t begin_ = 0, end_ = 0;  // of what packet_ still holds, in values
    int64_t delivered_ = 0;       // frames handed out, on opusfile's timeline
    int64_t owed_ = 0;            // frames of silence to hand out first
    bool realign_ = false;
    int damaged_run_ = 0;
};

// The whole file through ReferencePlayer.
Bytes ReferenceDecode(const std::string &path);

// The loudest sample value of the decoded stereo stream, before conversion
// to 16 bits. Above 1.0 opusfile's soft clipper engages, and its result
// depends on which samples it is given at once.
float StereoPeak(const std::string &path);

// Runs of digital silence in a stream of 16-bit stereo (both channels 0) at
// least min_frames long, as (first frame, frames).
using Runs = std::vector<std::pair<int64_t, int64_t>>;
Runs SilentRuns(const Bytes &pcm, int64_t min_frames = 48);

// What a seek to frame `at` played (after) against what straight play
// (straight, the whole stream) gives there, over window frames. The seek must be silent
// wherever straight play is; after the first 150 ms (the pre-roll, the
// dither and the soft clipper's state, which any seek resets) the
// difference where straight play has sound, at the best lag within
// max_lag frames, measured against that sound.
struct AgainstStraightPlay {
    int64_t sound_in_silence = -1;  // the first frame where straight play is silent and the seek is not
    int64_t frames_short = 0;       // what the seek played short of straight play in the window (negative: more)
    double rms_ratio = 0;           // the difference's RMS over the sound's
    int lag = 0;
    int64_t compared = 0;  // frames of sound compared
};
AgainstStraightPlay CompareWithStraightPlay(const Bytes &straight, int64_t at, const Bytes &after, int64_t window,
                                            int max_lag);

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Copies every pair as it arrives: the value is only valid during the call,
// which a sanitizer run turns into a failure if the plug-in gets it wrong.
class RecordingSink final : public TagSink {
public:
    void KMP_API reserved_slot0(const char *, const char *) override { ++wrong_slot_calls; }
    void KMP_API reserved_slot1(const char *, const char *) override { ++wrong_slot_calls; }
    void KMP_API put_tag(const char *key, const char *value) override { pairs.emplace_back(key, value); }

    Pairs pairs;
    int wrong_slot_calls = 0;
};

// The files that play, and the ones that are not Ogg Opus at all.
const std::vector<std::string> &PlayableFixtures();
const std::vector<std::string> &UnplayableFixtures();

#endif
