// Writes seeds for the fuzzers that reach deeper than the test fixtures do.
//
// Into opusfile: it enumerates links and seeks by bisection only in a file
// more than twice its 64 KiB read chunk long, and predicts a link's start
// only from pages of serial numbers other than the current link's, so each
// deep_ file is about 180 KB: several links, high bitrates for many bytes in
// little audio, many pages, a multiplexed stream, stray serial numbers and a
// stretch of junk.
//
// Into libopus: the fixtures are nearly all CELT at 20 ms, which leaves the
// SILK and hybrid decoders, the short and the multi-frame packets and the
// mappings other than stereo and 5.1 for the fuzzer to find by chance. Each
// mode_ file is a fraction of a second encoded with the encoder's controls
// set to one of them, and is checked here to hold the packets it is named
// for: an encoder that chose otherwise fails the build instead of leaving a
// seed that reaches nothing new.
//
// Ordinary files all: the mutator makes them hostile.

#include "OggMutator.h"
#include "OpusFixture.h"

#include <opusenc.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {


OpusParams Link(double seconds, int bitrate, uint32_t serial, int channels = 2) {
    OpusParams p;
    p.channels = channels;
    p.frames = static_cast<int64_t>(seconds * 48000);
    p.bitrate = bitrate;
    p.serial = serial;
    p.seed = serial;
    p.comments = {"TITLE=Link " + std::to_string(serial), "ARTIST=kmp-opus fuzz seeds"};
    return p;
}

OggInput Encode(const OpusParams &p) {
    const Bytes file = EncodeOpus(p);
    return ParseOggInput(file.data(), file.size(), 0);
}

void Chain(OggInput &to, const OggInput &link) { to.pages.insert(to.pages.end(), link.pages.begin(), link.pages.end()); }

// A short first link then a long second one: bisection lands in the second,
// whose pages opusfile then uses to predict where it starts.
OggInput TwoLinks() {
    OggInput file = Encode(Link(0.5, 64000, 0xD001));
    Chain(file, Encode(Link(3.0, 480000, 0xD002)));
    return file;
}

// Six links of alternating channel counts.
OggInput ManyLinks() {
    OggInput file;
    for (uint32_t i = 0; i < 6; ++i) Chain(file, Encode(Link(0.5, 480000, 0xD101 + i, i % 2 == 0 ? 2 : 1)));
    return file;
}

// Samples in an Opus packet, from its table-of-contents byte.
int64_t PacketSamples(const Bytes &packet) {
    if (packet.empty()) return 0;
    static constexpr int64_t kSilkFrames[] = {480, 960, 1920, 2880};
    const int config = packet[0] >> 3;
    const int64_t frame = config < 12 ? kSilkFrames[config & 3] : config < 16 ? ((config & 1) != 0 ? 960 : 480) : int64_t{120} << (config & 3);
    const int code = packet[0] & 3;
    const int64_t frames = code == 0 ? 1 : code < 3 ? 2 : (packet.size() > 1 ? packet[1] & 0x3F : 0);
    return frame * frames;
}

// A stream's packets in order, each with the page it ends on.
struct Packet {
    Bytes bytes;
    size_t page;
};
std::vector<Packet> Packets(const OggInput &in) {
    std::vector<Packet> packets;
    Bytes partial;
    for (size_t i = 0; i < in.pages.size(); ++i) {
        const OggPageData &page = in.pages[i];
        size_t at = 0;
        for (const uint8_t value : page.lacing) {
            partial.insert(partial.end(), page.body.begin() + static_cast<std::ptrdiff_t>(at),
                           page.body.begin() + static_cast<std::ptrdiff_t>(at + value));
            at += value;
            if (value == 255) continue;
            packets.push_back({std::move(partial), i});
            partial.clear();
        }
    }
    return packets;
}

// The stream again with every packet on a page of its own, each page at the
// granule position of its packet's last sample (the headers at 0, as before).
OggInput OnePacketPerPage(const OggInput &in) {
    std::vector<Packet> packets = Packets(in);
    // Backwards from each page's position over the packets that end on it.
    std::vector<int64_t> granules(packets.size());
    for (size_t k = packets.size(); k-- > 0;) {
        granules[k] = k + 1 == packets.size() || packets[k + 1].page != packets[k].page
                          ? in.pages[packets[k].page].granule
                          : granules[k + 1] - PacketSamples(packets[k + 1].bytes);
    }
    OggInput out;
    for (size_t k = 0; k < packets.size(); ++k) {
        OggPageData page;
        page.serial = in.pages.front().serial;
        page.sequence = static_cast<uint32_t>(k);
        page.flags = k == 0 ? kOggFirst : k + 1 == packets.size() ? kOggLast : 0;
        page.granule = k < 2 ? 0 : granules[k];
        page.lacing.assign(packets[k].bytes.size() / 255, 255);
        page.lacing.push_back(static_cast<uint8_t>(packets[k].bytes.size() % 255));
        page.body = std::move(packets[k].bytes);
        out.pages.push_back(std::move(page));
    }
    return out;
}

// One link in many small pages, each packet a page of its own.
OggInput ManyPages() { return OnePacketPerPage(Encode(Link(3.0, 480000, 0xD201))); }

// The second link multiplexed with a stream that is not Opus, whose large
// pages fill the file: opusfile skips them when playing but meets them while
// bisecting.
OggInput Multiplexed() {
    OggInput file = Encode(Link(0.5, 64000, 0xD301));
    const OggInput second = Encode(Link(1.0, 64000, 0xD302));
    constexpr uint32_t kOther = 0xD3FF;
    uint32_t sequence = 0;
    uint32_t noise = 12345;
    const auto other_page = [&](size_t bytes, uint8_t flags) {
        OggPageData page;
        page.flags = flags;
        page.serial = kOther;
        page.sequence = sequence++;
        page.granule = static_cast<int64_t>(sequence) * 48000;
        page.lacing.assign(bytes / 255, 255);
        page.lacing.push_back(static_cast<uint8_t>(bytes % 255));
        for (size_t i = 0; i < bytes; ++i) {
            noise = noise * 1664525u + 1013904223u;
            page.body.push_back(static_cast<uint8_t>(noise >> 24));
        }
        return page;
    };
    for (size_t i = 0; i < second.pages.size(); ++i) {
        file.pages.push_back(second.pages[i]);
        // Every first page before any other: the other stream's after the Opus one.
        if (i == 0) file.pages.push_back(other_page(40, kOggFirst));
        if (i >= 1) {
            for (int k = 0; k < 2; ++k) file.pages.push_back(other_page(12000, 0));
        }
    }
    file.pages.push_back(other_page(100, kOggLast));
    return file;
}

// Three links, with a copy of an audio page of the third inside the second:
// a serial number met before its link, as a damaged or spliced file has it.
OggInput StraySerial() {
    OggInput file = Encode(Link(0.5, 64000, 0xD401));
    OggInput second = Encode(Link(1.5, 480000, 0xD402));
    const OggInput third = Encode(Link(1.5, 480000, 0xD403));
    if (second.pages.size() < 4 || third.pages.size() < 4) return {};
    second.pages.insert(second.pages.begin() + static_cast<std::ptrdiff_t>(second.pages.size() / 2), third.pages[3]);
    Chain(file, second);
    Chain(file, third);
    return file;
}

// 70 KB of junk between two links, which every step of the link
// enumeration may scan again.
OggInput JunkBetween() {
    OggInput file = Encode(Link(0.5, 64000, 0xD501));
    OggInput second = Encode(Link(1.2, 480000, 0xD502));
    if (second.pages.empty()) return {};
    uint32_t noise = 777;
    for (int i = 0; i < 70000; ++i) {
        noise = noise * 1664525u + 1013904223u;
        second.pages.front().junk.push_back(static_cast<uint8_t>(noise >> 24));
    }
    Chain(file, second);
    return file;
}

// The coding mode of a packet, from its table-of-contents byte.
enum class Mode { kSilk, kHybrid, kCelt };
Mode PacketMode(const Bytes &packet) {
    const int config = packet[0] >> 3;
    return config < 12 ? Mode::kSilk : config < 16 ? Mode::kHybrid : Mode::kCelt;
}
const char *ModeName(Mode m) { return m == Mode::kSilk ? "SILK" : m == Mode::kHybrid ? "hybrid" : "CELT"; }

// What the encoder is told, for one stretch of a stream.
struct Stretch {
    int bandwidth;  // OPUS_BANDWIDTH_*
    int bitrate;    // for all the streams together
    double seconds;
};

// A seed of one mode: the stream's layout, what the encoder is told (and,
// for a stream that changes mode, what it is told next), and what most of
// its packets must then be. Its first packet's table of contents is checked
// in a multistream packet, which is the first stream's.
struct ModeSeed {
    const char *name;
    int channels;
    int family;          // 0; 1, the surround layouts; 255, every channel a stream of its own
    int application;     // OPUS_APPLICATION_*
    int frame_duration;  // OPUS_FRAMESIZE_*
    Signal signal;
    std::vector<Stretch> stretches;
    Mode mode;               // of most packets; a stream of several stretches must hold every mode instead
    int64_t packet_samples;  // of most packets, at 48 kHz
    int fec_loss_percent = 0;  // above 0: SILK's in-band redundancy for this much loss
    bool dtx = false;          // with a stretch of digital silence, which DTX sends as next to nothing
    bool cbr = false;
};

constexpr int kVoip = OPUS_APPLICATION_VOIP, kAudio = OPUS_APPLICATION_AUDIO,
              kLowDelay = OPUS_APPLICATION_RESTRICTED_LOWDELAY;
constexpr int kNb = OPUS_BANDWIDTH_NARROWBAND, kMb = OPUS_BANDWIDTH_MEDIUMBAND, kWb = OPUS_BANDWIDTH_WIDEBAND,
              kSwb = OPUS_BANDWIDTH_SUPERWIDEBAND, kFb = OPUS_BANDWIDTH_FULLBAND;

// Each of libopus's decoders, every frame duration (2.5 to 60 ms in one
// frame, 80 to 120 ms in several), mono, stereo and multistream layouts, and
// the changes between modes that the decoder smooths with redundant frames.
const std::vector<ModeSeed> &ModeSeeds() {
    static const std::vector<ModeSeed> seeds = {
        {"mode_silk_nb_10ms_mono.opus", 1, 0, kVoip, OPUS_FRAMESIZE_10_MS, Signal::kSpeech,
         {{kNb, 8000, 0.4}}, Mode::kSilk, 480},
        {"mode_silk_mb_20ms_mono_fec.opus", 1, 0, kVoip, OPUS_FRAMESIZE_20_MS, Signal::kSpeech,
         {{kMb, 14000, 0.4}}, Mode::kSilk, 960, 20},
        {"mode_silk_wb_40ms_stereo.opus", 2, 0, kVoip, OPUS_FRAMESIZE_40_MS, Signal::kSpeech,
         {{kWb, 20000, 0.4}}, Mode::kSilk, 1920},
        {"mode_silk_wb_60ms_mono.opus", 1, 0, kVoip, OPUS_FRAMESIZE_60_MS, Signal::kSpeech,
         {{kWb, 12000, 0.6}}, Mode::kSilk, 2880},
        // SILK stops sending only in frames of 10 or 20 ms.
        {"mode_silk_wb_20ms_mono_dtx.opus", 1, 0, kVoip, OPUS_FRAMESIZE_20_MS, Signal::kSpeech,
         {{kWb, 12000, 1.5}}, Mode::kSilk, 960, 0, true},
        {"mode_silk_nb_80ms_mono.opus", 1, 0, kVoip, OPUS_FRAMESIZE_80_MS, Signal::kSpeech,
         {{kNb, 8000, 0.6}}, Mode::kSilk, 3840},
        {"mode_silk_wb_120ms_stereo_cbr.opus", 2, 0, kVoip, OPUS_FRAMESIZE_120_MS, Signal::kSpeech,
         {{kWb, 24000, 0.8}}, Mode::kSilk, 5760, 0, false, true},
        {"mode_hybrid_swb_10ms_mono.opus", 1, 0, kVoip, OPUS_FRAMESIZE_10_MS, Signal::kSpeech,
         {{kSwb, 20000, 0.4}}, Mode::kHybrid, 480},
        {"mode_hybrid_fb_20ms_stereo_fec.opus", 2, 0, kVoip, OPUS_FRAMESIZE_20_MS, Signal::kSpeech,
         {{kFb, 32000, 0.4}}, Mode::kHybrid, 960, 20},
        {"mode_hybrid_fb_60ms_mono.opus", 1, 0, kVoip, OPUS_FRAMESIZE_60_MS, Signal::kSpeech,
         {{kFb, 24000, 0.6}}, Mode::kHybrid, 2880},
        {"mode_celt_fb_2.5ms_stereo.opus", 2, 0, kLowDelay, OPUS_FRAMESIZE_2_5_MS, Signal::kMusic,
         {{kFb, 96000, 0.2}}, Mode::kCelt, 120},
        {"mode_celt_wb_5ms_mono.opus", 1, 0, kLowDelay, OPUS_FRAMESIZE_5_MS, Signal::kMusic,
         {{kWb, 32000, 0.2}}, Mode::kCelt, 240},
        {"mode_celt_nb_10ms_mono.opus", 1, 0, kLowDelay, OPUS_FRAMESIZE_10_MS, Signal::kMusic,
         {{kNb, 16000, 0.3}}, Mode::kCelt, 480},
        {"mode_celt_swb_100ms_stereo_cbr.opus", 2, 0, kLowDelay, OPUS_FRAMESIZE_100_MS, Signal::kNoiseRich,
         {{kSwb, 48000, 0.6}}, Mode::kCelt, 4800, 0, false, true},
        // libopus codes the coupled streams of the surround layouts in CELT
        // alone; SILK and hybrid in several streams take family 255.
        {"mode_silk_wb_20ms_4ch_family255.opus", 4, 255, kVoip, OPUS_FRAMESIZE_20_MS, Signal::kSpeech,
         {{kWb, 48000, 0.4}}, Mode::kSilk, 960},
        {"mode_hybrid_fb_20ms_3ch_family255.opus", 3, 255, kVoip, OPUS_FRAMESIZE_20_MS, Signal::kSpeech,
         {{kFb, 72000, 0.4}}, Mode::kHybrid, 960},
        {"mode_celt_fb_20ms_71.opus", 8, 1, kAudio, OPUS_FRAMESIZE_20_MS, Signal::kMusic,
         {{kFb, 256000, 0.3}}, Mode::kCelt, 960},
        {"mode_celt_fb_10ms_5ch.opus", 5, 1, kAudio, OPUS_FRAMESIZE_10_MS, Signal::kMusic,
         {{kFb, 160000, 0.3}}, Mode::kCelt, 480},
        {"mode_silk_wb_20ms_mono_family1.opus", 1, 1, kVoip, OPUS_FRAMESIZE_20_MS, Signal::kSpeech,
         {{kWb, 16000, 0.3}}, Mode::kSilk, 960},
        {"mode_changes_stereo.opus", 2, 0, kVoip, OPUS_FRAMESIZE_20_MS, Signal::kSpeech,
         {{kWb, 16000, 0.3}, {kFb, 32000, 0.3}, {kFb, 96000, 0.3}, {kNb, 8000, 0.3},
          {kFb, 128000, 0.3}, {kSwb, 24000, 0.3}},
         Mode::kSilk, 960},
    };
    return seeds;
}

int WriteToBytes(void *user_data, const unsigned char *ptr, opus_int32 len) {
    auto *out = static_cast<Bytes *>(user_data);
    out->insert(out->end(), ptr, ptr + len);
    return 0;
}
int CloseNothing(void *) { return 0; }

// Encodes the seed's stretches in turn; empty, with the reason printed, on
// an error of libopusenc.
Bytes EncodeModeSeed(const ModeSeed &seed, uint32_t serial) {
    Bytes out;
    const std::unique_ptr<OggOpusComments, void (*)(OggOpusComments *)> comments(ope_comments_create(),
                                                                                 ope_comments_destroy);
    if (!comments || ope_comments_add_string(comments.get(), (std::string("TITLE=") + seed.name).c_str()) != OPE_OK) {
        return {};
    }
    const OpusEncCallbacks callbacks = {WriteToBytes, CloseNothing};
    int error = 0;
    const std::unique_ptr<OggOpusEnc, void (*)(OggOpusEnc *)> enc(
        ope_encoder_create_callbacks(&callbacks, &out, comments.get(), 48000, seed.channels, seed.family, &error),
        ope_encoder_destroy);
    const auto failed = [&](const char *what, int code) {
        std::fprintf(stderr, "make_fuzz_seeds: %s: %s: %s\n", seed.name, what, ope_strerror(code));
        return Bytes{};
    };
    if (!enc || error != OPE_OK) return failed("the encoder", error);
    const auto ctl = [&](const char *what, auto... request) {
        const int code = ope_encoder_ctl(enc.get(), request...);
        if (code != OPE_OK) failed(what, code);
        return code == OPE_OK;
    };
    // Pages of a packet or two, so that the fuzzer's page mutations land
    // near every packet; each packet encoded as its audio comes, so that a
    // change of the controls takes effect where it is made.
    if (!ctl("serial", OPE_SET_SERIALNO(static_cast<opus_int32>(serial))) ||
        !ctl("muxing delay", OPE_SET_MUXING_DELAY(960)) || !ctl("decision delay", OPE_SET_DECISION_DELAY(0)) ||
        !ctl("application", OPUS_SET_APPLICATION(seed.application)) ||
        !ctl("frame duration", OPUS_SET_EXPERT_FRAME_DURATION(seed.frame_duration)) ||
        !ctl("VBR", OPUS_SET_VBR(seed.cbr ? 0 : 1)) || !ctl("DTX", OPUS_SET_DTX(seed.dtx ? 1 : 0)) ||
        !ctl("in-band FEC", OPUS_SET_INBAND_FEC(seed.fec_loss_percent > 0 ? 1 : 0)) ||
        !ctl("packet loss", OPUS_SET_PACKET_LOSS_PERC(seed.fec_loss_percent))) {
        return {};
    }
    if (seed.signal == Signal::kSpeech && !ctl("signal", OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE))) return {};
    uint32_t part = serial;
    for (const Stretch &c : seed.stretches) {
        if (!ctl("bandwidth", OPUS_SET_BANDWIDTH(c.bandwidth)) || !ctl("bit rate", OPUS_SET_BITRATE(c.bitrate))) {
            return {};
        }
        const auto frames = static_cast<int64_t>(c.seconds * 48000);
        std::vector<int16_t> pcm = seed.signal == Signal::kSpeech ? SpeechSignal(seed.channels, 48000, frames, part)
                                   : seed.signal == Signal::kNoiseRich
                                       ? NoiseRichSignal(seed.channels, 48000, frames, part)
                                       : MusicSignal(seed.channels, 48000, frames, part);
        ++part;
        // The middle third silent, for DTX to stop sending.
        if (seed.dtx) std::fill(pcm.begin() + static_cast<std::ptrdiff_t>(pcm.size() / 3),
                                pcm.begin() + static_cast<std::ptrdiff_t>(2 * pcm.size() / 3), int16_t{0});
        const int code = ope_encoder_write(enc.get(), pcm.data(), static_cast<int>(frames));
        if (code != OPE_OK) return failed("encoding", code);
    }
    const int code = ope_encoder_drain(enc.get());
    if (code != OPE_OK) return failed("draining", code);
    return out;
}

// Whether the file holds what the seed is named for, said if not: most audio
// packets of its mode and duration, and every mode if it changes modes.
bool HoldsItsMode(const ModeSeed &seed, const OggInput &file) {
    const std::vector<Packet> packets = Packets(file);
    size_t audio = 0, matching = 0;
    size_t seen[3] = {0, 0, 0};
    for (size_t k = 2; k < packets.size(); ++k) {
        const Bytes &p = packets[k].bytes;
        if (p.empty()) continue;
        ++audio;
        ++seen[static_cast<int>(PacketMode(p))];
        // One stretch of one stream of one or two channels: its mode, and
        // coded in as many channels as it has.
        const bool one = seed.stretches.size() == 1, plain = one && seed.family == 0;
        matching += (!one || PacketMode(p) == seed.mode) && PacketSamples(p) == seed.packet_samples &&
                    (!plain || ((p[0] & 4) != 0) == (seed.channels == 2));
    }
    const bool every_mode = seed.stretches.size() == 1 || (seen[0] > 0 && seen[1] > 0 && seen[2] > 0);
    if (audio > 0 && 2 * matching >= audio && every_mode) return true;
    std::fprintf(stderr,
                 "make_fuzz_seeds: %s: %zu of %zu packets are %s of %lld samples in its channels, and %zu SILK, "
                 "%zu hybrid, %zu CELT\n",
                 seed.name, matching, audio, seed.stretches.size() > 1 ? "of any mode" : ModeName(seed.mode),
                 static_cast<long long>(seed.packet_samples), seen[0], seen[1], seen[2]);
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::pair<const char *, std::function<OggInput()>> seeds[] = {
        {"deep_two_links.opus", TwoLinks},   {"deep_many_links.opus", ManyLinks},
        {"deep_many_pages.opus", ManyPages}, {"deep_multiplexed.opus", Multiplexed},
        {"deep_stray_serial.opus", StraySerial}, {"deep_junk_between.opus", JunkBetween},
    };
    for (const auto &[name, make] : seeds) {
        const OggInput file = make();
        if (file.pages.empty() || !WriteFileBytes((dir / name).string(), SerializeOggInput(file))) {
            std::fprintf(stderr, "make_fuzz_seeds: cannot make %s\n", name);
            return 1;
        }
    }
    uint32_t serial = 0xD601;
    for (const ModeSeed &seed : ModeSeeds()) {
        const Bytes bytes = EncodeModeSeed(seed, serial++);
        if (bytes.empty() || !HoldsItsMode(seed, ParseOggInput(bytes)) ||
            !WriteFileBytes((dir / seed.name).string(), bytes)) {
            std::fprintf(stderr, "make_fuzz_seeds: cannot make %s\n", seed.name);
            return 1;
        }
    }
    return 0;
}
