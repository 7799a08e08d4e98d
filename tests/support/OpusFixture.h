#ifndef KMP_TESTS_OPUS_FIXTURE_H
#define KMP_TESTS_OPUS_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A deterministic, music-like test signal: a few drifting harmonics with note
// changes, a beat and a little noise, different in each channel.
std::vector<int16_t> MusicSignal(int channels, int rate, int64_t frames, uint32_t seed);

struct OpusParams {
    int channels = 2;
    int input_rate = 48000;  // what the header records as the original rate
    int64_t frames = 48000;  // per channel, at input_rate
    uint32_t serial = 0x4B4D5001;
    int bitrate = 96000;
    int muxing_delay = 9600;  // samples at 48 kHz; short, for many small pages
    uint32_t seed = 1;
    std::vector<std::string> comments;  // "FIELD=value", in header order
};

// Encodes the signal with libopusenc; empty on failure.
Bytes EncodeOpus(const OpusParams &params);

// An Ogg Vorbis file of the same kind of signal, through libvorbisenc.
Bytes EncodeVorbis(int channels, int rate, int64_t frames, uint32_t serial);

// One page of an Ogg stream as it lies in a file.
struct OggPage {
    size_t offset = 0;
    size_t size = 0;
    uint32_t serial = 0;
    uint32_t sequence = 0;
    int64_t granule = 0;
    uint8_t flags = 0;  // continued, first, last
};

// The pages of a well-formed Ogg file, in file order; stops at the first
// byte that does not start a page.
std::vector<OggPage> ParseOggPages(const Bytes &file);
// Recomputes the checksum of the page that starts at offset.
void FixOggCrc(Bytes &file, const OggPage &page);

// The fixtures the test suite reads, by file name.
struct FixtureFile {
    std::string name;
    Bytes (*make)();
};
const std::vector<FixtureFile> &AllFixtures();

// The built-in sample: five seconds of stereo with all six tags.
Bytes MakeSample();

bool WriteFileBytes(const std::string &path, const Bytes &bytes);

#endif
