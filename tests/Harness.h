#ifndef KMP_TESTS_HARNESS_H
#define KMP_TESTS_HARNESS_H

// What the tests share: the built plug-in loaded by path as the player loads
// it, the fixture files, and opusfile called directly as the reference.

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

// The whole file decoded straight through op_read_stereo, going on past
// holes and rejected packets, filling buffers of size bytes as
// ReferenceBlock does.
Bytes ReferenceDecode(const std::string &path, uint32_t size = 46080);

// The loudest sample value of the decoded stereo stream, before conversion
// to 16 bits. Above 1.0 opusfile's soft clipper engages, and its result
// depends on how the caller splits the stream into reads.
float StereoPeak(const std::string &path);

// Fills size bytes from a reference stream, calling op_read_stereo as a host
// buffer of that size is filled: whole frames, until full or the end.
Bytes ReferenceBlock(OggOpusFile *stream, uint32_t size);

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
