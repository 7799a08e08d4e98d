// kmp_bench: the plug-in loaded through its export as the host loads it,
// against the same work done straight on opusfile in the same process, the
// least an adapter can cost ("the limit"). Each benchmark, OP/FILE, does its
// operation both ways in turns and reports each side's CPU time per
// operation (plugin_s, opusfile_s), their ratio, and each side's heap calls;
// at the end the program prints them as a table and, with --summary=FILE,
// writes them as tab-separated lines for bench/run.sh.

#include "AllocCount.h"
#include "BenchFiles.h"
#include "HostPlatform.h"
#include "Limit.h"
#include "PluginLibrary.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char kUsage[] =
    "kmp_bench [--plugin=PATH] [--files=DIR] [--quick] [--summary=FILE] [Google Benchmark flags]\n"
    "  --plugin   the plug-in library to load (default: the one this build made)\n"
    "  --files    where the input files are made and kept (default: bench-files in the build folder)\n"
    "  --quick    short input files, to prove the benchmarks run\n"
    "  --summary  also write each pair's figures and ratio to FILE\n";

struct Options {
    std::string plugin = KMP_PLUGIN_PATH;
    std::string files = KMP_BENCH_FILES_DIR;
    std::string summary;
    bool quick = false;
};

bool TakeValue(std::string_view arg, std::string_view flag, std::string *value) {
    if (arg.substr(0, flag.size()) != flag || arg.size() <= flag.size() || arg[flag.size()] != '=') return false;
    *value = std::string(arg.substr(flag.size() + 1));
    return true;
}

// Takes this program's own flags out of argv, leaving Google Benchmark's.
bool ParseOptions(int *argc, char **argv, Options *options) {
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return false;
        }
        if (arg == "--quick") {
            options->quick = true;
        } else if (!TakeValue(arg, "--plugin", &options->plugin) && !TakeValue(arg, "--files", &options->files) &&
                   !TakeValue(arg, "--summary", &options->summary)) {
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
    return true;
}

uint64_t Fnv1a(uint64_t hash, const uint8_t *data, size_t size) {
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001B3ull;
    return hash;
}

// A sink that only counts, so that both sides pay the same for delivery.
class CountingSink final : public TagSink {
public:
    void KMP_API reserved_slot0(const char *, const char *) override {}
    void KMP_API reserved_slot1(const char *, const char *) override {}
    void KMP_API put_tag(const char *, const char *value) override {
        ++tags;
        benchmark::DoNotOptimize(value);
    }
    int tags = 0;
};

// What the benchmarks share: the plug-in as loaded, and the input.
struct Setup {
    std::unique_ptr<PluginLibrary> plugin;
    std::vector<BenchFile> files;
};

struct Decoded {
    uint64_t bytes = 0;
    uint64_t hash = 0xCBF29CE484222325ull;
};

Decoded DecodeWithPlugin(const ModuleRecord &m, const std::string &path) {
    Decoded d;
    SoundFormat format{};
    const DecoderHandle h = m.open(path.c_str(), &format);
    if (h == nullptr) return d;
    std::vector<uint8_t> buffer(kHostBlock);
    for (uint32_t got; (got = m.decode(h, buffer.data(), kHostBlock)) != 0;) {
        d.bytes += got;
        d.hash = Fnv1a(d.hash, buffer.data(), got);
    }
    m.close(h);
    return d;
}

Decoded DecodeWithOpusfile(const std::string &path) {
    Decoded d;
    int error = 0;
    OggOpusFile *stream = op_open_file(path.c_str(), &error);
    if (stream == nullptr) return d;
    std::vector<uint8_t> buffer(kHostBlock);
    for (uint32_t got; (got = LimitFill(stream, buffer.data(), kHostBlock)) != 0;) {
        d.bytes += got;
        d.hash = Fnv1a(d.hash, buffer.data(), got);
    }
    op_free(stream);
    return d;
}

// The positions a seek benchmark visits, the same for both sides and every run.
std::vector<uint32_t> SeekPositions(uint32_t length_ms) {
    std::mt19937 rng(20261222);
    std::vector<uint32_t> positions(64);
    for (uint32_t &p : positions) p = static_cast<uint32_t>(rng() % length_ms);
    return positions;
}

// Both sides must do the same work, or their ratio means nothing: the same
// bytes decoded, every seek reaching its position, every tag delivered.
bool SidesAgree(const Setup &setup) {
    const ModuleRecord &m = setup.plugin->record();
    bool ok = true;
    for (const BenchFile &f : setup.files) {
        const Decoded plugin = DecodeWithPlugin(m, f.path);
        const Decoded limit = DecodeWithOpusfile(f.path);
        if (plugin.bytes == 0 || plugin.bytes != limit.bytes || plugin.hash != limit.hash) {
            std::fprintf(stderr, "kmp_bench: %s decodes differently: plug-in %llu bytes (%016llx), opusfile %llu (%016llx)\n",
                         f.path.c_str(), static_cast<unsigned long long>(plugin.bytes),
                         static_cast<unsigned long long>(plugin.hash), static_cast<unsigned long long>(limit.bytes),
                         static_cast<unsigned long long>(limit.hash));
            ok = false;
        }
        SoundFormat format{};
        const DecoderHandle h = m.open(f.path.c_str(), &format);
        for (const uint32_t ms : SeekPositions(format.length_ms)) {
            if (m.seek(h, ms) != ms) {
                std::fprintf(stderr, "kmp_bench: %s: seek to %u ms missed\n", f.path.c_str(), ms);
                ok = false;
            }
        }
        m.close(h);
        CountingSink plugin_tags, limit_tags;
        setup.plugin->tag_info()(f.path.c_str(), &plugin_tags);
        LimitTags(f.path.c_str(), &limit_tags);
        if (plugin_tags.tags != 6 || limit_tags.tags != 6) {
            std::fprintf(stderr, "kmp_bench: %s: %d tags through the plug-in, %d straight\n", f.path.c_str(),
                         plugin_tags.tags, limit_tags.tags);
            ok = false;
        }
    }
    return ok;
}

// One side's share of a benchmark: its CPU time and heap calls, summed over
// the iterations.
struct Side {
    double seconds = 0;
    uint64_t allocations = 0;  // for decoding: in the Decode calls after the first
    uint64_t calls = 0;        // for decoding: the Decode calls after the first
};

// Runs one side's operation, adding its CPU time and heap calls to side.
template <typename Operation>
void Measure(Side &side, Operation &&operation) {
    const uint64_t allocations = CurrentHeapCounts().allocations;
    const double start = ThreadCpuSeconds();
    operation();
    side.seconds += ThreadCpuSeconds() - start;
    side.allocations += CurrentHeapCounts().allocations - allocations;
}

// Every iteration does the operation both ways, the two sides taking turns
// at going first: both meet the same state of a busy machine, so their ratio
// holds where timings of the two run one after the other drift apart. Each
// run starts with the side the run before did not, for the runs of a single
// iteration (decoding ten minutes).
template <typename PluginOp, typename LimitOp>
void Alternate(benchmark::State &state, PluginOp &&plugin_op, LimitOp &&limit_op) {
    static bool next_run_plugin_first = true;
    bool plugin_first = next_run_plugin_first;
    next_run_plugin_first = !next_run_plugin_first;
    for (auto _ : state) {
        if (plugin_first) {
            plugin_op();
            limit_op();
        } else {
            limit_op();
            plugin_op();
        }
        plugin_first = !plugin_first;
    }
}

// The counters that PairReporter and bench/run.sh read: each side's CPU time
// per operation and heap calls per operation (for decoding, per file in the
// Decode calls after the first), and the ratio of the two times.
void Report(benchmark::State &state, const Side &plugin, const Side &limit) {
    const auto per_iteration = [](double v) { return benchmark::Counter(v, benchmark::Counter::kAvgIterations); };
    state.counters["plugin_s"] = per_iteration(plugin.seconds);
    state.counters["opusfile_s"] = per_iteration(limit.seconds);
    state.counters["ratio"] = limit.seconds > 0 ? plugin.seconds / limit.seconds : 0;
    if (HeapCountingAvailable()) {
        state.counters["plugin_allocs"] = per_iteration(static_cast<double>(plugin.allocations));
        state.counters["opusfile_allocs"] = per_iteration(static_cast<double>(limit.allocations));
    }
    if (plugin.calls > 0) state.counters["calls"] = per_iteration(static_cast<double>(plugin.calls));
}

// One side of a decode benchmark: a stream and the host's buffer, filled a
// call at a time.
template <typename Stream, typename DecodeFn>
struct Decoding {
    Stream stream;
    DecodeFn decode;  // (stream, buffer) -> bytes of one host call
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kHostBlock);
    bool done = false;

    // One host call, timed; its heap calls count from the second call on,
    // the first being where opusfile makes its decoding buffer.
    void Step(Side &side, uint64_t call) {
        if (done) return;
        const uint64_t allocations = CurrentHeapCounts().allocations;
        const double start = ThreadCpuSeconds();
        const uint32_t got = decode(stream, buffer.data());
        side.seconds += ThreadCpuSeconds() - start;
        if (call > 1) {
            side.allocations += CurrentHeapCounts().allocations - allocations;
            ++side.calls;
        }
        benchmark::DoNotOptimize(buffer.data());
        done = got == 0;
    }
};

// Decodes a whole file both ways at once, one host buffer from each side in
// turn, the sides taking turns at going first. A file takes long enough for
// a busy machine to change under it, so the turns are taken call by call.
template <typename PluginSide, typename LimitSide>
void DecodeBoth(Side &plugin, Side &limit, PluginSide &plugin_side, LimitSide &limit_side) {
    for (uint64_t call = 1; !plugin_side.done || !limit_side.done; ++call) {
        if (call % 2 == 1) {
            plugin_side.Step(plugin, call);
            limit_side.Step(limit, call);
        } else {
            limit_side.Step(limit, call);
            plugin_side.Step(plugin, call);
        }
    }
}

void RegisterAll(const Setup &setup) {
    const ModuleRecord *m = &setup.plugin->record();
    const KmpGetTagInfoFn tag_info = setup.plugin->tag_info();
    for (const BenchFile &file : setup.files) {
        const BenchFile *f = &file;
        const char *path = f->path.c_str();

        benchmark::RegisterBenchmark(("decode/" + f->label).c_str(), [m, f, path](benchmark::State &state) {
            const auto read_plugin = [m](DecoderHandle h, uint8_t *b) { return m->decode(h, b, kHostBlock); };
            const auto read_limit = [](OggOpusFile *s, uint8_t *b) { return LimitFill(s, b, kHostBlock); };
            Side plugin, limit;
            for (auto _ : state) {
                SoundFormat format{};
                int error = 0;
                Decoding<DecoderHandle, decltype(read_plugin)> plugin_side{m->open(path, &format), read_plugin};
                Decoding<OggOpusFile *, decltype(read_limit)> limit_side{op_open_file(path, &error), read_limit};
                if (plugin_side.stream == nullptr || limit_side.stream == nullptr) {
                    state.SkipWithError("cannot open the input file");
                    break;
                }
                DecodeBoth(plugin, limit, plugin_side, limit_side);
                op_free(limit_side.stream);
                m->close(plugin_side.stream);
            }
            Report(state, plugin, limit);
            state.SetBytesProcessed(int64_t{2} * state.iterations() * f->seconds * 48000 * 4);
        })->Unit(benchmark::kMillisecond);

        // Opening includes closing again, on both sides, as a host does.
        benchmark::RegisterBenchmark(("open/" + f->label).c_str(), [m, path](benchmark::State &state) {
            Side plugin, limit;
            Alternate(
                state,
                [&] {
                    Measure(plugin, [&] {
                        SoundFormat format{};
                        const DecoderHandle h = m->open(path, &format);
                        benchmark::DoNotOptimize(h);
                        m->close(h);
                    });
                },
                [&] {
                    Measure(limit, [&] {
                        int error = 0;
                        OggOpusFile *s = op_open_file(path, &error);
                        benchmark::DoNotOptimize(s);
                        op_free(s);
                    });
                });
            Report(state, plugin, limit);
        })->Unit(benchmark::kMicrosecond);

        // The streams stay open. A seek is cheaper where the file was just
        // read, and some positions cost more than others, so the sides take
        // strict turns, each seek following one of the other side, and each
        // side visits every position half a round after the other. Where a
        // stream's memory lies changes what its seeks cost by several
        // percent, so each side seeks on two streams in turn, opened one of
        // each side, then the other of each in the opposite order.
        benchmark::RegisterBenchmark(("seek/" + f->label).c_str(), [m, path](benchmark::State &state) {
            SoundFormat format{};
            int error = 0;
            DecoderHandle plugin_streams[2] = {};
            OggOpusFile *limit_streams[2] = {};
            plugin_streams[0] = m->open(path, &format);
            limit_streams[0] = op_open_file(path, &error);
            limit_streams[1] = op_open_file(path, &error);
            plugin_streams[1] = m->open(path, &format);
            const std::vector<uint32_t> positions = SeekPositions(format.length_ms);
            const size_t half = positions.size() / 2;
            size_t next = 0;
            Side plugin, limit;
            std::vector<opus_int16> packet(5760 * 2);
            for (auto _ : state) {
                const DecoderHandle h = plugin_streams[next % 2];
                OggOpusFile *s = limit_streams[next % 2];
                const uint32_t plugin_ms = positions[next % positions.size()];
                const uint32_t limit_ms = positions[(next + half) % positions.size()];
                ++next;
                Measure(plugin, [&] { benchmark::DoNotOptimize(m->seek(h, plugin_ms)); });
                // A seek of the plug-in reads its first packet, which the
                // Decode call after it then only hands out.
                Measure(limit, [&] {
                    benchmark::DoNotOptimize(op_pcm_seek(s, ogg_int64_t{limit_ms} * 48));
                    benchmark::DoNotOptimize(op_read_stereo(s, packet.data(), static_cast<int>(packet.size())));
                });
            }
            Report(state, plugin, limit);
            for (OggOpusFile *s : limit_streams) op_free(s);
            for (DecoderHandle h : plugin_streams) m->close(h);
        })->Unit(benchmark::kMicrosecond);

        benchmark::RegisterBenchmark(("tags/" + f->label).c_str(), [tag_info, path](benchmark::State &state) {
            CountingSink sink;
            Side plugin, limit;
            Alternate(
                state,
                [&] { Measure(plugin, [&] { benchmark::DoNotOptimize(tag_info(path, &sink)); }); },
                [&] { Measure(limit, [&] { benchmark::DoNotOptimize(LimitTags(path, &sink)); }); });
            Report(state, plugin, limit);
        })->Unit(benchmark::kMicrosecond);
    }
}

std::string Readable(double seconds) {
    char text[32];
    if (seconds >= 1e-3) {
        std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
    }
    return text;
}

// The console's report, then each operation's two sides and their ratio.
// With repetitions an operation stands for the median of its counters.
class PairReporter final : public benchmark::ConsoleReporter {
public:
    PairReporter(OutputOptions options, std::string summary_path)
        : ConsoleReporter(options), summary_path_(std::move(summary_path)) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            if (aggregate ? run.aggregate_name != "median" : run.repetitions > 1) continue;
            std::map<std::string, double> &figure = figures_[run.run_name.function_name];
            for (const char *name : kCounters) {
                const auto counter = run.counters.find(name);
                figure[name] = counter != run.counters.end() ? counter->second.value : -1;
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::ofstream summary;
        if (!summary_path_.empty()) summary.open(summary_path_);
        std::printf("\n%-14s %12s %12s %8s   %s\n", "operation", "plug-in", "opusfile", "ratio",
                    "heap calls (plug-in / opusfile)");
        for (auto &[name, figure] : figures_) {
            char heap[96];
            if (figure["plugin_allocs"] < 0) {
                std::snprintf(heap, sizeof heap, "not counted");
            } else if (figure["calls"] >= 0) {
                std::snprintf(heap, sizeof heap, "%g / %g in the %g Decode calls after the first",
                              figure["plugin_allocs"], figure["opusfile_allocs"], figure["calls"]);
            } else {
                std::snprintf(heap, sizeof heap, "%.3g / %.3g per operation", figure["plugin_allocs"],
                              figure["opusfile_allocs"]);
            }
            std::printf("%-14s %12s %12s %8.4f   %s\n", name.c_str(), Readable(figure["plugin_s"]).c_str(),
                        Readable(figure["opusfile_s"]).c_str(), figure["ratio"], heap);
            if (summary) {
                summary << name;
                for (const char *counter : kCounters) summary << '\t' << figure[counter];
                summary << '\n';
            }
        }
        std::printf("(CPU time per operation, decode: a whole file; the median where there are repetitions)\n");
    }

    // The summary's columns after the operation's name.
    static constexpr const char *kCounters[] = {"plugin_s", "opusfile_s", "ratio", "plugin_allocs",
                                                "opusfile_allocs", "calls"};

private:
    std::string summary_path_;
    std::map<std::string, std::map<std::string, double>> figures_;
};

}  // namespace

int main(int argc, char **argv) {
    Options options;
    if (!ParseOptions(&argc, argv, &options)) return 0;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    Setup setup;
    std::string error;
    setup.plugin = PluginLibrary::Load(options.plugin, &error);
    if (!setup.plugin || setup.plugin->tag_info() == nullptr) {
        std::fprintf(stderr, "kmp_bench: %s\n", setup.plugin ? "the plug-in has no tag query" : error.c_str());
        return 1;
    }
    setup.files = PrepareBenchFiles(options.files, options.quick, &error);
    if (setup.files.empty()) {
        std::fprintf(stderr, "kmp_bench: %s\n", error.c_str());
        return 1;
    }
    for (const BenchFile &f : setup.files) std::printf("input %-6s %s\n", f.label.c_str(), f.path.c_str());
    // The files bench/run.sh times whole decoders on; kmp_bench itself
    // measures only the two above.
    const std::vector<BenchFile> whole = PrepareWholeFiles(options.files, options.quick, &error);
    if (whole.empty()) {
        std::fprintf(stderr, "kmp_bench: %s\n", error.c_str());
        return 1;
    }
    for (const BenchFile &f : whole) std::printf("whole %-9s %s\n", f.label.c_str(), f.path.c_str());
    if (!SidesAgree(setup)) return 1;
    std::printf("both sides decode the same bytes, reach every seek position and deliver all six tags\n");
    if (!HeapCountingAvailable()) std::printf("heap calls are not counted in this build\n");
    std::fflush(stdout);

    RegisterAll(setup);
    PairReporter reporter(benchmark::ConsoleReporter::OO_Tabular, options.summary);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
