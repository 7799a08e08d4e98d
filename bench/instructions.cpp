// kmp_bench_ir: one operation done one way, for callgrind to count its
// instructions, which stay the same from run to run on a machine too noisy
// for timings to settle a difference of a fraction of a percent.
//
//   valgrind --tool=callgrind --collect-atstart=no kmp_bench_ir PLUGIN FILE OPERATION SIDE
//
// Collection is switched on around each measured call only, so loading the
// plug-in, opening the file for decoding or seeking, and checking the output
// are not counted. bench/run.sh runs it for both sides and compares the totals.

#include "Limit.h"
#include "PluginLibrary.h"

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr const char kUsage[] =
    "usage: kmp_bench_ir PLUGIN FILE OPERATION SIDE\n"
    "  OPERATION: decode (the whole file), open (and close, 20 times) or seek (32 random positions)\n"
    "  SIDE: plugin (through the loaded plug-in) or opusfile (straight)\n"
    "Run it under valgrind --tool=callgrind --collect-atstart=no.\n";

constexpr int kOpens = 20;
constexpr int kSeeks = 32;

// Counted: the calls between the two toggles.
template <typename Call>
auto Counted(Call &&call) {
    CALLGRIND_TOGGLE_COLLECT;
    const auto result = call();
    CALLGRIND_TOGGLE_COLLECT;
    return result;
}

uint64_t Fnv1a(uint64_t hash, const uint8_t *data, size_t size) {
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001B3ull;
    return hash;
}

struct Outcome {
    uint64_t calls = 0;
    uint64_t bytes = 0;  // decoded, or the sum of the positions reached
    uint64_t hash = 0xCBF29CE484222325ull;
};

Outcome DecodePlugin(const ModuleRecord &m, const char *path) {
    Outcome o;
    SoundFormat format{};
    const DecoderHandle h = m.open(path, &format);
    if (h == nullptr) return o;
    std::vector<uint8_t> buffer(kHostBlock);
    for (;;) {
        const uint32_t got = Counted([&] { return m.decode(h, buffer.data(), kHostBlock); });
        ++o.calls;
        if (got == 0) break;
        o.bytes += got;
        o.hash = Fnv1a(o.hash, buffer.data(), got);
    }
    m.close(h);
    return o;
}

Outcome DecodeOpusfile(const char *path) {
    Outcome o;
    int error = 0;
    OggOpusFile *stream = op_open_file(path, &error);
    if (stream == nullptr) return o;
    std::vector<uint8_t> buffer(kHostBlock);
    for (;;) {
        const uint32_t got = Counted([&] { return LimitFill(stream, buffer.data(), kHostBlock); });
        ++o.calls;
        if (got == 0) break;
        o.bytes += got;
        o.hash = Fnv1a(o.hash, buffer.data(), got);
    }
    op_free(stream);
    return o;
}

Outcome OpenPlugin(const ModuleRecord &m, const char *path) {
    Outcome o;
    for (int i = 0; i < kOpens; ++i) {
        SoundFormat format{};
        const bool opened = Counted([&] {
            const DecoderHandle h = m.open(path, &format);
            m.close(h);
            return h != nullptr;
        });
        o.calls += opened ? 1 : 0;
    }
    return o;
}

Outcome OpenOpusfile(const char *path) {
    Outcome o;
    for (int i = 0; i < kOpens; ++i) {
        const bool opened = Counted([&] {
            int error = 0;
            OggOpusFile *stream = op_open_file(path, &error);
            op_free(stream);
            return stream != nullptr;
        });
        o.calls += opened ? 1 : 0;
    }
    return o;
}

// Seeded, so that both sides and every run visit the same positions.
std::vector<uint32_t> SeekPositions(uint32_t length_ms) {
    std::mt19937 rng(20261222);
    std::vector<uint32_t> positions(kSeeks);
    for (uint32_t &p : positions) p = static_cast<uint32_t>(rng() % length_ms);
    return positions;
}

Outcome SeekPlugin(const ModuleRecord &m, const char *path) {
    Outcome o;
    SoundFormat format{};
    const DecoderHandle h = m.open(path, &format);
    if (h == nullptr || format.length_ms == 0) return o;
    for (const uint32_t ms : SeekPositions(format.length_ms)) {
        const uint32_t reached = Counted([&] { return m.seek(h, ms); });
        ++o.calls;
        o.bytes += reached;
    }
    m.close(h);
    return o;
}

Outcome SeekOpusfile(const char *path) {
    Outcome o;
    int error = 0;
    OggOpusFile *stream = op_open_file(path, &error);
    if (stream == nullptr) return o;
    const auto length_ms = static_cast<uint32_t>(op_pcm_total(stream, -1) / 48);
    std::vector<opus_int16> packet(5760 * 2);
    for (const uint32_t ms : SeekPositions(length_ms)) {
        // With the read of its first packet, as the plug-in's seek makes it.
        const int failed = Counted([&] {
            const int result = op_pcm_seek(stream, ogg_int64_t{ms} * 48);
            return result != 0 ? result : op_read_stereo(stream, packet.data(), static_cast<int>(packet.size())) < 0;
        });
        ++o.calls;
        o.bytes += failed == 0 ? ms : 0;
    }
    op_free(stream);
    return o;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string plugin_path = argv[1], operation = argv[3], side = argv[4];
    const char *path = argv[2];
    const bool through_plugin = side == "plugin";
    if ((!through_plugin && side != "opusfile") ||
        (operation != "decode" && operation != "open" && operation != "seek")) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string error;
    const auto plugin = PluginLibrary::Load(plugin_path, &error);
    if (!plugin) {
        std::fprintf(stderr, "kmp_bench_ir: %s\n", error.c_str());
        return 1;
    }
    const ModuleRecord &m = plugin->record();
    if (!RUNNING_ON_VALGRIND) std::fprintf(stderr, "kmp_bench_ir: not under callgrind, nothing is counted\n");

    Outcome o;
    if (operation == "decode") {
        o = through_plugin ? DecodePlugin(m, path) : DecodeOpusfile(path);
    } else if (operation == "open") {
        o = through_plugin ? OpenPlugin(m, path) : OpenOpusfile(path);
    } else {
        o = through_plugin ? SeekPlugin(m, path) : SeekOpusfile(path);
    }
    if (o.calls == 0) {
        std::fprintf(stderr, "kmp_bench_ir: cannot %s %s\n", operation.c_str(), path);
        return 1;
    }
    // The script compares this line between the sides: they must have done
    // the same work for their counts to be compared.
    std::printf("%s %s: calls %llu, result %llu, checksum %016llx\n", operation.c_str(), side.c_str(),
                static_cast<unsigned long long>(o.calls), static_cast<unsigned long long>(o.bytes),
                static_cast<unsigned long long>(o.hash));
    return 0;
}
