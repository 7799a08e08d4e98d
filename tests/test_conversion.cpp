// opusfile's conversion to 16 bits as our patches make it against the same
// conversion as Debian ships it, sample for sample.
//
// Both are compiled from their own trees into libraries of their own
// (conversion_shim.c), loaded side by side; each gets its own copy of the
// same floats, in the same runs, with the same output buffer sizes, as
// op_read_stereo() and op_read() hand them over, and every call must return
// the same count, write the same samples and leave the same state (soft-clip
// memory, filter history, seed, mute count) for the next one. The floats come
// from long pseudo-random streams (beyond +-1, extremes, denormals, silence,
// NaN and infinities, full scale on a filter state near the headroom) and
// from the fixtures as libopus decodes them, read through seeks.

#include "ShimLibrary.h"
#include "conversion_state.h"

#include <gtest/gtest.h>
#include <opusfile.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kMaxChannels = KMP_CONVERSION_CHANNELS;
using State = KmpConversionState;

enum class Filter { kStereo, kNative };

// One build of the conversion, loaded by path.
class Conversion {
public:
    explicit Conversion(const std::string &path) : library_(path) {
        library_.Find(make_, free_, stereo_, native_filter_, state_, set_state_, vectorized_);
    }

    const std::string &error() const { return library_.error(); }
    bool vectorized() const { return vectorized_(); }
    void *Make(uint32_t seed, bool dither) const { return make_(seed, dither ? 1 : 0); }
    void Free(void *of) const { free_(of); }
    int Run(Filter filter, void *of, int16_t *dst, int dst_size, float *src, int samples, int channels) const {
        return (filter == Filter::kStereo ? stereo_ : native_filter_)(of, dst, dst_size, src, samples, channels);
    }
    State StateOf(const void *of) const {
        State s;
        std::memset(&s, 0, sizeof(s));
        state_(of, &s);
        return s;
    }
    void SetState(void *of, const State &s) const { set_state_(of, &s); }

private:
    ShimLibrary library_;
    ShimEntry<void *(unsigned, int)> make_{"kmp_conversion_new"};
    ShimEntry<void(void *)> free_{"kmp_conversion_free"};
    ShimEntry<int(void *, int16_t *, int, float *, int, int)> stereo_{"kmp_conversion_stereo"};
    ShimEntry<int(void *, int16_t *, int, float *, int, int)> native_filter_{"kmp_conversion_native"};
    ShimEntry<void(const void *, State *)> state_{"kmp_conversion_state"};
    ShimEntry<void(void *, const State *)> set_state_{"kmp_conversion_set_state"};
    ShimEntry<int()> vectorized_{"kmp_conversion_vectorized"};
};

constexpr auto Original = &ShimSides<Conversion>::Original;
constexpr auto Patched = &ShimSides<Conversion>::Patched;

// Where sample i of a run of interleaved channels starts.
size_t At(int i, int channels) { return static_cast<size_t>(i) * static_cast<size_t>(channels); }

// The same stream through both builds, call by call.
class SideBySide {
public:
    SideBySide(Filter filter, uint32_t seed, bool dither)
        : filter_(filter), original_(Original().Make(seed, dither)), patched_(Patched().Make(seed, dither)) {}
    ~SideBySide() {
        Original().Free(original_);
        Patched().Free(patched_);
    }
    SideBySide(const SideBySide &) = delete;
    SideBySide &operator=(const SideBySide &) = delete;

    bool ready() const { return original_ != nullptr && patched_ != nullptr; }

    // Gives both the same filter history, one that puts the next samples'
    // filter error around OP_GAIN's headroom of about 14 steps, within it and
    // beyond, where the dither's clamps come into play: the fed-back errors
    // at up to their clamp of +-1.5 and the filter's own outputs at up to
    // +-12, each with the sign that makes its term of the error (weighed by
    // opusfile's OP_FCOEF_B and OP_FCOEF_A) pull one way, up to 5.5 and 21
    // steps. The seed stays, and the dither is on. filter_channels: how many
    // channels the filter itself runs.
    void PlantNearTheHeadroom(int filter_channels, std::mt19937 &rng) {
        static const float kSignB[4] = {1, -1, -1, -1}, kSignA[4] = {1, 1, -1, -1};
        State s = Original().StateOf(original_);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (int c = 0; c < filter_channels; ++c) {
            const float pull = unit(rng) < 0.5f ? -1.0f : 1.0f;
            for (int j = 0; j < 4; ++j) {
                s.b[c * 4 + j] = pull * kSignB[j] * 1.5f * unit(rng);
                s.a[c * 4 + j] = -pull * kSignA[j] * 12.0f * unit(rng);
            }
        }
        s.mute = 0;
        s.channels = filter_channels;
        Original().SetState(original_, s);
        Patched().SetState(patched_, s);
    }

    // One decoded run of samples x channels floats, consumed as opusfile's
    // op_filter_read_native() does: the filter takes what fits in a host
    // buffer (sizes from the generator) and is called again on the rest.
    ::testing::AssertionResult Feed(const std::vector<float> &run, int channels, std::mt19937 &rng) {
        const int samples = static_cast<int>(run.size()) / channels;
        std::vector<float> src_o = run, src_p = run;
        int done = 0;
        while (done < samples) {
            // A host buffer of a few frames up to more than the run.
            const int frames = std::uniform_int_distribution<int>(1, 2 * samples + 8)(rng);
            const int out_channels = filter_ == Filter::kStereo ? 2 : channels;
            const int dst_size = frames * out_channels;
            std::vector<int16_t> out_o(static_cast<size_t>(dst_size) + 16, 0x5A5A), out_p = out_o;
            const size_t width = static_cast<size_t>(out_channels);
            const int got_o = Original().Run(filter_, original_, out_o.data(), dst_size,
                                             src_o.data() + At(done, channels), samples - done, channels);
            const int got_p = Patched().Run(filter_, patched_, out_p.data(), dst_size,
                                            src_p.data() + At(done, channels), samples - done, channels);
            if (got_o != got_p) {
                return ::testing::AssertionFailure() << "call " << calls_ << ": " << got_p << " samples, the original "
                                                     << got_o;
            }
            if (got_o <= 0) return ::testing::AssertionFailure() << "call " << calls_ << " took nothing";
            for (size_t i = 0; i < out_o.size(); ++i) {
                if (out_o[i] != out_p[i]) {
                    return ::testing::AssertionFailure()
                           << "call " << calls_ << ", sample " << i / width << " of the call (" << produced_ + i / width
                           << " of the stream), channel " << i % width << ": " << out_p[i] << ", the original " << out_o[i];
                }
            }
            const State so = Original().StateOf(original_), sp = Patched().StateOf(patched_);
            if (std::memcmp(&so, &sp, sizeof(so)) != 0) {
                auto differ = ::testing::AssertionFailure();
                differ << "call " << calls_ << " left a different state:";
                if (so.seed != sp.seed) differ << " seed " << sp.seed << " (original " << so.seed << ")";
                if (so.mute != sp.mute) differ << " mute " << sp.mute << " (original " << so.mute << ")";
                for (int k = 0; k < kMaxChannels * 4; ++k) {
                    if (std::memcmp(&so.a[k], &sp.a[k], sizeof(float)) != 0) differ << " a[" << k << "] " << FloatBits(sp.a[k]) << " (" << FloatBits(so.a[k]) << ")";
                    if (std::memcmp(&so.b[k], &sp.b[k], sizeof(float)) != 0) differ << " b[" << k << "] " << FloatBits(sp.b[k]) << " (" << FloatBits(so.b[k]) << ")";
                }
                for (int k = 0; k < kMaxChannels; ++k) {
                    if (std::memcmp(&so.clip[k], &sp.clip[k], sizeof(float)) != 0) differ << " clip[" << k << "]";
                }
                return differ;
            }
            done += got_o;
            produced_ += static_cast<uint64_t>(got_o);
            ++calls_;
        }
        return ::testing::AssertionSuccess();
    }

    uint64_t produced() const { return produced_; }
    uint64_t calls() const { return calls_; }

private:
    Filter filter_;
    void *original_;
    void *patched_;
    uint64_t produced_ = 0;
    uint64_t calls_ = 0;
};

// ---- Pseudo-random streams

enum class Signal {
    kWithin,     // uniform in [-1, 1]: no clipping
    kBeyond,     // up to +-4: the soft clipper at work, and its clamp at +-2
    kExtremes,   // +-FLT_MAX, +-1e30, +-1 and its neighbours, +-2, +-0, the smallest normals
    kDenormals,  // subnormal and tiny values, exact zeros among them
    kSilences,   // quiet signal broken by exact zeros of every length around the mute thresholds
    kNonFinite,  // within +-1, with NaNs of both signs and infinities among the values (the soft
                 // clipper takes an infinity to +-1, but a downmix of opposite ones makes a NaN)
    kHeadroom,   // near and at full scale, each run from a filter state near the headroom
    kMixed,      // any of the above but the last two, sample by sample, with NaNs and infinities
};

float Draw(Signal signal, std::mt19937 &rng) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    switch (signal) {
    case Signal::kWithin:
        return unit(rng);
    case Signal::kBeyond:
        return 4.0f * unit(rng);
    case Signal::kExtremes: {
        static const float kValues[] = {FLT_MAX, -FLT_MAX, 1e30f, -1e30f, 1.0f, -1.0f, std::nextafter(1.0f, 2.0f),
                                        std::nextafter(-1.0f, -2.0f), std::nextafter(1.0f, 0.0f), 2.0f, -2.0f, 0.0f, -0.0f,
                                        FLT_MIN, -FLT_MIN, 32767.0f / 32768, -1.0f / 65536, 1e-3f};
        const auto pick = std::uniform_int_distribution<size_t>(0, std::size(kValues))(rng);
        return pick < std::size(kValues) ? kValues[pick] : unit(rng);
    }
    case Signal::kDenormals: {
        const int kind = std::uniform_int_distribution<int>(0, 3)(rng);
        if (kind == 0) return 0.0f;
        if (kind == 1) return unit(rng) * FLT_MIN;           // subnormal
        if (kind == 2) return unit(rng) * FLT_TRUE_MIN * 8;  // the smallest few
        return unit(rng) * 1e-30f;
    }
    case Signal::kNonFinite: {
        static const float kValues[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                                        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
        const auto pick = std::uniform_int_distribution<size_t>(0, 63)(rng);
        return pick < std::size(kValues) ? kValues[pick] : unit(rng);
    }
    case Signal::kHeadroom: {
        const float below = std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? 0.0f : 1e-3f * (unit(rng) + 1.0f);
        return std::copysign(1.0f - below, unit(rng));
    }
    case Signal::kSilences:
    case Signal::kMixed:
        break;
    }
    return unit(rng);
}

// A run of samples x channels floats. Silences come as stretches of exact
// zeros in all channels, so the dither's mute count crosses 16 and 64.
std::vector<float> MakeRun(Signal signal, int samples, int channels, std::mt19937 &rng, int *zeros_left) {
    std::vector<float> run(At(samples, channels));
    static const Signal kAny[] = {Signal::kWithin, Signal::kBeyond, Signal::kExtremes, Signal::kDenormals,
                                  Signal::kNonFinite};
    for (int i = 0; i < samples; ++i) {
        if (signal == Signal::kSilences || signal == Signal::kMixed) {
            if (*zeros_left == 0 && std::uniform_int_distribution<int>(0, 199)(rng) == 0) {
                static const int kLengths[] = {1, 15, 16, 17, 18, 63, 64, 65, 66, 200, 3000};
                *zeros_left = kLengths[std::uniform_int_distribution<size_t>(0, std::size(kLengths) - 1)(rng)];
            }
            if (*zeros_left > 0) {
                --*zeros_left;
                continue;  // zeros already
            }
        }
        for (int c = 0; c < channels; ++c) {
            const Signal s = signal == Signal::kMixed ? kAny[std::uniform_int_distribution<size_t>(0, std::size(kAny) - 1)(rng)]
                             : signal == Signal::kSilences ? Signal::kWithin
                                                          : signal;
            run[At(i, channels) + static_cast<size_t>(c)] = s == Signal::kWithin && signal == Signal::kSilences
                                                            ? 0.01f * Draw(s, rng)
                                                            : Draw(s, rng);
        }
    }
    return run;
}

struct StreamCase {
    const char *name;
    Signal signal;
    Filter filter;
    int channels;  // 0: changes from run to run, as links of a chained file do
    bool dither;
    int samples;
};

void PrintTo(const StreamCase &c, std::ostream *os) {
    *os << c.name << (c.filter == Filter::kStereo ? ", op_read_stereo's filter, " : ", op_read's filter, ")
        << c.channels << " channels, " << c.samples << " samples";
}

class ConversionStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ConversionStream, MatchesDebiansConversionSampleForSample) {
    ASSERT_EQ(ShimSides<Conversion>::Missing(), "");
    const StreamCase &c = GetParam();
    std::mt19937 rng(0x4B4D5000u + static_cast<uint32_t>(c.samples) + static_cast<uint32_t>(c.channels) * 7919u);
    SideBySide sides(c.filter, static_cast<uint32_t>(rng()), c.dither);
    ASSERT_TRUE(sides.ready());
    int zeros_left = 0;
    int fed = 0;
    while (fed < c.samples) {
        // Runs as long as a decoded packet: 2.5 ms to 120 ms at 48 kHz.
        static const int kRuns[] = {120, 240, 480, 960, 1920, 2880, 5760};
        const int samples = kRuns[std::uniform_int_distribution<size_t>(0, std::size(kRuns) - 1)(rng)];
        const int channels = c.channels != 0 ? c.channels : std::uniform_int_distribution<int>(1, kMaxChannels)(rng);
        std::vector<float> run = MakeRun(c.signal, samples, channels, rng, &zeros_left);
        if (c.signal == Signal::kHeadroom) {
            // op_read_stereo() dithers a mono stream as one channel and
            // anything else, downmixed, as two.
            sides.PlantNearTheHeadroom(c.filter == Filter::kNative ? channels : std::min(channels, 2), rng);
        }
        ASSERT_TRUE(sides.Feed(run, channels, rng)) << "after " << fed << " samples";
        fed += samples;
    }
    EXPECT_EQ(sides.produced(), static_cast<uint64_t>(fed));
}

std::vector<StreamCase> StreamCases() {
    std::vector<StreamCase> cases;
    static const std::pair<const char *, Signal> kSignals[] = {
        {"within", Signal::kWithin},       {"beyond", Signal::kBeyond},         {"extremes", Signal::kExtremes},
        {"denormals", Signal::kDenormals}, {"silences", Signal::kSilences},     {"nonfinite", Signal::kNonFinite},
        {"headroom", Signal::kHeadroom},   {"mixed", Signal::kMixed}};
    for (const auto &[name, signal] : kSignals) {
        for (const int channels : {1, 2, 3, 4, 5, 6, 8}) {
            cases.push_back({name, signal, Filter::kStereo, channels, true, 150000});
        }
        for (const int channels : {1, 2, 6}) cases.push_back({name, signal, Filter::kNative, channels, true, 100000});
    }
    // The long stream, and channel counts changing between runs.
    cases.push_back({"mixed_long", Signal::kMixed, Filter::kStereo, 2, true, 8000000});
    cases.push_back({"mixed_chain", Signal::kMixed, Filter::kStereo, 0, true, 400000});
    cases.push_back({"mixed_chain", Signal::kMixed, Filter::kNative, 0, true, 400000});
    // Without dither (op_set_dither_enabled(of, 0)).
    for (const int channels : {1, 2, 6}) {
        cases.push_back({"beyond_undithered", Signal::kBeyond, Filter::kStereo, channels, false, 100000});
    }
    return cases;
}

std::string StreamCaseName(const ::testing::TestParamInfo<StreamCase> &info) {
    const StreamCase &c = info.param;
    return std::string(c.name) + (c.filter == Filter::kStereo ? "_stereo_" : "_native_") +
           (c.channels == 0 ? std::string("any") : std::to_string(c.channels)) + "ch";
}

INSTANTIATE_TEST_SUITE_P(Streams, ConversionStream, ::testing::ValuesIn(StreamCases()), StreamCaseName);

// ---- Decoded files, read through seeks

// The floats libopus decodes, in op_read_float()'s runs, fed on as they
// come; after each stretch a seek moves elsewhere and the conversion carries
// its state on, as it does in opusfile. Returns the samples compared.
::testing::AssertionResult CompareFile(const std::string &path, Filter filter, uint64_t *compared) {
    int error = 0;
    OggOpusFile *of = op_open_file(path.c_str(), &error);
    if (of == nullptr) return ::testing::AssertionFailure() << path << " does not open: " << error;
    std::mt19937 rng(static_cast<uint32_t>(std::hash<std::string>{}(std::filesystem::path(path).filename().string())));
    SideBySide sides(filter, static_cast<uint32_t>(op_serialno(of, 0)), true);
    const ogg_int64_t total = op_seekable(of) ? op_pcm_total(of, -1) : 0;
    std::vector<float> pcm(120 * 48 * kMaxChannels);
    // Straight through, then from seeded positions (the start among them).
    for (int stretch = 0; stretch < 6; ++stretch) {
        if (stretch > 0 && total > 0) {
            const ogg_int64_t to = stretch == 1 ? 0 : std::uniform_int_distribution<ogg_int64_t>(0, total - 1)(rng);
            if (op_pcm_seek(of, to) != 0) break;
        }
        for (int reads = 0; stretch == 0 || reads < 200; ++reads) {
            int li = -1;
            // Buffers of any size up to opusfile's largest run, as hosts ask,
            // but room for a sample at least: with less, op_read_float()
            // returns 0, which would end the stretch as if at the end.
            const int size = std::uniform_int_distribution<int>(kMaxChannels, static_cast<int>(pcm.size()))(rng);
            const int got = op_read_float(of, pcm.data(), size, &li);
            if (got == OP_HOLE || got == OP_EBADPACKET) continue;
            if (got <= 0) break;
            const int channels = op_channel_count(of, li);
            std::vector<float> run(pcm.begin(), pcm.begin() + static_cast<ptrdiff_t>(got) * channels);
            const ::testing::AssertionResult same = sides.Feed(run, channels, rng);
            if (!same) {
                op_free(of);
                return ::testing::AssertionFailure() << std::filesystem::path(path).filename().string() << ", stretch " << stretch << ": " << same.message();
            }
        }
    }
    op_free(of);
    *compared = sides.produced();
    return ::testing::AssertionSuccess();
}

std::vector<std::string> FixtureFiles() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(KMP_FIXTURE_DIR, ec)) {
        const std::string name = entry.path().filename().string();
        // Names beyond ASCII need a code page of their own (the names tests).
        if (!std::all_of(name.begin(), name.end(), [](unsigned char ch) { return ch < 0x80; })) continue;
        // The bad-input tests write their damaged files here while this test
        // runs beside them, and remove them again.
        if (name.rfind("bad_input_", 0) == 0) continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ConversionFiles, EveryPlayableFixtureMatchesThroughSeeks) {
    ASSERT_EQ(ShimSides<Conversion>::Missing(), "");
    const std::vector<std::string> names = FixtureFiles();
    ASSERT_FALSE(names.empty()) << "no fixtures in " << KMP_FIXTURE_DIR;
    int played = 0;
    for (const std::string &name : names) {
        const std::string path = std::string(KMP_FIXTURE_DIR) + "/" + name;
        // What opusfile refuses to open has nothing to convert.
        int error = 0;
        OggOpusFile *probe = op_open_file(path.c_str(), &error);
        if (probe == nullptr) continue;
        op_free(probe);
        for (const Filter filter : {Filter::kStereo, Filter::kNative}) {
            uint64_t compared = 0;
            EXPECT_TRUE(CompareFile(path, filter, &compared));
            if (compared > 0) ++played;
        }
    }
    // Most fixtures play; the loud 5.1 one clips in the downmix.
    EXPECT_GE(played, 20);
}

// The 10-minute benchmark files, when the bench made them (bench/run.sh, or
// ci/compare-output.sh's long files): KMP_CONVERSION_LONG_FILES lists them.
TEST(ConversionFiles, LongFilesMatchThroughSeeks) {
    const char *list = std::getenv("KMP_CONVERSION_LONG_FILES");
    if (list == nullptr || *list == '\0') GTEST_SKIP() << "KMP_CONVERSION_LONG_FILES names no files";
    std::string rest = list;
    while (!rest.empty()) {
        const size_t sep = rest.find(':');
        const std::string path = rest.substr(0, sep);
        rest = sep == std::string::npos ? "" : rest.substr(sep + 1);
        uint64_t compared = 0;
        EXPECT_TRUE(CompareFile(path, Filter::kStereo, &compared));
        EXPECT_GT(compared, 48000u * 60) << path;
    }
}

// Guards the comparison itself: the patched build takes the SSE2 path, the
// original the scalar one, so the two sides are different code.
TEST(ConversionBuilds, ThePatchedSideIsTheVectorizedOne) {
    ASSERT_EQ(ShimSides<Conversion>::Missing(), "");
    EXPECT_FALSE(Original().vectorized()) << "Debian's side converts with the SSE2 loop";
    EXPECT_TRUE(Patched().vectorized()) << "the patched side converts with the scalar loop";
}

}  // namespace
