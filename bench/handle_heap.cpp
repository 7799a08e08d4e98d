// What one open, playing handle holds on the heap, for a host author who
// wonders what many open handles cost: every heap byte of the process is
// counted (the plug-in's, opusfile's, libopus's and libogg's alike), after
// the open, at the most while the file plays through, and after the close.
// Nearly all of it is opusfile's: its stream state, the decoder instance and
// its decoding buffer, and libogg's page buffer. The plug-in's own is its
// decoder object and its buffer for one packet (23,040 bytes), which takes
// what a call's end leaves of a packet, both made at the open.
//
//   kmp_bench_handle_heap [PLUGIN] [DIR]   DIR: where the input files are made

#include "AllocCount.h"
#include "OpusFixture.h"
#include "PluginLibrary.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Input {
    const char *label;
    int channels;
    int bitrate;
};

// Music-like input at common bit rates; 5.1 comes out of libopusenc as
// channel mapping family 1, which opusfile decodes and then downmixes.
constexpr Input kInputs[] = {
    {"stereo, 128 kbit/s", 2, 128000},
    {"5.1, 256 kbit/s", 6, 256000},
};
constexpr int kSeconds = 30;

std::string Make(const std::string &dir, const Input &input) {
    const std::string path = dir + "/heap_" + std::to_string(input.channels) + "ch_" +
                             std::to_string(input.bitrate / 1000) + "k_" + std::to_string(kSeconds) + "s_v1.opus";
    if (std::filesystem::exists(path)) return path;
    OpusParams recipe;
    recipe.channels = input.channels;
    recipe.frames = int64_t{kSeconds} * 48000;
    recipe.bitrate = input.bitrate;
    recipe.muxing_delay = 48000;  // libopusenc's default: pages of about a second
    recipe.serial = 0x4B4D5048;
    recipe.seed = 5;
    const std::string part = path + ".part";
    if (!WriteFileBytes(part, EncodeOpus(recipe))) return {};
    std::filesystem::rename(part, path);
    return path;
}

int64_t Live() { return CurrentHeapCounts().live_bytes; }

std::string KiB(int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
    return text;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string plugin_path = argc > 1 ? argv[1] : KMP_PLUGIN_PATH;
    const std::string dir = argc > 2 ? argv[2] : KMP_BENCH_FILES_DIR;
    if (!HeapCountingAvailable()) {
        std::fprintf(stderr, "heap counting needs glibc and a build without sanitizers\n");
        return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string error;
    const auto plugin = PluginLibrary::Load(plugin_path, &error);
    if (!plugin) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const ModuleRecord &m = plugin->record();

    std::printf("| One handle (%d s of music-like input) | after open | most while playing | after close |\n",
                kSeconds);
    std::printf("|---|---|---|---|\n");
    for (const Input &input : kInputs) {
        const std::string path = Make(dir, input);
        if (path.empty()) {
            std::fprintf(stderr, "cannot make the %s input in %s\n", input.label, dir.c_str());
            return 1;
        }
        // The host's buffer is its own, made before counting: the plug-in's
        // blocks are always 46080 bytes.
        std::vector<uint8_t> buffer(46080);
        const int64_t base = Live();
        SoundFormat format{};
        DecoderHandle h = m.open(path.c_str(), &format);
        if (h == nullptr || format.block_bytes != buffer.size()) {
            std::fprintf(stderr, "cannot open %s with blocks of %zu bytes\n", path.c_str(), buffer.size());
            return 1;
        }
        const int64_t opened = Live() - base;
        int64_t most = opened;
        while (m.decode(h, buffer.data(), format.block_bytes) != 0) most = std::max(most, Live() - base);
        m.close(h);
        const int64_t left = Live() - base;
        std::printf("| %s | %s | %s | %lld bytes |\n", input.label, KiB(opened).c_str(), KiB(most).c_str(),
                    static_cast<long long>(left));
    }
    return 0;
}
