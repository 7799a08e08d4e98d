// kmp_bench: the plug-in loaded through its export as the host loads it,
// against the same work done straight on opusfile in the same process, the
// least an adapter can cost ("the limit"). Each operation is a pair of
// benchmarks, OP/FILE/plugin and OP/FILE/opusfile; at the end the program
// prints the ratio of each pair and, with --summary=FILE, writes them as
// tab-separated lines for bench/run.sh.
//
// Every benchmark also counts the heap calls of the process during its
// operations ("allocs", per operation; for decoding, per Decode call once the
// first call has warmed the stream up).

#include "AllocCount.h"
#include "BenchFiles.h"
#include "Limit.h"
#include "PluginLibrary.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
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

uint32_t LengthMs(const ModuleRecord &m, const std::string &path) {
    SoundFormat format{};
    const DecoderHandle h = m.open(path.c_str(), &format);
    if (h == nullptr) return 0;
    m.close(h);
    return format.length_ms;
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

// Heap calls over a run of operations, reported per operation.
class AllocTally {
public:
    void Start() { start_ = CurrentHeapCounts().allocations; }
    void Stop(uint64_t operations) {
        allocations_ += CurrentHeapCounts().allocations - start_;
        operations_ += operations;
    }
    void Report(benchmark::State &state, const char *name) const {
        if (HeapCountingAvailable() && operations_ > 0) {
            state.counters[name] = static_cast<double>(allocations_) / static_cast<double>(operations_);
        }
    }

private:
    uint64_t start_ = 0;
    uint64_t allocations_ = 0;
    uint64_t operations_ = 0;
};

// Decoding a whole file from a fresh open; the open and close are not timed.
// The first Decode call warms the stream up (opusfile makes its decoding
// buffer there); the calls after it are the steady state whose heap calls
// are counted: in all ("steady_allocs", per file) and per call ("allocs").
template <typename OpenFn, typename DecodeFn, typename CloseFn>
void DecodeBenchmark(benchmark::State &state, const BenchFile &f, OpenFn open, DecodeFn decode, CloseFn close) {
    std::vector<uint8_t> buffer(kHostBlock);
    uint64_t bytes = 0, calls = 0, first_call_allocs = 0, steady_allocs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto stream = open();
        state.ResumeTiming();
        if (!stream) {
            state.SkipWithError("cannot open the input file");
            break;
        }
        const uint64_t start = CurrentHeapCounts().allocations;
        uint64_t warm = 0;
        for (uint64_t call = 1;; ++call) {
            const uint32_t got = decode(stream, buffer.data());
            if (call == 1) warm = CurrentHeapCounts().allocations;
            bytes += got;
            if (got == 0) {
                calls += call;
                break;
            }
        }
        first_call_allocs += warm - start;
        steady_allocs += CurrentHeapCounts().allocations - warm;
        benchmark::ClobberMemory();
        state.PauseTiming();
        close(stream);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["x_realtime"] = benchmark::Counter(f.seconds, benchmark::Counter::kIsIterationInvariantRate);
    const auto per_file = [&](uint64_t n) { return benchmark::Counter(static_cast<double>(n), benchmark::Counter::kAvgIterations); };
    state.counters["calls"] = per_file(calls);
    if (HeapCountingAvailable() && calls > static_cast<uint64_t>(state.iterations())) {
        state.counters["first_call_allocs"] = per_file(first_call_allocs);
        state.counters["steady_allocs"] = per_file(steady_allocs);
        state.counters["allocs"] =
            static_cast<double>(steady_allocs) / static_cast<double>(calls - static_cast<uint64_t>(state.iterations()));
    }
}

void RegisterAll(const Setup &setup) {
    const ModuleRecord *m = &setup.plugin->record();
    const KmpGetTagInfoFn tag_info = setup.plugin->tag_info();
    for (const BenchFile &file : setup.files) {
        const BenchFile *f = &file;
        const std::string at = "/" + f->label + "/";

        benchmark::RegisterBenchmark(("decode" + at + "plugin").c_str(), [m, f](benchmark::State &state) {
            SoundFormat format{};
            DecodeBenchmark(
                state, *f, [&] { return m->open(f->path.c_str(), &format); },
                [m](DecoderHandle h, uint8_t *buffer) { return m->decode(h, buffer, kHostBlock); },
                [m](DecoderHandle h) { m->close(h); });
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("decode" + at + "opusfile").c_str(), [f](benchmark::State &state) {
            int error = 0;
            DecodeBenchmark(
                state, *f, [&] { return op_open_file(f->path.c_str(), &error); },
                [](OggOpusFile *s, uint8_t *buffer) { return LimitFill(s, buffer, kHostBlock); },
                [](OggOpusFile *s) { op_free(s); });
        })->Unit(benchmark::kMillisecond);

        // Opening includes closing again on both sides, as a host does.
        benchmark::RegisterBenchmark(("open" + at + "plugin").c_str(), [m, f](benchmark::State &state) {
            AllocTally tally;
            tally.Start();
            for (auto _ : state) {
                SoundFormat format{};
                const DecoderHandle h = m->open(f->path.c_str(), &format);
                benchmark::DoNotOptimize(h);
                m->close(h);
            }
            tally.Stop(static_cast<uint64_t>(state.iterations()));
            tally.Report(state, "allocs");
        })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("open" + at + "opusfile").c_str(), [f](benchmark::State &state) {
            AllocTally tally;
            tally.Start();
            for (auto _ : state) {
                int error = 0;
                OggOpusFile *s = op_open_file(f->path.c_str(), &error);
                benchmark::DoNotOptimize(s);
                op_free(s);
            }
            tally.Stop(static_cast<uint64_t>(state.iterations()));
            tally.Report(state, "allocs");
        })->Unit(benchmark::kMicrosecond);

        benchmark::RegisterBenchmark(("seek" + at + "plugin").c_str(), [m, f](benchmark::State &state) {
            SoundFormat format{};
            const DecoderHandle h = m->open(f->path.c_str(), &format);
            const std::vector<uint32_t> positions = SeekPositions(format.length_ms);
            size_t i = 0;
            AllocTally tally;
            tally.Start();
            for (auto _ : state) benchmark::DoNotOptimize(m->seek(h, positions[i++ % positions.size()]));
            tally.Stop(static_cast<uint64_t>(state.iterations()));
            tally.Report(state, "allocs");
            m->close(h);
        })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("seek" + at + "opusfile").c_str(), [m, f](benchmark::State &state) {
            int error = 0;
            OggOpusFile *s = op_open_file(f->path.c_str(), &error);
            const std::vector<uint32_t> positions = SeekPositions(LengthMs(*m, f->path));
            size_t i = 0;
            AllocTally tally;
            tally.Start();
            for (auto _ : state) {
                benchmark::DoNotOptimize(op_pcm_seek(s, ogg_int64_t{positions[i++ % positions.size()]} * 48));
            }
            tally.Stop(static_cast<uint64_t>(state.iterations()));
            tally.Report(state, "allocs");
            op_free(s);
        })->Unit(benchmark::kMicrosecond);

        benchmark::RegisterBenchmark(("tags" + at + "plugin").c_str(), [tag_info, f](benchmark::State &state) {
            CountingSink sink;
            AllocTally tally;
            tally.Start();
            for (auto _ : state) benchmark::DoNotOptimize(tag_info(f->path.c_str(), &sink));
            tally.Stop(static_cast<uint64_t>(state.iterations()));
            tally.Report(state, "allocs");
        })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("tags" + at + "opusfile").c_str(), [f](benchmark::State &state) {
            CountingSink sink;
            AllocTally tally;
            tally.Start();
            for (auto _ : state) benchmark::DoNotOptimize(LimitTags(f->path.c_str(), &sink));
            tally.Stop(static_cast<uint64_t>(state.iterations()));
            tally.Report(state, "allocs");
        })->Unit(benchmark::kMicrosecond);
    }
}

std::string Readable(double ns) {
    char text[32];
    if (ns >= 1e6) {
        std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
    }
    return text;
}

double NanosecondsPer(benchmark::TimeUnit unit) {
    switch (unit) {
        case benchmark::kNanosecond: return 1;
        case benchmark::kMicrosecond: return 1e3;
        case benchmark::kMillisecond: return 1e6;
        case benchmark::kSecond: return 1e9;
    }
    return 1;
}

// The console's report, then each pair side by side with its ratio. With
// repetitions a benchmark stands for its median.
class PairReporter final : public benchmark::ConsoleReporter {
public:
    explicit PairReporter(std::string summary_path) : summary_path_(std::move(summary_path)) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            if (aggregate ? run.aggregate_name != "median" : run.repetitions > 1) continue;
            Figure &figure = figures_[run.run_name.function_name];
            figure.cpu_ns = run.GetAdjustedCPUTime() * NanosecondsPer(run.time_unit);
            for (const char *name : {"allocs", "steady_allocs", "calls"}) {
                const auto counter = run.counters.find(name);
                figure.counters[name] = counter != run.counters.end() ? counter->second.value : -1;
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::ofstream summary;
        if (!summary_path_.empty()) summary.open(summary_path_);
        std::printf("\n%-16s %14s %14s %8s   %s\n", "plug-in/limit", "plug-in", "opusfile", "ratio",
                    "heap calls (plug-in / opusfile)");
        for (auto &[name, plugin] : figures_) {
            const std::string_view suffix = "/plugin";
            if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
                continue;
            }
            const std::string pair = name.substr(0, name.size() - suffix.size());
            const auto found = figures_.find(pair + "/opusfile");
            if (found == figures_.end()) continue;
            Figure &limit = found->second;
            const double ratio = plugin.cpu_ns / limit.cpu_ns;
            char heap[96];
            if (plugin.counters["allocs"] < 0) {
                std::snprintf(heap, sizeof heap, "not counted");
            } else if (plugin.counters["steady_allocs"] >= 0) {
                std::snprintf(heap, sizeof heap, "%g / %g in the %g Decode calls after the first",
                              plugin.counters["steady_allocs"], limit.counters["steady_allocs"],
                              plugin.counters["calls"] - 1);
            } else {
                std::snprintf(heap, sizeof heap, "%.3g / %.3g per operation", plugin.counters["allocs"],
                              limit.counters["allocs"]);
            }
            std::printf("%-16s %14s %14s %8.4f   %s\n", pair.c_str(), Readable(plugin.cpu_ns).c_str(),
                        Readable(limit.cpu_ns).c_str(), ratio, heap);
            if (summary) {
                summary << pair << '\t' << plugin.cpu_ns << '\t' << limit.cpu_ns << '\t' << ratio;
                for (const char *counter : {"allocs", "steady_allocs", "calls"}) {
                    summary << '\t' << plugin.counters[counter] << '\t' << limit.counters[counter];
                }
                summary << '\n';
            }
        }
        std::printf("(CPU time per operation, a whole file for decode; the median where there are repetitions)\n");
    }

private:
    struct Figure {
        double cpu_ns = 0;
        std::map<std::string, double> counters;  // -1: not reported
    };
    std::string summary_path_;
    std::map<std::string, Figure> figures_;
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
    if (!SidesAgree(setup)) return 1;
    std::printf("both sides decode the same bytes, reach every seek position and deliver all six tags\n");
    if (!HeapCountingAvailable()) std::printf("heap calls are not counted in this build\n");
    std::fflush(stdout);

    RegisterAll(setup);
    PairReporter reporter(options.summary);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
