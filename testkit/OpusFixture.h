#ifndef KMP_TESTKIT_OPUS_FIXTURE_H
#define KMP_TESTKIT_OPUS_FIXTURE_H

#include "FileBytes.h"
#include "OggPages.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// The fixtures the test suite reads, by file name.
struct FixtureFile {
    std::string name;
    std::function<Bytes()> make;
};
const std::vector<FixtureFile> &AllFixtures();
// The part of them that brings out faults of opusfile 0.12 (a part of the
// above, listed apart for where they are made).
const std::vector<FixtureFile> &LibraryFaultFixtures();

// The built-in sample: five seconds of stereo with all six tags.
Bytes MakeSample();

#endif
