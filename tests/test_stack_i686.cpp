// The host may call with the stack aligned to 4 bytes only, where gcc's code
// (and libopus's SSE code) would otherwise count on 16. Every entry is called
// here with each of the four possible alignments and must behave exactly as
// when called normally.

#include "Harness.h"

#include <gtest/gtest.h>

#include <cstring>

// Calls the stdcall function fn(a, b, c) with the stack pointer at shift
// bytes (0, 4, 8 or 12) past a 16-byte boundary at the call. A function of
// two arguments just leaves c behind, which the frame pointer discards.
extern "C" uint32_t kmp_call_shifted(const void *fn, uint32_t shift, uintptr_t a, uintptr_t b, uintptr_t c);
asm(R"(
    .text
    .globl _kmp_call_shifted
_kmp_call_shifted:
    pushl %ebp
    movl %esp, %ebp
    andl $-16, %esp
    movl $4, %ecx
    subl 12(%ebp), %ecx
    andl $15, %ecx
    subl %ecx, %esp
    pushl 24(%ebp)
    pushl 20(%ebp)
    pushl 16(%ebp)
    call *8(%ebp)
    movl %ebp, %esp
    popl %ebp
    ret

    .globl _kmp_stack_at_entry@12
_kmp_stack_at_entry@12:
    movl %esp, %eax
    andl $15, %eax
    ret $12
)");

// Where the stack pointer stands at a stdcall function's entry, modulo 16.
extern "C" uint32_t __stdcall kmp_stack_at_entry(uintptr_t, uintptr_t, uintptr_t);

namespace {

template <typename Fn>
const void *Address(Fn fn) {
    return reinterpret_cast<const void *>(fn);
}

uintptr_t Arg(const void *p) { return reinterpret_cast<uintptr_t>(p); }

class ShiftedStackTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ShiftedStackTest, EntriesBehaveAsWhenCalledNormally) {
    const uint32_t shift = GetParam();
    // The call itself pushes the return address.
    ASSERT_EQ((kmp_call_shifted(Address(kmp_stack_at_entry), shift, 0, 0, 0) + 4) % 16, shift);
    const ModuleRecord &m = Module();
    for (const char *file : {"stereo.opus", "surround51.opus"}) {
        const std::string path = Fixture(file);
        SoundFormat f{};
        auto handle = reinterpret_cast<DecoderHandle>(kmp_call_shifted(Address(m.open), shift, Arg(path.c_str()), Arg(&f), 0));
        ASSERT_NE(handle, nullptr) << file;
        EXPECT_EQ(f.sample_rate, 48000u);

        Bytes pcm;
        Bytes buffer(46080);
        for (;;) {
            const uint32_t got =
                kmp_call_shifted(Address(m.decode), shift, Arg(handle), Arg(buffer.data()), buffer.size());
            if (got == 0) break;
            pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
        }
        EXPECT_TRUE(pcm == ReferenceDecode(path)) << file;
        EXPECT_EQ(kmp_call_shifted(Address(m.seek), shift, Arg(handle), 1000, 0), 1000u);
        kmp_call_shifted(Address(m.close), shift, Arg(handle), 0, 0);

        RecordingSink sink;
        const auto tag_info = Plugin().tag_info();
        EXPECT_EQ(kmp_call_shifted(Address(tag_info), shift, Arg(Fixture("tags_all.opus").c_str()), Arg(&sink), 0), 1u);
        EXPECT_EQ(sink.pairs.size(), 6u);
    }
}

INSTANTIATE_TEST_SUITE_P(Shifts, ShiftedStackTest, ::testing::Values(0u, 4u, 8u, 12u));

}  // namespace
