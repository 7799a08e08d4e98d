// The player is not ours, and neither is its floating-point state: Direct3D 9
// drops the x87 precision to 24 bits on the thread that made its device,
// programs built with Delphi unmask the invalid, divide-by-zero and overflow
// exceptions, old code truncates for fast conversions. libopus gives the
// bytes of the Linux build only in the state it was built for.
//
// That state is the one of the x86 Linux ABIs and of a mingw-w64 program
// after its start-up (fninit), in which the DLLs' output was shown identical
// to the Linux build's: every exception masked, round to nearest, no
// flush-to-zero or denormals-are-zero, and x87 precision 64 bits. The
// libraries do their float arithmetic in SSE2 on both architectures, and
// their exp and cos are musl's SSE2 code, so it is MXCSR that reaches the
// PCM. The x87 half is set all the same, to the start-up state rather than
// whatever the caller left: on i686 every float a function returns passes
// through the x87 stack, and an exception the caller unmasked would fault
// there.
//
// fnstenv/fldenv save and restore the whole x87 environment, not only its
// control word: the status word's sticky flags that the libraries raise must
// not reach the caller, where an exception it unmasks would fault at its next
// x87 instruction. MXCSR is restored whole too, so the caller finds its own
// flags there as well.

#include "FpEnvironment.h"

namespace {

const std::uint16_t kX87Control = 0x037F;  // all masked, 64-bit precision, nearest
const std::uint32_t kMxcsr = 0x1F80;       // all masked, nearest, no FTZ or DAZ

}  // namespace

FpEnvironmentGuard::FpEnvironmentGuard() noexcept {
    static_assert(sizeof saved_ == 28 + 4, "the x87 environment and MXCSR");
    // fnstenv also masks every x87 exception, so a flag the caller left
    // pending cannot fault before fnclex drops it.
    asm volatile(
        "fnstenv %0\n\t"
        "stmxcsr %1\n\t"
        "fnclex\n\t"
        "fldcw %2\n\t"
        "ldmxcsr %3"
        : "=m"(saved_), "=m"(saved_[7])
        : "m"(kX87Control), "m"(kMxcsr)
        : "memory");
}

FpEnvironmentGuard::~FpEnvironmentGuard() {
    asm volatile(
        "ldmxcsr %0\n\t"
        "fldenv %1"
        :
        : "m"(saved_[7]), "m"(saved_)
        : "memory");
}
