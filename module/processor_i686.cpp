// The 32-bit DLL is compiled for SSE2 throughout (the libraries' float code
// and the floating-point guard's MXCSR), which processors before the
// Pentium 4 and the Athlon 64 lack. This file alone is compiled without SSE
// and MMX (CMake sets its flags), so that the check runs on the processors it
// is there to refuse; it calls nothing.

#include "Processor.h"

#include <cpuid.h>

#include <atomic>

// The test build of the DLL hides SSE2's bit here, to see the refusal on a
// processor that has it; the shipped DLL hides nothing.
#ifndef KMP_CPUID_EDX_HIDDEN
#define KMP_CPUID_EDX_HIDDEN 0u
#endif

namespace {

enum Answer : int { kNotAsked, kSupported, kUnsupported };

// Constant-initialised, so no constructor runs at load. Two threads that ask
// at once both execute CPUID and store the same answer.
std::atomic<int> g_answer{kNotAsked};

bool HasSse2() noexcept {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Fails where the processor has no CPUID at all, which it shows by an
    // EFLAGS ID bit that will not toggle (a Cyrix whose firmware switched
    // CPUID off), or no leaf 1.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    edx &= ~static_cast<unsigned>(KMP_CPUID_EDX_HIDDEN);
    // SSE for MXCSR, SSE2 for the rest; no processor has SSE2 without SSE,
    // but asking for both costs nothing.
    constexpr unsigned kNeeded = bit_SSE | bit_SSE2;
    return (edx & kNeeded) == kNeeded;
}

}  // namespace

bool ProcessorIsSupported() noexcept {
    int answer = g_answer.load(std::memory_order_relaxed);
    if (answer == kNotAsked) {
        answer = HasSse2() ? kSupported : kUnsupported;
        g_answer.store(answer, std::memory_order_relaxed);
    }
    return answer == kSupported;
}
