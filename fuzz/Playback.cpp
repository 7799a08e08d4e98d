#include "Playback.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// An Opus packet lasts at most 120 ms, 5760 samples at 48 kHz, and takes at
// least one byte of the file (its lacing value): no file decodes to more
// audio. The silence the plug-in gives back for damage comes on top: up to
// the length it reported, and only where that is at most 2 ms for each byte
// of the file.
constexpr uint64_t kMaxFramesPerFileByte = 5760;
constexpr uint64_t kMaxSilentFramesPerFileByte = 96;

uint32_t NextRandom(uint32_t &state) {
    state = state * 1664525u + 1013904223u;
    return state ^ state >> 16;
}

void Play(const ModuleRecord &m, const HostContract &contract, DecoderHandle h, const SoundFormat &f,
          const PlaybackParams &p, uint64_t file_size, PlaybackObserver *observer) {
    const HostBuffer buffers[2] = {HostBuffer(p.sizes[0]), HostBuffer(p.sizes[1])};
    const auto decode = [&](const HostBuffer &b) {
        const uint32_t got = contract.Decode(m, h, b.data(), b.size());
        if (observer != nullptr) observer->Decoded(b.size(), b.data(), got);
        return got;
    };
    const uint64_t most = kMaxFramesPerFileByte * file_size +
                          std::min<uint64_t>((uint64_t{f.length_ms} + 1) * 48, kMaxSilentFramesPerFileByte * file_size);
    uint64_t total = 0;
    for (uint64_t call = 0;; ++call) {
        const uint32_t got = decode(buffers[call % 2]);
        if (got == 0) break;
        total += got;
        if (total / 4 > most) {
            contract.Fail("decode: more audio and silence than the file can hold");
            return;
        }
    }

    uint32_t state = p.seed;
    const uint64_t length = f.length_ms;
    // The very end, each way past it, the start, and a few places between.
    uint64_t targets[8] = {length, length + 1, std::numeric_limits<uint32_t>::max(), 0};
    const int count = 4 + static_cast<int>(p.seed % 4) + 1;
    for (int i = 4; i < count; ++i) targets[i] = NextRandom(state) % (length + 1);
    for (int i = 0; i < count; ++i) {
        if (targets[i] > std::numeric_limits<uint32_t>::max()) continue;
        const auto ms = static_cast<uint32_t>(targets[i]);
        const uint32_t reached = m.seek(h, ms);
        if (observer != nullptr) observer->Sought(ms, reached);
        if (ms > length && reached != 0) contract.Fail("seek: past the end did not return 0");
        if (ms == 0 && reached != 0) contract.Fail("seek: to 0 returned another position");
        // Within the stream a seek lands where it was asked or, where
        // nothing at or after that can be reached at all, rewinds.
        if (ms <= length && reached != ms && reached != 0) contract.Fail("seek: answered neither the time asked nor 0");
        for (int j = 0; j < 2; ++j) decode(buffers[(i + j) % 2]);
    }
}

}  // namespace

void PlayAsHost(const PluginLibrary &plugin, const HostContract &contract, const PlaybackParams &params,
                const std::string &path, uint64_t file_size, PlaybackObserver *observer) {
    const ModuleRecord &m = plugin.record();
    SoundFormat format;
    std::memset(&format, 0x5C, sizeof format);
    const SoundFormat untouched = format;
    const DecoderHandle h = m.open(path.c_str(), &format);
    if (observer != nullptr) observer->Opened(h == nullptr ? nullptr : &format);
    if (h == nullptr) {
        contract.CheckRefused(untouched, format);
    } else {
        contract.CheckOpened(format);
        Play(m, contract, h, format, params, file_size, observer);
        m.close(h);
    }

    HostContract::Tags tags;
    const int32_t result = contract.TagQuery(plugin.tag_info(), path.c_str(), observer != nullptr ? &tags : nullptr);
    if (observer != nullptr) observer->Tagged(result, tags);
    if ((h != nullptr) != (result == 1)) contract.Fail("the tag query and open disagree on whether the file is Ogg Opus");
}
