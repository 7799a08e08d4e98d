// What one Decode call costs the host beyond the decoding, measured through
// the export as the player calls it: a call too small for one frame does all
// of the entry's own work (the floating-point guard included) and none of
// the library's. Run it on two builds of the DLL in turns to see what a
// change to the entry costs; full-block calls give the scale.
//
//   kmp_entry_cost.exe PLUGIN FILE.opus [ROUNDS]

#include "PluginLibrary.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double Seconds(const LARGE_INTEGER &from, const LARGE_INTEGER &to) {
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    return static_cast<double>(to.QuadPart - from.QuadPart) / frequency;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PLUGIN FILE.opus [ROUNDS]\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 9;
    std::string error;
    const auto plugin = PluginLibrary::Load(argv[1], &error);
    if (!plugin) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const ModuleRecord &m = plugin->record();
    SoundFormat format{};
    DecoderHandle h = m.open(argv[2], &format);
    if (h == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", argv[2]);
        return 1;
    }

    constexpr int kSmallCalls = 1000000;
    std::vector<uint8_t> buffer(format.block_bytes);
    std::vector<double> small;
    std::vector<double> full;
    for (int r = 0; r < rounds; ++r) {
        LARGE_INTEGER t0, t1;
        QueryPerformanceCounter(&t0);
        for (int i = 0; i < kSmallCalls; ++i) m.decode(h, buffer.data(), 2);
        QueryPerformanceCounter(&t1);
        small.push_back(Seconds(t0, t1) / kSmallCalls);

        m.seek(h, 0);
        int calls = 0;
        QueryPerformanceCounter(&t0);
        while (m.decode(h, buffer.data(), format.block_bytes) != 0) ++calls;
        QueryPerformanceCounter(&t1);
        if (calls > 0) full.push_back(Seconds(t0, t1) / calls);
    }
    m.close(h);
    std::printf("Decode call with no frame to decode: %.2f ns (median of %d rounds of %d calls)\n",
                Median(small) * 1e9, rounds, kSmallCalls);
    if (!full.empty()) {
        std::printf("Decode call of a full %u-byte block: %.1f us (median of %d rounds)\n", format.block_bytes,
                    Median(full) * 1e6, rounds);
    }
    return 0;
}
