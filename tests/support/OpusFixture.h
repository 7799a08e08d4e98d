#ifndef KMP_TESTS_OPUS_FIXTURE_H
#define KMP_TESTS_OPUS_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A deterministic, music-like test signal: a few drifting harmonics with note
// changes, a beat and a little noise, different in each channel.
std::vector<int16_t> MusicSignal(int channels, int rate, int64_t frames, uint32_t seed);
// The music-like signal under loud broadband noise and hi-hat-like bursts:
// at a high bit rate the encoder spends most bits on noise, so decoding
// does the most work per band.
std::vector<int16_t> NoiseRichSignal(int channels, int rate, int64_t frames, uint32_t seed);
// A speech-like signal: a voice of drifting pitch through moving formants,
// in syllables, with hissing consonants and pauses, near the centre of the
// stereo image. (At 64 kbit/s in stereo libopus still codes it with CELT.)
std::vector<int16_t> SpeechSignal(int channels, int rate, int64_t frames, uint32_t seed);

enum class Signal { kMusic, kNoiseRich, kSpeech };

struct OpusParams {
    int channels = 2;
    int input_rate = 48000;  // what the header records as the original rate
    int64_t frames = 48000;  // per channel, at input_rate
    uint32_t serial = 0x4B4D5001;
    int bitrate = 96000;
    int muxing_delay = 9600;  // samples at 48 kHz; short, for many small pages
    uint32_t seed = 1;
    int frame_duration = 0;  // an OPUS_FRAMESIZE_* value; 0 leaves the encoder's 20 ms
    int header_gain_q8 = 0;  // the output gain the header asks the decoder for, in 1/256 dB
    std::vector<std::string> comments;  // "FIELD=value", in header order
    Signal signal = Signal::kMusic;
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
// Rewrites one header field of the page, checksum included.
void SetOggGranule(Bytes &file, const OggPage &page, int64_t granule);
void SetOggSerial(Bytes &file, const OggPage &page, uint32_t serial);
void SetOggSequence(Bytes &file, const OggPage &page, uint32_t sequence);

// Where the packets of a page lie in the file, as its lacing values say. The
// first may be the end of a packet begun on an earlier page (continued) and
// the last one that goes on in the next page (not ended).
struct OggPacketSpan {
    size_t offset = 0;
    size_t size = 0;
    bool continued = false;
    bool ended = true;
};
std::vector<OggPacketSpan> OggPagePackets(const Bytes &file, const OggPage &page);

// The fixtures the test suite reads, by file name.
struct FixtureFile {
    std::string name;
    Bytes (*make)();
};
const std::vector<FixtureFile> &AllFixtures();
// The part of them that brings out faults of opusfile 0.12 (a part of the
// above, listed apart for where they are made).
const std::vector<FixtureFile> &LibraryFaultFixtures();

// The built-in sample: five seconds of stereo with all six tags.
Bytes MakeSample();

bool WriteFileBytes(const std::string &path, const Bytes &bytes);

#endif
