/*
 * Loads the plug-in once, decodes files through it, and builds the expected sound from opusfile to
 * compare with. The comparison functions take PCM as interleaved 16-bit stereo, 4 bytes a frame.
 * ReferencePlayer keeps its place between calls: Fill hands out owed silence first, then what is
 * left of the held packet, and reads again only when both are spent. CompareWithStraightPlay sets
 * a seek's output against the whole straight decode and reports length, silence and difference
 * separately.
 */
#include "Harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// A variable that is set but empty counts as unset.
std::string FromEnv(const char *name, const char *fallback) {
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

const PluginLibrary &Plugin() {
    // A failed load throws out of the initializer, which leaves the static unbuilt, so a later
    // call tries to load again.
    static const std::unique_ptr<PluginLibrary> plugin = [] {
        std::string error;
        auto loaded = PluginLibrary::Load(FromEnv("KMP_PLUGIN", KMP_PLUGIN_PATH), &error);
        if (!loaded) throw std::runtime_error(error);
        return loaded;
    }();
    return *plugin;
}

const ModuleRecord &Module() { return Plugin().record(); }

std::string Fixture(const std::string &name) { return FromEnv("KMP_FIXTURE_DIR", KMP_FIXTURE_DIR) + "/" + name; }

std::string CaseName(std::string name) {
    // isalnum is undefined for the negative values a plain char can hold, hence the cast.
    // Different names can come out the same: a.b and a-b both give a_b.
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

const HostContract &Contract() {
    static const HostContract contract([](const std::string &problem) { ADD_FAILURE() << problem; });
    return contract;
}

Handle OpenHandle(const std::string &path, SoundFormat *format) {
    // Stands in when the caller passes no format, so that open gets a valid pointer either way.
    SoundFormat scratch{};
    return Handle(Module().open(path.c_str(), format != nullptr ? format : &scratch));
}

Bytes DecodeAll(DecoderHandle handle, uint32_t size) {
    Bytes out;
    Bytes buffer(size);
    for (;;) {
        const uint32_t got = Module().decode(handle, buffer.data(), size);
        // A count above size would take the copy below past the end of buffer, so it ends the
        // decode just as 0 does.
        if (got == 0 || got > size) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    }
    return out;
}

Bytes DecodeFile(const std::string &path, uint32_t size) {
    const Handle h = OpenHandle(path);
    return h ? DecodeAll(h.get(), size) : Bytes{};
}

RefStream OpenReference(const std::string &path) {
    int error = 0;
    return RefStream(op_open_file(path.c_str(), &error));
}

namespace {

constexpr uint32_t kPacketValues = 5760 * 2;
constexpr int kDamagedRunBound = 256;

}  // namespace

ReferencePlayer::ReferencePlayer(const std::string &path) : stream_(OpenReference(path)), packet_(kPacketValues) {}

// Sets the debt rather than adding to it: Fill calls this only once owed_ is 0 and the held packet
// is used up. With delivered_ at 960 and position 2880, owed_ becomes 1920. False means no silence
// is due.
bool ReferencePlayer::OweSilenceUntil(int64_t position) {
    position = std::min(position, op_pcm_total(stream_.get(), -1));
    if (position <= delivered_) return false;
    owed_ = position - delivered_;
    return true;
}

uint32_t ReferencePlayer::Fill(opus_int16 *out, uint32_t values) {
    // An odd count is rounded down, 7 to 6. With room for a single value, the silence branch would
    // hand out 0 frames and loop forever.
    values = values / 2 * 2;
    uint32_t filled = 0;
    while (stream_ && filled < values) {
        if (owed_ > 0) {
            const auto frames = static_cast<uint32_t>(std::min<int64_t>(owed_, (values - filled) / 2));
            std::fill(out + filled, out + filled + frames * 2, opus_int16{0});
            filled += frames * 2;
            owed_ -= frames;
            delivered_ += frames;
            continue;
        }
        if (begin_ < end_) {
            const size_t count = std::min<size_t>(values - filled, end_ - begin_);
            std::copy(packet_.begin() + static_cast<std::ptrdiff_t>(begin_),
                      packet_.begin() + static_cast<std::ptrdiff_t>(begin_ + count), out + filled);
            filled += static_cast<uint32_t>(count);
            begin_ += count;
            delivered_ += static_cast<int64_t>(count / 2);
            continue;
        }
        const int frames = op_read_stereo(stream_.get(), packet_.data(), static_cast<int>(kPacketValues));
        if (frames == OP_HOLE || frames == OP_EBADPACKET) {
            realign_ = true;
            if (++damaged_run_ == kDamagedRunBound) {
                // Counting starts again, so a longer run of damage is filled in after another 256
                // reads. realign_ stays set, so the next good packet is still placed by its
                // position.
                damaged_run_ = 0;
                OweSilenceUntil(op_pcm_tell(stream_.get()));
            }
            continue;
        }
        if (frames == 0) {
            // True sends the loop back to hand out the missing tail; the read after that gives 0
            // again with delivered_ at the total, and the loop ends.
            if (OweSilenceUntil(op_pcm_total(stream_.get(), -1))) continue;
            break;
        }
        if (frames < 0) break;
        damaged_run_ = 0;
        if (realign_) {
            realign_ = false;
            // op_pcm_tell is already past the frames just read. With tell at 4800, 960 frames read
            // and delivered_ at 1920, the packet starts at 3840, so 1920 frames of silence go out
            // before it.
            OweSilenceUntil(op_pcm_tell(stream_.get()) - frames);
        }
        begin_ = 0;
        end_ = static_cast<size_t>(frames) * 2;
    }
    return filled;
}

Bytes ReferencePlayer::Take(size_t bytes) {
    std::vector<opus_int16> pcm(bytes / 2);
    const uint32_t values = Fill(pcm.data(), static_cast<uint32_t>(pcm.size()));
    // Sized by what Fill gave, not by the request: Take(7) asks for 3 values, gets at most 2 and
    // returns 4 bytes.
    Bytes out(size_t{values} * 2);
    if (!out.empty()) std::memcpy(out.data(), pcm.data(), out.size());
    return out;
}

Bytes ReferencePlayer::Rest() {
    Bytes out;
    for (Bytes block; !(block = Take(size_t{1} << 20)).empty();) out.insert(out.end(), block.begin(), block.end());
    return out;
}

Bytes ReferenceDecode(const std::string &path) {
    ReferencePlayer player(path);
    return player.Rest();
}

float StereoPeak(const std::string &path) {
    const RefStream stream = OpenReference(path);
    float peak = 0;
    std::vector<float> pcm(11520 * 2);
    int frames = 0;
    while (stream && (frames = op_read_float_stereo(stream.get(), pcm.data(), static_cast<int>(pcm.size()))) != 0) {
        if (frames == OP_HOLE || frames == OP_EBADPACKET) continue;
        if (frames < 0) break;
        for (int i = 0; i < frames * 2; ++i) peak = std::max(peak, std::fabs(pcm[static_cast<size_t>(i)]));
    }
    return peak;
}

namespace {

int16_t SampleAt(const Bytes &pcm, int64_t value) {
    const auto i = static_cast<size_t>(value) * 2;
    // Low byte first: FE FF becomes 0xFFFE, which the cast turns into -2.
    return static_cast<int16_t>(pcm[i] | pcm[i + 1] << 8);
}

int64_t FramesOf(const Bytes &pcm) { return static_cast<int64_t>(pcm.size() / 4); }

bool SilentFrame(const Bytes &pcm, int64_t frame) { return SampleAt(pcm, 2 * frame) == 0 && SampleAt(pcm, 2 * frame + 1) == 0; }

}  // namespace

Runs SilentRuns(const Bytes &pcm, int64_t min_frames) {
    Runs runs;
    const int64_t frames = FramesOf(pcm);
    for (int64_t f = 0; f < frames;) {
        if (!SilentFrame(pcm, f)) {
            ++f;
            continue;
        }
        int64_t end = f;
        while (end < frames && SilentFrame(pcm, end)) ++end;
        if (end - f >= min_frames) runs.emplace_back(f, end - f);
        f = end;
    }
    return runs;
}

AgainstStraightPlay CompareWithStraightPlay(const Bytes &straight, int64_t at, const Bytes &after, int64_t window,
                                            int max_lag) {
    AgainstStraightPlay result;
    // With 100000 frames in straight, at 98000 and a window of 4800, available is 2000. If after
    // holds 1500 frames, frames_short is 500 and n is 1500.
    const int64_t available = std::min(window, std::max<int64_t>(0, FramesOf(straight) - at));
    const int64_t frames = std::min(window, FramesOf(after));
    result.frames_short = available - frames;
    const int64_t n = std::min(available, frames);
    // Straight play's silence: the runs a player hears as silence, not a
    // zero crossing of both channels at once.
    std::vector<bool> silent(static_cast<size_t>(n), false);
    for (const auto &[from, length] : SilentRuns(Bytes(straight.begin() + static_cast<std::ptrdiff_t>(at * 4),
                                                       straight.begin() + static_cast<std::ptrdiff_t>((at + n) * 4)))) {
        std::fill(silent.begin() + static_cast<std::ptrdiff_t>(from), silent.begin() + static_cast<std::ptrdiff_t>(from + length), true);
    }
    for (int64_t f = 0; f < n && result.sound_in_silence < 0; ++f) {
        if (silent[static_cast<size_t>(f)] && !SilentFrame(after, f)) result.sound_in_silence = f;
    }
    // 7200 frames, which the silence check above does not skip. If n is no larger, nothing is
    // compared and rms_ratio comes out 0, so it has to be read together with compared.
    constexpr int64_t kSettle = 150 * 48;
    double best = -1;
    for (int lag = -max_lag; lag <= max_lag; ++lag) {
        double difference = 0, sound = 0;
        int64_t compared = 0;
        for (int64_t f = kSettle; f < n; ++f) {
            // A positive lag means the seek runs ahead: at lag 3 its frame 8000 is set against
            // straight frame at + 8003.
            const int64_t g = f + lag;
            if (silent[static_cast<size_t>(f)] || g < 0 || g >= n) continue;
            for (int c = 0; c < 2; ++c) {
                const double want = SampleAt(straight, 2 * (at + g) + c);
                const double d = SampleAt(after, 2 * f + c) - want;
                difference += d * d;
                sound += want * want;
            }
            ++compared;
        }
        // With no sound to measure against, a difference counts as a huge ratio and none as 0,
        // which avoids dividing by zero.
        const double ratio = sound > 0 ? std::sqrt(difference / sound) : (difference > 0 ? 1e9 : 0);
        if (best < 0 || ratio < best) {
            best = ratio;
            result.lag = lag;
            result.compared = compared;
        }
    }
    result.rms_ratio = best;
    return result;
}

const std::vector<std::string> &PlayableFixtures() {
    static const std::vector<std::string> k = {"stereo.opus",       "mono.opus",         "surround51.opus",
                                               "rate44100.opus",    "samples47999.opus", "samples48000.opus",
                                               "chained.opus",      "holed.opus",        "bad_packets.opus",
                                               "tags_mixed.opus"};
    return k;
}

const std::vector<std::string> &UnplayableFixtures() {
    // directory.opus is a directory that make_fixtures creates, not a file.
    static const std::vector<std::string> k = {"empty.opus", "random.opus", "vorbis.ogg", "missing.opus",
                                               "directory.opus"};
    return k;
}
