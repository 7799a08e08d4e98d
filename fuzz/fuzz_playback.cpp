// Playback as the player drives it, through the module record: open the file
// by name, decode to the end, seek about, close; then the tag query on the
// same file. The input is eight bytes of parameters followed by the file:
//   bytes 0-1, 2-3  two buffer sizes (little endian), used in turn
//   bytes 4-7       the seed of the seek positions
// so that the fuzzer varies the host's buffer sizes and seeks with the file.

#include "FuzzHost.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

const size_t kFuzzParamBytes = 8;

namespace {

// An Opus packet lasts at most 120 ms, 5760 samples at 48 kHz, and takes at
// least one byte of the file (its lacing value): no file decodes to more
// audio. The silence the plug-in gives back for damage comes on top: up to
// the length it reported, and only where that is at most 2 ms for each byte
// of the file.
constexpr uint64_t kMaxFramesPerFileByte = 5760;
constexpr uint64_t kMaxSilentFramesPerFileByte = 96;

struct Params {
    uint32_t sizes[2];
    uint32_t seed;
};

Params ReadParams(const uint8_t *data, size_t size) {
    uint8_t p[kFuzzParamBytes] = {};
    std::memcpy(p, data, std::min(size, kFuzzParamBytes));
    return {{uint32_t{p[0]} | uint32_t{p[1]} << 8, uint32_t{p[2]} | uint32_t{p[3]} << 8},
            uint32_t{p[4]} | uint32_t{p[5]} << 8 | uint32_t{p[6]} << 16 | uint32_t{p[7]} << 24};
}

uint32_t NextRandom(uint32_t &state) {
    state = state * 1664525u + 1013904223u;
    return state ^ state >> 16;
}

void Play(const ModuleRecord &m, DecoderHandle h, const SoundFormat &f, const Params &p, size_t file_size) {
    const HostContract &contract = FuzzContract();
    const HostBuffer buffers[2] = {HostBuffer(p.sizes[0]), HostBuffer(p.sizes[1])};
    const auto decode = [&](const HostBuffer &b) { return contract.Decode(m, h, b.data(), b.size()); };
    const uint64_t most = kMaxFramesPerFileByte * file_size +
                          std::min<uint64_t>((uint64_t{f.length_ms} + 1) * 48, kMaxSilentFramesPerFileByte * file_size);
    uint64_t total = 0;
    for (uint64_t call = 0;; ++call) {
        const uint32_t got = decode(buffers[call % 2]);
        if (got == 0) break;
        total += got;
        if (total / 4 > most) Broken("decode: more audio and silence than the file can hold");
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
        if (ms > length && reached != 0) Broken("seek: past the end did not return 0");
        if (ms == 0 && reached != 0) Broken("seek: to 0 returned another position");
        for (int j = 0; j < 2; ++j) decode(buffers[(i + j) % 2]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    FuzzPlugin();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Params params = ReadParams(data, size);
    const size_t skip = std::min(size, kFuzzParamBytes);
    const std::string &path = WriteInputFile(data + skip, size - skip);
    const ModuleRecord &m = FuzzPlugin().record();

    SoundFormat format;
    std::memset(&format, 0x5C, sizeof format);
    const SoundFormat untouched = format;
    const DecoderHandle h = m.open(path.c_str(), &format);
    if (h == nullptr) {
        FuzzContract().CheckRefused(untouched, format);
    } else {
        FuzzContract().CheckOpened(format);
        Play(m, h, format, params, size - skip);
        m.close(h);
    }

    const int32_t tags = FuzzContract().TagQuery(FuzzPlugin().tag_info(), path.c_str());
    if ((h != nullptr) != (tags == 1)) Broken("the tag query and open disagree on whether the file is Ogg Opus");
    return 0;
}
