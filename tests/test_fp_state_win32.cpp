// The host's floating-point state must neither change what the plug-in
// decodes nor be changed by it. Each case sets a state a real host leaves on
// its thread (x87 control word and MXCSR, sticky flags clear), calls every
// entry through the record as the player does, and checks after every call
// that the state is exactly as the host left it, that the tag sink ran in
// the host's state, and that the bytes are those of the default state.

#include "Harness.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct FpState {
    const char *name;
    uint16_t x87_control;
    uint32_t mxcsr;
};

// A mingw-w64 program's state after start-up, which is also Linux's.
constexpr FpState kDefault = {"default", 0x037F, 0x1F80};

const FpState kHostStates[] = {
    // Direct3D 9 on the thread of a device made without its FPU-preserve flag.
    {"x87_precision_24_bits", 0x007F, 0x1F80},
    // MSVC's run-time and the Windows x64 ABI.
    {"x87_precision_53_bits", 0x027F, 0x1F80},
    {"round_toward_zero", 0x0F7F, 0x7F80},
    {"round_upward", 0x0B7F, 0x5F80},
    {"round_downward", 0x077F, 0x3F80},
    // Delphi's defaults: invalid, divide-by-zero and overflow unmasked.
    {"delphi_exception_mask", 0x1332, 0x1900},
    {"all_unmasked_but_inexact", 0x0360, 0x1000},
    {"flush_to_zero_denormals_are_zero", 0x037F, 0x9FC0},
};

void PrintTo(const FpState &s, std::ostream *os) { *os << s.name; }

struct Observed {
    uint16_t x87_control = 0;
    uint16_t x87_status = 0;
    uint32_t mxcsr = 0;
};

// The no-wait forms throughout: a flag that a faulty callee left pending
// under unmasked x87 exceptions must be seen, not raised here.
void Apply(const FpState &s) {
    asm volatile("fnclex\n\tfldcw %0\n\tldmxcsr %1" : : "m"(s.x87_control), "m"(s.mxcsr) : "memory");
}

Observed Read() {
    Observed o;
    asm volatile("fnstcw %0\n\tfnstsw %1\n\tstmxcsr %2" : "=m"(o.x87_control), "=m"(o.x87_status), "=m"(o.mxcsr)
                 : : "memory");
    return o;
}

std::string Describe(const Observed &o) {
    char text[96];
    std::snprintf(text, sizeof text, "x87 control %04X, status %04X, MXCSR %08X", o.x87_control, o.x87_status,
                   static_cast<unsigned>(o.mxcsr));
    return text;
}

bool Same(const Observed &a, const Observed &b) {
    return a.x87_control == b.x87_control && a.x87_status == b.x87_status && a.mxcsr == b.mxcsr;
}

// A fault inside the plug-in under unmasked exceptions ends the process;
// this says which one instead of leaving a bare crash.
LONG WINAPI ReportFault(EXCEPTION_POINTERS *info) {
    std::fprintf(stderr, "FAILED: exception %08lX inside the plug-in under the host's floating-point state\n",
                 static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_CONTINUE_SEARCH;
}

// Drives the plug-in with one host state live around each call only, so the
// test's own code keeps the default state.
class Host {
public:
    explicit Host(const FpState &state) : state_(state) {}

    // The whole x87 status word is compared, condition codes and stack top
    // included, since a callee that restores its caller's environment puts
    // them back too.
    template <typename Fn>
    auto Call(const char *what, Fn &&fn) {
        Apply(state_);
        before_ = Read();
        auto result = fn();
        const Observed after = Read();
        Apply(kDefault);
        if (!Same(after, before_) && changed_.empty()) {
            changed_ = std::string(what) + " left " + Describe(after) + " where the host had " + Describe(before_);
        }
        return result;
    }

    // The state the host called the last entry in.
    const Observed &before() const { return before_; }

    // What one playback of the file gives: the whole stream, then two blocks
    // from the middle.
    Bytes Play(const std::string &path) {
        const ModuleRecord &m = Module();
        SoundFormat f{};
        DecoderHandle h = Call("open", [&] { return m.open(path.c_str(), &f); });
        if (h == nullptr) return {};
        Bytes out;
        Bytes buffer(f.block_bytes);
        for (;;) {
            const uint32_t got = Call("decode", [&] { return m.decode(h, buffer.data(), f.block_bytes); });
            if (got == 0 || got > buffer.size()) break;
            out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
        }
        const uint32_t reached = Call("seek", [&] { return m.seek(h, f.length_ms / 2); });
        out.insert(out.end(), reinterpret_cast<const uint8_t *>(&reached),
                   reinterpret_cast<const uint8_t *>(&reached) + sizeof reached);
        for (int i = 0; i < 2; ++i) {
            const uint32_t got = Call("decode after seek", [&] { return m.decode(h, buffer.data(), f.block_bytes); });
            out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
        }
        Call("close", [&] {
            m.close(h);
            return 0;
        });
        return out;
    }

    // First difference between what this state's caller saw and the host's
    // own state; empty if none.
    const std::string &changed() const { return changed_; }

private:
    FpState state_;
    Observed before_;
    std::string changed_;
};

// Records the state each tag arrives in besides the tag.
class StateRecordingSink final : public TagSink {
public:
    void KMP_API reserved_slot0(const char *, const char *) override {}
    void KMP_API reserved_slot1(const char *, const char *) override {}
    void KMP_API put_tag(const char *key, const char *value) override {
        seen.push_back(Read());
        pairs.emplace_back(key, value);
    }

    std::vector<Observed> seen;
    Pairs pairs;
};

class HostFpStateTest : public ::testing::TestWithParam<FpState> {
protected:
    void SetUp() override { previous_filter_ = SetUnhandledExceptionFilter(ReportFault); }
    void TearDown() override { SetUnhandledExceptionFilter(previous_filter_); }

private:
    LPTOP_LEVEL_EXCEPTION_FILTER previous_filter_ = nullptr;
};

TEST_P(HostFpStateTest, DecodesTheDefaultStatesBytesAndLeavesTheHostsState) {
    const FpState &state = GetParam();
    Host reference(kDefault);
    Host host(state);
    for (const std::string &file : PlayableFixtures()) {
        const std::string path = Fixture(file);
        const Bytes expected = reference.Play(path);
        ASSERT_FALSE(expected.empty()) << file;
        const Bytes got = host.Play(path);
        size_t differing = 0;
        for (size_t i = 0; i < std::min(got.size(), expected.size()); ++i) differing += got[i] != expected[i];
        EXPECT_TRUE(got == expected) << file << ": " << got.size() << " bytes against " << expected.size() << ", "
                                     << differing << " of them differ";
    }

    StateRecordingSink sink;
    const KmpGetTagInfoFn tag_info = Plugin().tag_info();
    EXPECT_EQ(host.Call("tag query", [&] { return tag_info(Fixture("tags_all.opus").c_str(), &sink); }), 1);
    EXPECT_EQ(sink.pairs.size(), 6u);
    for (const Observed &seen : sink.seen) {
        // The sink is the host's code: it runs in the host's state, whose
        // flags the plug-in's work before it may not have raised.
        EXPECT_TRUE(Same(seen, host.before())) << "the sink ran with " << Describe(seen) << " where the host had "
                                               << Describe(host.before());
    }
    // The state took: bit 6 of the x87 control word always reads as set.
    EXPECT_EQ(host.before().x87_control & 0x1F3F, state.x87_control & 0x1F3F);
    EXPECT_EQ(host.before().mxcsr, state.mxcsr);
    SoundFormat untouched{};
    for (const char *file : {"missing.opus", "vorbis.ogg", "random.opus"}) {
        EXPECT_EQ(host.Call("failed open", [&] { return Module().open(Fixture(file).c_str(), &untouched); }), nullptr);
        EXPECT_EQ(host.Call("tag query of a file that fails",
                            [&] { return tag_info(Fixture(file).c_str(), &sink); }),
                  0);
    }

    EXPECT_EQ(reference.changed(), "");
    EXPECT_EQ(host.changed(), "");
}

INSTANTIATE_TEST_SUITE_P(HostStates, HostFpStateTest, ::testing::ValuesIn(kHostStates),
                         [](const ::testing::TestParamInfo<FpState> &p) { return std::string(p.param.name); });

}  // namespace
