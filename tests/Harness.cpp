#include "Harness.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace {

std::string FromEnv(const char *name, const char *fallback) {
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

const PluginLibrary &Plugin() {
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

Handle OpenHandle(const std::string &path, SoundFormat *format) {
    SoundFormat scratch{};
    return Handle(Module().open(path.c_str(), format != nullptr ? format : &scratch));
}

Bytes DecodeAll(DecoderHandle handle, uint32_t size) {
    Bytes out;
    Bytes buffer(size);
    for (;;) {
        const uint32_t got = Module().decode(handle, buffer.data(), size);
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

Bytes ReferenceDecode(const std::string &path, uint32_t size) {
    const RefStream stream = OpenReference(path);
    Bytes out;
    if (!stream) return out;
    for (;;) {
        const Bytes block = ReferenceBlock(stream.get(), size);
        if (block.empty()) break;
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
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

Bytes ReferenceBlock(OggOpusFile *stream, uint32_t size) {
    std::vector<opus_int16> pcm(size / 2 + 1);
    uint32_t filled = 0;  // in sample values
    while (size / 2 - filled >= 2) {
        const int frames = op_read_stereo(stream, pcm.data() + filled, static_cast<int>(size / 2 - filled));
        if (frames == OP_HOLE || frames == OP_EBADPACKET) continue;
        if (frames <= 0) break;
        filled += static_cast<uint32_t>(frames) * 2;
    }
    const auto *bytes = reinterpret_cast<const uint8_t *>(pcm.data());
    return Bytes(bytes, bytes + filled * 2);
}

const std::vector<std::string> &PlayableFixtures() {
    static const std::vector<std::string> k = {"stereo.opus",       "mono.opus",         "surround51.opus",
                                               "rate44100.opus",    "samples47999.opus", "samples48000.opus",
                                               "chained.opus",      "holed.opus",        "bad_packets.opus",
                                               "tags_mixed.opus"};
    return k;
}

const std::vector<std::string> &UnplayableFixtures() {
    static const std::vector<std::string> k = {"empty.opus", "random.opus", "vorbis.ogg", "missing.opus",
                                               "directory.opus"};
    return k;
}
