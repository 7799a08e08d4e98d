// The player is not ours, and neither is its floating-point state: Direct3D 9
// drops the x87 precision to 24 bits on the thread that made its device,
// programs built with Delphi unmask the invalid, divide-by-zero and overflow
// exceptions, old code truncates for fast conversions. libopus and the C
// library's exp and cos (x87 code in mingw-w64's runtime, also on x86_64)
// give the bytes of the Linux build only in the state they were built for.
//
// That state is the one of the x86 Linux ABIs and of a mingw-w64 program
// after its start-up (fninit), in which the DLLs' output was shown identical
// to the Linux build's: every exception masked, round to nearest, no
// flush-to-zero or denormals-are-zero, and x87 precision 64 bits. Not 53 bits,
// which the Windows x64 ABI and MSVC's run-time set: libopus rounds each exp
// and cos to float, and at 64 bits mingw-w64's exp returns glibc's double
// for all but about 1 in 1,000 arguments, at 53 bits only for 5 in 6, since
// its x87 steps then round each partial result to a double. Fewer wrong
// doubles leave fewer chances of a float that differs from Linux's.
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
