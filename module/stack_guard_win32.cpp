// The stack protector's guard and its failure handler for the DLLs, and the
// checks of copies into objects of known size (_FORTIFY_SOURCE). mingw-w64
// takes all of them from libssp, whose constructor runs when the DLL is
// loaded and which imports advapi32 for CryptGenRandom: code of the
// library's at load, and a DLL beyond kernel32 and msvcrt. So the plug-in
// holds them itself, and seeds the guard from what kernel32 offers, as the
// system's own compilers seed their stack cookie.

#include "StackGuard.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {

// Read by every protected function; until the first export seeds it, no
// protected function of the plug-in has run.
uintptr_t __stack_chk_guard = static_cast<uintptr_t>(0x2F8D5E1C6B3A4700ull);

// A guard found changed: the frame's return address may be an attacker's, so
// nothing may return through it, nor run the process's handlers on a stack
// that lies. The process ends at once, with the status the system gives a
// failed stack cookie.
[[noreturn]] void __stack_chk_fail(void) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_STACK_BUFFER_OVERRUN));
    __builtin_trap();
}

// mingw-w64's headers turn memcpy, memmove and memset into these where the
// compiler knows the size of the destination and cannot prove the copy fits
// (the libraries are compiled with -D_FORTIFY_SOURCE=2). A copy past the end
// of its object ends the process as a changed guard does. Only those the
// libraries call are here: another one would fail the DLL's link.
[[noreturn]] void __chk_fail(void) { __stack_chk_fail(); }

void *__memcpy_chk(void *dst, const void *src, size_t n, size_t dst_size) {
    if (n > dst_size) __chk_fail();
    return std::memcpy(dst, src, n);
}

void *__memmove_chk(void *dst, const void *src, size_t n, size_t dst_size) {
    if (n > dst_size) __chk_fail();
    return std::memmove(dst, src, n);
}

void *__memset_chk(void *dst, int value, size_t n, size_t dst_size) {
    if (n > dst_size) __chk_fail();
    return std::memset(dst, value, n);
}

}  // extern "C"

namespace {

enum : LONG { kUnseeded, kSeeding, kSeeded };
LONG volatile g_state = kUnseeded;

// SplitMix64's finaliser: every input bit reaches every output bit.
uint64_t Mix(uint64_t x) noexcept {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ x >> 31;
}

// What a file crafted elsewhere cannot know: the performance counter (its
// low bits change every fraction of a microsecond), the time of day, this
// process's and thread's identifiers, the milliseconds since the system
// started, and where the loader put this stack and this image (address
// space layout randomisation). Together some tens of bits that an attacker
// who cannot watch the process must guess; no secret from a random source,
// which kernel32 does not offer.
KMP_BEFORE_STACK_GUARD uintptr_t NewGuard() noexcept {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint64_t x = Mix(static_cast<uint64_t>(counter.QuadPart));
    x = Mix(x ^ (uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime));
    x = Mix(x ^ (uint64_t{GetCurrentProcessId()} << 32 | GetCurrentThreadId()));
    x = Mix(x ^ GetTickCount());
    x = Mix(x ^ reinterpret_cast<uintptr_t>(&counter));
    x = Mix(x ^ reinterpret_cast<uintptr_t>(&NewGuard));
    // A zero lowest byte, as glibc's guard has: a string copy that runs over
    // a buffer stops at it rather than writing the rest of the guard.
    return static_cast<uintptr_t>(x) & ~uintptr_t{0xFF};
}

}  // namespace

KMP_BEFORE_STACK_GUARD [[gnu::noinline]] void SeedStackGuard() noexcept {
    if (g_state == kSeeded) return;
    if (InterlockedCompareExchange(&g_state, kSeeding, kUnseeded) == kUnseeded) {
        __stack_chk_guard = NewGuard();
        MemoryBarrier();
        InterlockedExchange(&g_state, kSeeded);
        return;
    }
    // Another thread's first export is seeding it: no protected function
    // may start before the guard stops changing.
    while (g_state != kSeeded) Sleep(0);
}
