// libopus's inverse MDCT and the FFT under it, soft clipper, multistream copy
// and multistream decoder as our patches make them against the same
// functions as Debian ships them, value for value.
//
// Both are compiled from their own trees into libraries of their own
// (opus_kernels_shim.c), loaded side by side, and given the same input: the
// inverse MDCT and the FFT in every shape the decoder calls them in, on each
// of their paths (the SSE2 kernels and, on a processor that has it, AVX2), on
// spectra of every scale from denormal to overflowing, with signed zeros,
// infinities and NaNs; the soft clipper on long streams in buffers of
// changing size, carrying its memory from call to call; the copy of a
// decoded channel into every layout of output; the multistream decoder on
// encoded packets of each layout, to float and to 16 bits. Every output
// value must have the same bits; the transforms', what our patches promise
// for every input: the same bits but where Debian's gives a NaN, and a NaN
// there (FloatMatch in ShimLibrary.h). Each buffer is a heap block of exactly
// what the scalar code reads and writes, so that under ASan (the preset
// asan) a read or write of one float more fails. The decoded PCM as a whole
// is compared with Debian's build by ci/compare-output.sh.

#include "ShimLibrary.h"

#include <gtest/gtest.h>
#include <opus_multistream.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace {

// One build of the kernels, loaded by path.
class Kernels {
public:
    explicit Kernels(const std::string &path) : library_(path) {
        library_.Find(imdct_, fft_, size_, overlap_, clip_, copy_, vectorized_, take_path_, ms_create_, ms_decode_,
                      ms_decode_short_, ms_destroy_);
    }

    const std::string &error() const { return library_.error(); }
    // The kernels that take the code of our patches, a bit each.
    int vectorized() const { return vectorized_(); }
    // The FFT and the inverse MDCT from now on take the SSE2 kernels
    // (Path::kSse2) or the AVX2 ones; false if this build has no such path
    // on this processor.
    bool TakePath(int path) const { return take_path_(path) != 0; }
    int ImdctSize() const { return size_(); }
    int ImdctOverlap() const { return overlap_(); }
    int Imdct(int shift, int stride, float *in, float *out) const { return imdct_(shift, stride, in, out); }
    // The FFT's points for shift; with data, the FFT of data in place.
    int Fft(int shift, float *data) const { return fft_(shift, data); }
    void SoftClip(float *x, int samples, int channels, float *memory) const { clip_(x, samples, channels, memory); }
    void CopyChannelOut(float *dst, int dst_stride, int dst_channel, const float *src, int src_stride,
                        int frame_size) const {
        copy_(dst, dst_stride, dst_channel, src, src_stride, frame_size);
    }
    // A multistream decoder of this build, destroyed with the object.
    class MsDecoder {
    public:
        MsDecoder(const Kernels &kernels, int channels, int streams, int coupled, const unsigned char *mapping)
            : kernels_(kernels), decoder_(kernels.ms_create_(channels, streams, coupled, mapping)) {}
        ~MsDecoder() {
            if (decoder_ != nullptr) kernels_.ms_destroy_(decoder_);
        }
        MsDecoder(const MsDecoder &) = delete;
        MsDecoder &operator=(const MsDecoder &) = delete;

        bool made() const { return decoder_ != nullptr; }
        int Decode(const unsigned char *data, int len, float *pcm, int frame_size) const {
            return kernels_.ms_decode_(decoder_, data, len, pcm, frame_size);
        }
        int Decode(const unsigned char *data, int len, opus_int16 *pcm, int frame_size) const {
            return kernels_.ms_decode_short_(decoder_, data, len, pcm, frame_size);
        }

    private:
        const Kernels &kernels_;
        void *decoder_;
    };

private:
    ShimLibrary library_;
    ShimEntry<int(int, int, float *, float *)> imdct_{"kmp_kernels_imdct"};
    ShimEntry<int(int, float *)> fft_{"kmp_kernels_fft"};
    ShimEntry<int()> size_{"kmp_kernels_imdct_size"};
    ShimEntry<int()> overlap_{"kmp_kernels_imdct_overlap"};
    ShimEntry<void(float *, int, int, float *)> clip_{"kmp_kernels_soft_clip"};
    ShimEntry<void(float *, int, int, const float *, int, int)> copy_{"kmp_kernels_copy_channel_out"};
    ShimEntry<int()> vectorized_{"kmp_kernels_vectorized"};
    ShimEntry<int(int)> take_path_{"kmp_kernels_take_path"};
    ShimEntry<void *(int, int, int, const unsigned char *)> ms_create_{"kmp_kernels_ms_create"};
    ShimEntry<int(void *, const unsigned char *, int, float *, int)> ms_decode_{"kmp_kernels_ms_decode"};
    ShimEntry<int(void *, const unsigned char *, int, opus_int16 *, int)> ms_decode_short_{"kmp_kernels_ms_decode_short"};
    ShimEntry<void(void *)> ms_destroy_{"kmp_kernels_ms_destroy"};
};

constexpr auto Original = &ShimSides<Kernels>::Original;
constexpr auto Patched = &ShimSides<Kernels>::Patched;

// The first index at which the two disagree, or -1.
long FirstDifference(const std::vector<float> &a, const std::vector<float> &b,
                     FloatMatch match = FloatMatch::kSameBits) {
    return FirstDifference(a.data(), b.data(), std::min(a.size(), b.size()), match);
}

enum class Signal {
    kUnit,       // uniform in [-1, 1]
    kLoud,       // up to +-32768 and a few orders beyond
    kHuge,       // up to +-1e15: large, but no sum of products overflows
    kTiny,       // subnormal and near-subnormal values
    kZeros,      // +0 and -0 with a few small values among them
    kMixed,      // any of the above, value by value
    kSignedZeros,  // +0 and -0 alone, so that every zero's sign comes out of the same operations
    kNonFinite,  // uniform in [-1, 1] with NaNs of both signs and infinities of both among them
    kOverflow,   // up to +-FLT_MAX: products and sums overflow to infinities, and
                 // infinities of opposite signs meet in NaNs
};

float Draw(Signal signal, std::mt19937 &rng) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    switch (signal) {
    case Signal::kUnit:
        return unit(rng);
    case Signal::kLoud:
        return unit(rng) * std::ldexp(1.0f, std::uniform_int_distribution<int>(0, 24)(rng));
    case Signal::kHuge:
        return unit(rng) * 1e15f;
    case Signal::kTiny:
        return unit(rng) * (std::uniform_int_distribution<int>(0, 1)(rng) ? FLT_MIN : FLT_TRUE_MIN * 64);
    case Signal::kZeros: {
        const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
        return kind < 5 ? 0.0f : kind < 9 ? -0.0f : 1e-3f * unit(rng);
    }
    case Signal::kSignedZeros:
        return std::uniform_int_distribution<int>(0, 1)(rng) ? 0.0f : -0.0f;
    case Signal::kNonFinite: {
        static const float kValues[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                                        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
        const auto pick = std::uniform_int_distribution<size_t>(0, 127)(rng);
        return pick < std::size(kValues) ? kValues[pick] : unit(rng);
    }
    case Signal::kOverflow:
        return unit(rng) * std::ldexp(FLT_MAX, -std::uniform_int_distribution<int>(0, 8)(rng));
    case Signal::kMixed:
        break;
    }
    static const Signal kAny[] = {Signal::kUnit, Signal::kLoud, Signal::kHuge, Signal::kTiny, Signal::kZeros};
    return Draw(kAny[std::uniform_int_distribution<size_t>(0, std::size(kAny) - 1)(rng)], rng);
}

struct SignalCase {
    const char *name;
    Signal signal;
};

void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name << " values"; }

const SignalCase kSignals[] = {{"unit", Signal::kUnit},
                               {"loud", Signal::kLoud},
                               {"huge", Signal::kHuge},
                               {"tiny", Signal::kTiny},
                               {"zeros", Signal::kZeros},
                               {"mixed", Signal::kMixed},
                               {"signed_zeros", Signal::kSignedZeros},
                               {"nonfinite", Signal::kNonFinite},
                               {"overflow", Signal::kOverflow}};

// The two paths of the FFT and the inverse MDCT, both compared by a 64-bit
// build on a processor with AVX2; elsewhere the AVX2 cases are skipped and
// say so.
enum Path { kSse2 = 1, kAvx2 = 2 };

using TransformCase = std::tuple<SignalCase, Path>;

std::string TransformCaseName(const ::testing::TestParamInfo<TransformCase> &param) {
    return std::string(std::get<0>(param.param).name) + (std::get<1>(param.param) == kAvx2 ? "_avx2" : "_sse2");
}

// Why a case of the AVX2 path was skipped.
constexpr const char *kNoAvx2 =
    "no AVX2 path here (a 32-bit build, a processor without AVX2, or KMP_OPUS_SSE2_ONLY set), so the AVX2 "
    "kernels are not compared";

class FftSignal : public ::testing::TestWithParam<TransformCase> {};

// opus_fft_impl() itself, on each size the inverse MDCT takes: every
// butterfly of every stage sees the values as they come, not only as the
// pre-rotation makes them.
TEST_P(FftSignal, MatchesDebiansForEveryValue) {
    ASSERT_EQ(ShimSides<Kernels>::Missing(), "");
    const Signal signal = std::get<0>(GetParam()).signal;
    if (!Patched().TakePath(std::get<1>(GetParam()))) GTEST_SKIP() << kNoAvx2;
    std::mt19937 rng(0xFF7u + static_cast<unsigned>(signal));
    for (int shift = 0; shift < 4; ++shift) {
        const int points = Original().Fft(shift, nullptr);
        ASSERT_GT(points, 0);
        ASSERT_EQ(Patched().Fft(shift, nullptr), points);
        for (int trial = 0; trial < 40; ++trial) {
            std::vector<float> data_o(static_cast<size_t>(2 * points));
            for (float &v : data_o) v = Draw(signal, rng);
            std::vector<float> data_p = data_o;
            Original().Fft(shift, data_o.data());
            Patched().Fft(shift, data_p.data());
            const long at = FirstDifference(data_o, data_p, FloatMatch::kNaNForNaN);
            ASSERT_EQ(at, -1) << points << " points, trial " << trial << ": value " << at << " is "
                              << FloatBits(data_p[static_cast<size_t>(at)]) << ", the original's "
                              << FloatBits(data_o[static_cast<size_t>(at)]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, FftSignal, ::testing::Combine(::testing::ValuesIn(kSignals), ::testing::Values(kSse2, kAvx2)),
                         TransformCaseName);

class ImdctSignal : public ::testing::TestWithParam<TransformCase> {};

// Every shape celt_synthesis() uses: long blocks of 20, 10, 5 and 2.5 ms
// (shift 0 to 3, stride 1), and the 2.5 ms short blocks of a transient
// frame, interleaved by 2, 4 or 8 (shift 3).
TEST_P(ImdctSignal, MatchesDebiansForEveryValue) {
    ASSERT_EQ(ShimSides<Kernels>::Missing(), "");
    const Signal signal = std::get<0>(GetParam()).signal;
    if (!Patched().TakePath(std::get<1>(GetParam()))) GTEST_SKIP() << kNoAvx2;
    const int n = Original().ImdctSize();
    const int overlap = Original().ImdctOverlap();
    ASSERT_GT(n, 0);
    ASSERT_GT(overlap, 0);
    ASSERT_EQ(Patched().ImdctSize(), n);
    ASSERT_EQ(Patched().ImdctOverlap(), overlap);
    struct Shape {
        int shift;
        int stride;
    };
    static const Shape kShapes[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {3, 2}, {3, 4}, {3, 8}};
    std::mt19937 rng(0x1D3C7u + static_cast<unsigned>(signal));
    for (const Shape &shape : kShapes) {
        const int frame = n >> shape.shift;  // N: N/2 coefficients in, N/2 + overlap/2 samples out
        for (int trial = 0; trial < 40; ++trial) {
            // The coefficients of one block, stride apart, as the decoder
            // interleaves its short blocks; the block starts anywhere within
            // the stride, and the buffer ends with its last coefficient.
            const int offset = std::uniform_int_distribution<int>(0, shape.stride - 1)(rng);
            std::vector<float> in(static_cast<size_t>(offset + (frame / 2 - 1) * shape.stride + 1));
            for (float &v : in) v = Draw(signal, rng);
            // The output: the previous frame's overlap, read and mixed in,
            // and the frame's samples after half of it. It starts as the
            // same noise on both sides.
            std::vector<float> out_o(static_cast<size_t>(std::max(overlap, overlap / 2 + frame / 2)));
            for (float &v : out_o) v = Draw(signal, rng);
            std::vector<float> out_p = out_o, in_o = in, in_p = in;
            ASSERT_EQ(Original().Imdct(shape.shift, shape.stride, in_o.data() + offset, out_o.data()), overlap);
            ASSERT_EQ(Patched().Imdct(shape.shift, shape.stride, in_p.data() + offset, out_p.data()), overlap);
            const long at = FirstDifference(out_o, out_p, FloatMatch::kNaNForNaN);
            ASSERT_EQ(at, -1) << "shift " << shape.shift << ", stride " << shape.stride << ", trial " << trial
                              << ": output " << at << " is " << FloatBits(out_p[static_cast<size_t>(at)]) << ", the original's "
                              << FloatBits(out_o[static_cast<size_t>(at)]);
            ASSERT_EQ(FirstDifference(in_o, in_p), -1) << "the input was changed differently";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, ImdctSignal, ::testing::Combine(::testing::ValuesIn(kSignals), ::testing::Values(kSse2, kAvx2)),
                         TransformCaseName);

// The soft clipper sees what opusfile hands it: decoded runs of any length,
// interleaved, with the clipping memory of each channel carried over.
struct ClipCase {
    const char *name;
    std::vector<float> (*values)(std::mt19937 &);
    int channels;
    // The memory the clipper is handed is set to any value at times, not
    // only to what its previous call left, whose curve could never push a
    // value beyond +-1 on its own.
    bool any_memory = false;
    // The longest call, in samples: 120 ms as libopus returns them, or a few
    // samples, so that every call ends within a group of four values or two
    // and the values past the last group are all the call has.
    int longest_run = 5760;
};

void PrintTo(const ClipCase &c, std::ostream *os) { *os << c.name << ": " << c.channels << " channels"; }

std::vector<float> ClipValues(std::mt19937 &rng, float scale) {
    std::vector<float> v(1 << 15);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // A slow sine under noise, so that runs beyond +-1 come between zero
    // crossings as in music, and peaks are found at every position.
    const float step = std::uniform_real_distribution<float>(0.001f, 0.05f)(rng);
    for (size_t i = 0; i < v.size(); ++i) v[i] = scale * (std::sin(step * static_cast<float>(i)) + 0.2f * unit(rng));
    return v;
}

std::vector<float> Within(std::mt19937 &rng) { return ClipValues(rng, 0.8f); }
std::vector<float> Beyond(std::mt19937 &rng) { return ClipValues(rng, 3.0f); }
// Within +-1 but for lone values beyond it, each followed, in the same lane
// of four values and in later ones, by NaNs: a running peak that took a NaN
// would lose the value beyond and see nothing to clip.
std::vector<float> BeyondThenNaN(std::mt19937 &rng) {
    std::vector<float> v = ClipValues(rng, 0.5f);
    std::uniform_real_distribution<float> beyond(1.01f, 2.5f);
    for (size_t at = std::uniform_int_distribution<size_t>(0, 63)(rng); at + 40 < v.size();
         at += std::uniform_int_distribution<size_t>(48, 400)(rng)) {
        v[at] = std::copysign(beyond(rng), v[at]);
        const size_t nan_at = at + 4 * std::uniform_int_distribution<size_t>(1, 6)(rng);
        v[nan_at] = std::numeric_limits<float>::quiet_NaN();
        if (std::uniform_int_distribution<int>(0, 1)(rng) == 0) {
            v[nan_at + std::uniform_int_distribution<size_t>(1, 3)(rng)] = -std::numeric_limits<float>::quiet_NaN();
        }
    }
    return v;
}

std::vector<float> Extremes(std::mt19937 &rng) {
    static const float kValues[] = {FLT_MAX, -FLT_MAX, 1e30f, -1e30f, 1.0f, -1.0f, std::nextafter(1.0f, 2.0f),
                                    std::nextafter(-1.0f, -2.0f), 2.0f, -2.0f, 0.0f, -0.0f, FLT_MIN, 0.5f,
                                    HUGE_VALF, -HUGE_VALF, std::numeric_limits<float>::quiet_NaN(),
                                    -std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::signaling_NaN()};
    std::vector<float> v = ClipValues(rng, 1.2f);
    for (float &x : v) {
        if (std::uniform_int_distribution<int>(0, 7)(rng) == 0) {
            x = kValues[std::uniform_int_distribution<size_t>(0, std::size(kValues) - 1)(rng)];
        }
    }
    return v;
}

class SoftClip : public ::testing::TestWithParam<ClipCase> {};

TEST_P(SoftClip, MatchesDebiansBitForBit) {
    ASSERT_EQ(ShimSides<Kernels>::Missing(), "");
    const int channels = GetParam().channels;
    std::mt19937 rng(0x5C11Bu + static_cast<unsigned>(channels));
    std::vector<float> memory_o(static_cast<size_t>(channels), 0.0f), memory_p = memory_o;
    long calls = 0;
    for (int stream = 0; stream < 24; ++stream) {
        const std::vector<float> values = GetParam().values(rng);
        const int samples = static_cast<int>(values.size()) / channels;
        int done = 0;
        while (done < samples) {
            const int run = std::min(samples - done, std::uniform_int_distribution<int>(1, GetParam().longest_run)(rng));
            std::vector<float> x_o(values.begin() + static_cast<long>(done) * channels,
                                   values.begin() + static_cast<long>(done + run) * channels);
            std::vector<float> x_p = x_o;
            if (GetParam().any_memory && std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
                for (float &m : memory_o) m = std::uniform_real_distribution<float>(-4.0f, 4.0f)(rng);
                memory_p = memory_o;
            }
            Original().SoftClip(x_o.data(), run, channels, memory_o.data());
            Patched().SoftClip(x_p.data(), run, channels, memory_p.data());
            const long at = FirstDifference(x_o, x_p);
            ASSERT_EQ(at, -1) << "call " << calls << " of " << run << " samples: value " << at << " is "
                              << FloatBits(x_p[static_cast<size_t>(at)]) << ", the original's " << FloatBits(x_o[static_cast<size_t>(at)]);
            ASSERT_EQ(FirstDifference(memory_o, memory_p), -1) << "call " << calls << " left a different memory";
            done += run;
            ++calls;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, SoftClip,
                         ::testing::Values(ClipCase{"within_1ch", Within, 1}, ClipCase{"within_2ch", Within, 2},
                                           ClipCase{"beyond_1ch", Beyond, 1}, ClipCase{"beyond_2ch", Beyond, 2},
                                           ClipCase{"beyond_3ch", Beyond, 3}, ClipCase{"extremes_1ch", Extremes, 1},
                                           ClipCase{"extremes_2ch", Extremes, 2}, ClipCase{"extremes_6ch", Extremes, 6},
                                           ClipCase{"any_memory_2ch", Within, 2, true},
                                           ClipCase{"beyond_then_nan_1ch", BeyondThenNaN, 1},
                                           ClipCase{"beyond_then_nan_2ch", BeyondThenNaN, 2},
                                           ClipCase{"beyond_in_short_runs_1ch", Beyond, 1, false, 7},
                                           ClipCase{"beyond_in_short_runs_2ch", Beyond, 2, false, 3}),
                         [](const ::testing::TestParamInfo<ClipCase> &param) { return std::string(param.param.name); });

// The multistream decoder writes each decoded stream into the interleaved
// output one channel at a time: a coupled stream's two channels (source
// stride 2) and a mono stream's one (stride 1), into stereo, 5.1 or 8-channel
// output, or silence for a channel no stream feeds. Stereo from a coupled
// stream takes the SSE2 copy, two samples at a time, with the last sample
// left to the scalar loop; the frame sizes are libopus's, and the odd and
// tiny ones on either side of that.
struct CopyCase {
    const char *name;
    int dst_stride;
    int src_stride;  // 0: no source, silence
};

void PrintTo(const CopyCase &c, std::ostream *os) { *os << c.name; }

class CopyChannelOut : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyChannelOut, MatchesDebiansBitForBit) {
    ASSERT_EQ(ShimSides<Kernels>::Missing(), "");
    const CopyCase &c = GetParam();
    std::mt19937 rng(0xC0B1u + static_cast<unsigned>(c.dst_stride * 8 + c.src_stride));
    static const int kFrames[] = {1, 2, 3, 4, 5, 6, 7, 120, 121, 240, 480, 959, 960, 1920, 2880, 5760};
    for (const int frame : kFrames) {
        for (int channel = 0; channel < c.dst_stride; ++channel) {
            // Each buffer ends with the last value the scalar loop reads or
            // writes: the last sample's channel.
            std::vector<float> src(c.src_stride == 0 ? 0 : static_cast<size_t>((frame - 1) * c.src_stride + 1));
            for (float &v : src) v = Draw(Signal::kMixed, rng);
            std::vector<float> out_o(static_cast<size_t>((frame - 1) * c.dst_stride + channel + 1));
            for (float &v : out_o) v = Draw(Signal::kMixed, rng);
            std::vector<float> out_p = out_o;
            const float *from = c.src_stride == 0 ? nullptr : src.data();
            Original().CopyChannelOut(out_o.data(), c.dst_stride, channel, from, c.src_stride, frame);
            Patched().CopyChannelOut(out_p.data(), c.dst_stride, channel, from, c.src_stride, frame);
            const long at = FirstDifference(out_o, out_p);
            ASSERT_EQ(at, -1) << frame << " samples into channel " << channel << ": value " << at << " is "
                              << FloatBits(out_p[static_cast<size_t>(at)]) << ", the original's "
                              << FloatBits(out_o[static_cast<size_t>(at)]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, CopyChannelOut,
                         ::testing::Values(CopyCase{"coupled_into_stereo", 2, 2}, CopyCase{"mono_into_stereo", 2, 1},
                                           CopyCase{"silence_into_stereo", 2, 0}, CopyCase{"coupled_into_5_1", 6, 2},
                                           CopyCase{"mono_into_5_1", 6, 1}, CopyCase{"coupled_into_7_1", 8, 2},
                                           CopyCase{"coupled_into_mono", 1, 2}),
                         [](const ::testing::TestParamInfo<CopyCase> &param) { return std::string(param.param.name); });

// The multistream decoder as opusfile calls it (float output, room for
// 120 ms), and to 16 bits, on the same packets: a stereo stream, which our
// build decodes to float straight into the output, and the layouts that
// still take the copies. The packets come from libopus's encoder at bit
// rates that give SILK, hybrid and CELT frames of every duration, loud
// enough to clip; among them lost packets (concealed) and broken ones, whose
// return must agree and after which decoding goes on. Every value of every
// packet must have the same bits.
struct StreamCase {
    const char *name;
    int channels;
    int streams;  // 0: the surround encoder chooses them, family 1
    int coupled;
    unsigned char mapping[8];
    // The decoder's output, where it is not the encoder's input: the same
    // streams into other channels (a file's mapping may name any).
    int out_channels = 0;
    unsigned char out_mapping[8] = {};
};

void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.name; }

class MultistreamDecode : public ::testing::TestWithParam<StreamCase> {};

std::string Shown(float v) { return FloatBits(v); }
std::string Shown(opus_int16 v) { return std::to_string(v); }

// One packet through a decoder of each side into outputs of exactly room for
// 120 ms that start as the same noise: the same return, and where the
// decode succeeded the same samples.
template <typename Sample>
::testing::AssertionResult DecodeAlike(const Kernels::MsDecoder &original, const Kernels::MsDecoder &patched,
                                       const unsigned char *data, int len, int channels, std::mt19937 &rng) {
    constexpr int kRoom = 5760;
    std::vector<Sample> out_o(static_cast<size_t>(kRoom * channels));
    for (Sample &v : out_o) {
        if constexpr (std::is_same_v<Sample, float>) {
            v = Draw(Signal::kMixed, rng);
        } else {
            v = static_cast<Sample>(std::uniform_int_distribution<int>(-32768, 32767)(rng));
        }
    }
    std::vector<Sample> out_p = out_o;
    const int got_o = original.Decode(data, len, out_o.data(), kRoom);
    const int got_p = patched.Decode(data, len, out_p.data(), kRoom);
    if (got_p != got_o) return ::testing::AssertionFailure() << "returned " << got_p << ", the original " << got_o;
    if (got_o <= 0) return ::testing::AssertionSuccess();  // a failed decode's output is unspecified
    for (size_t i = 0; i < static_cast<size_t>(got_o * channels); ++i) {
        if (std::memcmp(&out_o[i], &out_p[i], sizeof(Sample)) != 0) {
            return ::testing::AssertionFailure() << "value " << i << " is " << Shown(out_p[i]) << ", the original's "
                                                 << Shown(out_o[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_P(MultistreamDecode, MatchesDebiansBitForBit) {
    ASSERT_EQ(ShimSides<Kernels>::Missing(), "");
    StreamCase c = GetParam();
    int error = 0;
    OpusMSEncoder *encoder =
        c.streams == 0
            ? opus_multistream_surround_encoder_create(48000, c.channels, 1, &c.streams, &c.coupled, c.mapping,
                                                       OPUS_APPLICATION_AUDIO, &error)
            : opus_multistream_encoder_create(48000, c.channels, c.streams, c.coupled, c.mapping,
                                              OPUS_APPLICATION_AUDIO, &error);
    ASSERT_NE(encoder, nullptr) << "encoder: " << opus_strerror(error);
    const std::unique_ptr<OpusMSEncoder, decltype(&opus_multistream_encoder_destroy)> encoder_owner(
        encoder, opus_multistream_encoder_destroy);
    const int out_channels = c.out_channels == 0 ? c.channels : c.out_channels;
    const unsigned char *out_mapping = c.out_channels == 0 ? c.mapping : c.out_mapping;
    // A decoder of each side for each output, each with the state of its
    // own packets.
    const Kernels::MsDecoder original(Original(), out_channels, c.streams, c.coupled, out_mapping);
    const Kernels::MsDecoder patched(Patched(), out_channels, c.streams, c.coupled, out_mapping);
    const Kernels::MsDecoder original16(Original(), out_channels, c.streams, c.coupled, out_mapping);
    const Kernels::MsDecoder patched16(Patched(), out_channels, c.streams, c.coupled, out_mapping);
    ASSERT_TRUE(original.made() && original16.made());
    ASSERT_TRUE(patched.made() && patched16.made());

    static const int kFrames[] = {120, 240, 480, 960, 1920, 2880};
    static const opus_int32 kBitrates[] = {10000, 24000, 64000, 160000, 510000};
    std::mt19937 rng(0x5731u + static_cast<unsigned>(c.channels * 16 + c.streams));
    std::vector<float> input(static_cast<size_t>(2880 * c.channels));
    std::vector<unsigned char> packet(1500 * 8);
    double phase = 0;
    for (int n = 0; n < 150; ++n) {
        if (n % 10 == 0) {
            // The request without its macro, whose C cast C++ warns of.
            const opus_int32 bitrate = kBitrates[(n / 10) % 5] * c.channels;
            ASSERT_EQ(opus_multistream_encoder_ctl(encoder, OPUS_SET_BITRATE_REQUEST, bitrate), OPUS_OK);
        }
        const int frame = kFrames[std::uniform_int_distribution<size_t>(0, std::size(kFrames) - 1)(rng)];
        for (int i = 0; i < frame; ++i, phase += 0.031) {
            for (int ch = 0; ch < c.channels; ++ch) {
                const float noise = std::uniform_real_distribution<float>(-0.4f, 0.4f)(rng);
                input[static_cast<size_t>(i * c.channels + ch)] = 1.3f * static_cast<float>(std::sin(phase * (ch + 1))) + noise;
            }
        }
        int len = opus_multistream_encode_float(encoder, input.data(), frame, packet.data(), static_cast<opus_int32>(packet.size()));
        ASSERT_GT(len, 0) << "encoder: " << opus_strerror(len);
        const int kind = n % 13;  // 5: lost, 11: broken (a TOC byte of code 3 with no frame count)
        if (kind == 5) len = 0;
        if (kind == 11) {
            packet[0] |= 3;
            len = 1;
        }
        const unsigned char *data = len == 0 ? nullptr : packet.data();
        ASSERT_TRUE(DecodeAlike<float>(original, patched, data, len, out_channels, rng))
            << "packet " << n << " of " << frame << " samples, to float";
        ASSERT_TRUE(DecodeAlike<opus_int16>(original16, patched16, data, len, out_channels, rng))
            << "packet " << n << " of " << frame << " samples, to 16 bits";
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, MultistreamDecode,
                         ::testing::Values(StreamCase{"stereo", 2, 1, 1, {0, 1}},
                                           StreamCase{"stereo_swapped", 2, 1, 1, {1, 0}},
                                           StreamCase{"stereo_from_two_mono_streams", 2, 2, 0, {0, 1}},
                                           StreamCase{"stereo_with_a_silent_channel", 2, 1, 0, {0, 255}},
                                           StreamCase{"mono", 1, 1, 0, {0}},
                                           StreamCase{"coupled_stream_into_mono", 2, 1, 1, {0, 1}, 1, {1}},
                                           StreamCase{"coupled_stream_left_twice", 2, 1, 1, {0, 1}, 2, {0, 0}},
                                           StreamCase{"coupled_stream_and_silence", 2, 1, 1, {0, 1}, 3, {0, 1, 255}},
                                           StreamCase{"coupled_and_mono_streams_into_stereo", 3, 2, 1, {0, 1, 2}, 2, {0, 1}},
                                           StreamCase{"surround_5_1", 6, 0, 0, {}}),
                         [](const ::testing::TestParamInfo<StreamCase> &param) { return std::string(param.param.name); });

// KMP_OPUS_SSE2_ONLY, which the DLLs' output comparison on the SSE2 path
// sets, keeps the SSE2 kernels where the processor has AVX2: the library's
// first-use check reads it as the shim's does. The test
// opus_kernels_sse2_only runs this with it set.
TEST(OpusKernelPaths, KmpOpusSse2OnlyKeepsTheSse2Kernels) {
    ASSERT_EQ(ShimSides<Kernels>::Missing(), "");
    const char *only = std::getenv("KMP_OPUS_SSE2_ONLY");
    if (only == nullptr || *only == '\0') GTEST_SKIP() << "KMP_OPUS_SSE2_ONLY is not set";
    EXPECT_FALSE(Patched().TakePath(kAvx2)) << "the AVX2 kernels were taken";
    EXPECT_TRUE(Patched().TakePath(kSse2));
}

// Guards the comparisons themselves: every kernel of the patched build takes
// the code of its patch, the original none, so the two sides are different
// code. Without one of the patches, its kernel is named.
TEST(OpusKernelBuilds, ThePatchedSideTakesEachPatchsCode) {
    ASSERT_EQ(ShimSides<Kernels>::Missing(), "");
    // The AVX2 kernels are 64-bit code alone (celt/kmp_avx2.h says why).
    static const struct {
        int bit;
        const char *name;
    } kKernels[] = {{1, "FFT"}, {2, "inverse MDCT"}, {4, "soft clip"}, {8, "stereo copy"},
                   {16, "soft clip in one pass"}, {32, "stereo stream direct"},
#if defined(__x86_64__)
                   {64, "FFT with AVX2"}, {128, "inverse MDCT with AVX2"}
#endif
    };
    std::string lacking;
    for (const auto &kernel : kKernels) {
        if ((Patched().vectorized() & kernel.bit) == 0) lacking += (lacking.empty() ? "" : ", ") + std::string(kernel.name);
        EXPECT_EQ(Original().vectorized() & kernel.bit, 0) << kernel.name << " of Debian's tree";
    }
    EXPECT_EQ(lacking, "") << "the patched side lacks: " << lacking;
}

}  // namespace
