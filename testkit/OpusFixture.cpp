/*
 * Synthesizes test PCM and encodes it in memory into Ogg files, Opus through libopusenc and Vorbis
 * through libvorbisenc. The signal makers depend on nothing but their arguments, return
 * interleaved 16-bit samples that peak at 32000, and keep no state between calls; the noise-rich
 * signal is built on top of the music one. EncodeOpus picks one of the three makers from its
 * parameters, while EncodeVorbis takes the music signal with a fixed seed. Both collect the
 * finished pages in a local byte vector and hand it back, and both return an empty one if their
 * encoder cannot be set up.
 */
#include "OpusFixture.h"

#include <opusenc.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Receives encoded bytes from libopusenc; user_data is the output vector of EncodeOpus, which
// therefore has to outlive the encoder. Returning 0 reports success.
int WriteToVector(void *user_data, const unsigned char *ptr, opus_int32 len) {
    auto *out = static_cast<Bytes *>(user_data);
    out->insert(out->end(), ptr, ptr + len);
    return 0;
}

// The output vector belongs to EncodeOpus, so there is nothing to close.
int CloseNothing(void *) { return 0; }

// These deleters let EncodeOpus return early at any failed step without leaking.
struct CommentsDeleter {
    void operator()(OggOpusComments *c) const { ope_comments_destroy(c); }
};
struct EncoderDeleter {
    void operator()(OggOpusEnc *e) const { ope_encoder_destroy(e); }
};

}  // namespace

// Adds three harmonics, hiss and a beat for each sample. The rate must be at least 4, since
// note_frames is a divisor.
std::vector<int16_t> MusicSignal(int channels, int rate, int64_t frames, uint32_t seed) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames * channels));
    static constexpr double kScale[] = {220.0, 246.94, 277.18, 293.66, 329.63, 369.99, 415.30, 440.0};
    uint32_t noise = seed * 2654435761u + 1;
    const int64_t note_frames = rate / 4;  // quarter notes at 60 bpm
    for (int64_t i = 0; i < frames; ++i) {
        const int64_t note = i / note_frames;
        const double t = static_cast<double>(i) / rate;
        const double in_note = static_cast<double>(i % note_frames) / static_cast<double>(note_frames);
        const double envelope = std::exp(-3.0 * in_note);
        // A step of 5 shares no factor with 8, so all eight pitches sound before one repeats: seed
        // 1 gives the indices 1, 6, 3, 0, 5, 2, 7, 4.
        const double base = kScale[static_cast<size_t>((note * 5 + seed) % 8)];
        for (int c = 0; c < channels; ++c) {
            // Each further channel lies half the base higher, so a 220 Hz note is 330 Hz in the
            // second channel; the slow sine drifts both by 0.2 percent.
            const double f = base * (1.0 + 0.5 * c) * (1.0 + 0.002 * std::sin(2 * kPi * 0.5 * t));
            double v = 0.45 * std::sin(2 * kPi * f * t) + 0.2 * std::sin(2 * kPi * 2 * f * t + c) +
                       0.1 * std::sin(2 * kPi * 3 * f * t);
            v *= envelope;
            // The generator advances once per channel, so the channels get different hiss.
            noise = noise * 1664525u + 1013904223u;
            const double hiss = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.04;
            // A 60 Hz thump fills the first hundredth of a second of every half second: 480 of
            // each 24000 frames at 48 kHz.
            const double beat = (i % (rate / 2) < rate / 100) ? 0.3 * std::sin(2 * kPi * 60 * t) : 0.0;
            const double s = std::fmax(-1.0, std::fmin(1.0, v + hiss + beat));
            pcm[static_cast<size_t>(i * channels + c)] = static_cast<int16_t>(std::lrint(s * 32000.0));
        }
    }
    return pcm;
}

namespace {

// A little LCG of our own, so every platform makes the same signal.
struct Noise {
    uint32_t state;
    // The state wraps modulo 2^32. The low eight bits are dropped because they have short periods
    // in such a generator.
    double Next() {  // in [-0.5, 0.5)
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0 - 0.5;
    }
};

// Clamping comes before scaling, so the result always fits in 16 bits.
int16_t ToSample(double s) { return static_cast<int16_t>(std::lrint(std::fmax(-1.0, std::fmin(1.0, s)) * 32000.0)); }

}  // namespace

std::vector<int16_t> NoiseRichSignal(int channels, int rate, int64_t frames, uint32_t seed) {
    std::vector<int16_t> pcm = MusicSignal(channels, rate, frames, seed);
    Noise noise{seed * 2246822519u + 7};
    std::vector<double> last(static_cast<size_t>(channels), 0.0);
    const int64_t tick = rate / 8;  // eighth notes at 60 bpm
    for (int64_t i = 0; i < frames; ++i) {
        // Decays from 1 at the start of a tick to about e^-5, or 0.007, at its end.
        const double burst = std::exp(-40.0 * static_cast<double>(i % tick) / rate);
        for (int c = 0; c < channels; ++c) {
            const double white = noise.Next();
            // First difference: the bursts' energy sits high, as a hi-hat's.
            const double bright = white - last[static_cast<size_t>(c)];
            last[static_cast<size_t>(c)] = white;
            int16_t &out = pcm[static_cast<size_t>(i * channels + c)];
            // Reads the music sample before overwriting it. The parts can add up to 0.6 + 0.175 +
            // 0.3 = 1.075, so the clamp in ToSample is needed.
            out = ToSample(out / 32000.0 * 0.6 + 0.35 * noise.Next() + 0.3 * burst * bright);
        }
    }
    return pcm;
}

// Builds one mono voice, pulses through two resonators, and copies it to the channels at slightly
// different levels.
std::vector<int16_t> SpeechSignal(int channels, int rate, int64_t frames, uint32_t seed) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames * channels));
    Noise noise{seed * 3266489917u + 11};
    // Formant pairs (F1, F2) of a few vowels, in Hz.
    static constexpr double kVowels[][2] = {{730, 1090}, {270, 2290}, {300, 870}, {530, 1840}, {640, 1190}};
    const int64_t syllable = rate / 5;
    // Two two-pole resonators in series, re-tuned once per syllable.
    double y1[2][2] = {{0, 0}, {0, 0}};
    double a1[2] = {0, 0}, a2[2] = {0, 0};
    double phase = 0;
    for (int64_t i = 0; i < frames; ++i) {
        const int64_t n = i / syllable;
        const double in_syllable = static_cast<double>(i % syllable) / static_cast<double>(syllable);
        // True at frame 0 too, so the coefficients are set before their first use. The filter
        // memory in y1 is kept across the change.
        if (i % syllable == 0) {
            const auto &v = kVowels[static_cast<size_t>((n * 3 + seed) % 5)];
            for (int k = 0; k < 2; ++k) {
                // r is the pole radius for a bandwidth of 90 Hz, about 0.994 at 48 kHz; staying
                // below 1 keeps the resonator stable.
                const double r = std::exp(-kPi * 90.0 / rate), w = 2 * kPi * v[k] / rate;
                a1[k] = 2 * r * std::cos(w);
                a2[k] = -r * r;
            }
        }
        // A pause of 0.6 s every 4 s, and every fourth syllable a consonant.
        const bool pause = (i % (4 * rate)) >= 3 * rate + 2 * rate / 5;
        const bool hiss = n % 4 == 3;
        const double t = static_cast<double>(i) / rate;
        const double f0 = 120.0 + 40.0 * std::sin(2 * kPi * 0.3 * t) + 25.0 * (1 - in_syllable);
        // Phase is accumulated, not computed from t, so a change of pitch never makes it jump. At
        // 120 Hz and 48 kHz a pulse comes about every 400 samples.
        phase += f0 / rate;
        double excitation = 0;
        if (phase >= 1) {  // one glottal pulse per period
            phase -= 1;
            excitation = 1.0;
        }
        // Starts at zero and returns near it in each syllable, which softens the switch between
        // vowel and hiss. A pause silences only the input; the resonators still ring out.
        const double envelope = pause ? 0.0 : std::sin(kPi * in_syllable);
        double voice = hiss ? 0.0 : excitation * envelope;
        // In series: the first resonator's output is the second one's input.
        for (int k = 0; k < 2; ++k) {
            const double y = voice + a1[k] * y1[k][0] + a2[k] * y1[k][1];
            y1[k][1] = y1[k][0];
            y1[k][0] = y;
            voice = y;
        }
        // The factor 0.0004 offsets the resonators' large gain. The last term is a noise floor
        // that remains during pauses, at most 32 steps of a 16-bit sample.
        const double s = 0.0004 * voice + (hiss && !pause ? 0.25 * envelope * noise.Next() : 0.0) +
                         0.002 * noise.Next();
        for (int c = 0; c < channels; ++c) {
            pcm[static_cast<size_t>(i * channels + c)] = ToSample(s * (c == 0 ? 1.0 : 0.9));
        }
    }
    return pcm;
}

Bytes EncodeOpus(const OpusParams &params) {
    Bytes out;
    // Declared before the encoder, so it is destroyed after it.
    std::unique_ptr<OggOpusComments, CommentsDeleter> comments(ope_comments_create());
    if (!comments) return {};
    for (const std::string &c : params.comments) {
        if (ope_comments_add_string(comments.get(), c.c_str()) != OPE_OK) return {};
    }
    const OpusEncCallbacks callbacks = {WriteToVector, CloseNothing};
    // Mapping family 0 covers only mono and stereo; more channels need family 1.
    const int family = params.channels > 2 ? 1 : 0;
    int error = 0;
    std::unique_ptr<OggOpusEnc, EncoderDeleter> enc(
        ope_encoder_create_callbacks(&callbacks, &out, comments.get(), params.input_rate, params.channels, family, &error));
    if (!enc || error != OPE_OK) return {};
    // Set before the first write, since the serial number and the header gain go into the stream's
    // start.
    if (ope_encoder_ctl(enc.get(), OPE_SET_SERIALNO(static_cast<opus_int32>(params.serial))) != OPE_OK ||
        ope_encoder_ctl(enc.get(), OPE_SET_MUXING_DELAY(params.muxing_delay)) != OPE_OK ||
        ope_encoder_ctl(enc.get(), OPUS_SET_BITRATE(params.bitrate)) != OPE_OK) {
        return {};
    }
    if (params.header_gain_q8 != 0 && ope_encoder_ctl(enc.get(), OPE_SET_HEADER_GAIN(params.header_gain_q8)) != OPE_OK) {
        return {};
    }
    if (params.frame_duration != 0 &&
        ope_encoder_ctl(enc.get(), OPUS_SET_EXPERT_FRAME_DURATION(params.frame_duration)) != OPE_OK) {
        return {};
    }
    // Any value other than kNoiseRich and kSpeech falls through to the music signal.
    std::vector<int16_t> (*const make)(int, int, int64_t, uint32_t) =
        params.signal == Signal::kNoiseRich ? NoiseRichSignal
        : params.signal == Signal::kSpeech  ? SpeechSignal
                                            : MusicSignal;
    const std::vector<int16_t> pcm = make(params.channels, params.input_rate, params.frames, params.seed);
    // The count is per channel, not the size of pcm. With no frames the write is skipped, but the
    // drain below still runs.
    if (params.frames > 0 &&
        ope_encoder_write(enc.get(), pcm.data(), static_cast<int>(params.frames)) != OPE_OK) {
        return {};
    }
    // The encoder holds back audio and pages until drained, so out is complete only after this.
    if (ope_encoder_drain(enc.get()) != OPE_OK) return {};
    return out;
}

Bytes EncodeVorbis(int channels, int rate, int64_t frames, uint32_t serial) {
    vorbis_info info;
    vorbis_info_init(&info);
    Bytes out;
    if (vorbis_encode_init_vbr(&info, channels, rate, 0.3f) != 0) {
        vorbis_info_clear(&info);
        return {};
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_comment_add_tag(&comment, "TITLE", "Not Opus");
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state os;
    ogg_stream_init(&os, static_cast<int>(serial));
    ogg_page page;
    ogg_packet packet;
    // With force it also emits partly filled pages, otherwise only those libogg considers due. The
    // page points into the stream's own buffers, so it is copied out before the next call.
    auto flush_pages = [&](bool force) {
        while (force ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page)) {
            out.insert(out.end(), page.header, page.header + page.header_len);
            out.insert(out.end(), page.body, page.body + page.body_len);
        }
    };
    ogg_packet header, header_comment, header_code;
    vorbis_analysis_headerout(&dsp, &comment, &header, &header_comment, &header_code);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &header_comment);
    ogg_stream_packetin(&os, &header_code);
    // Vorbis requires audio to begin on a fresh page, so the headers are flushed before any audio
    // packet goes in.
    flush_pages(true);

    const std::vector<int16_t> pcm = MusicSignal(channels, rate, frames, 7);
    constexpr int64_t kChunk = 1024;
    for (int64_t at = 0; at <= frames; at += kChunk) {
        const int64_t n = std::min(kChunk, frames - at);
        if (n <= 0) {
            vorbis_analysis_wrote(&dsp, 0);
        } else {
            // libvorbis wants one float array per channel, so the interleaved samples are split up
            // here and scaled into [-1, 1).
            float **buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
            for (int64_t i = 0; i < n; ++i) {
                for (int c = 0; c < channels; ++c) {
                    buffer[c][i] = pcm[static_cast<size_t>((at + i) * channels + c)] / 32768.0f;
                }
            }
            vorbis_analysis_wrote(&dsp, static_cast<int>(n));
        }
        // One chunk may yield no block or several, so blocks are drained until the library wants
        // more input. Each goes through analysis and then the bitrate manager, which hands out the
        // packets.
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&os, &packet);
                flush_pages(false);
            }
        }
    }
    // Writes out packets still waiting for a page to fill.
    flush_pages(true);
    // Torn down with info last, because the DSP state was initialised from it and refers to it.
    ogg_stream_clear(&os);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}
