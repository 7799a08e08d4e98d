// A program that breaks what the plug-in's guard and checked copies protect,
// for tests/test_stack_guard_win32.cpp: built with the plug-in's stack
// protector and _FORTIFY_SOURCE against its own guard (module/StackGuard.h),
// it runs one of
//   guard      seed the guard and print it
//   smash      write past a buffer on the stack, then return through it
//   overcopy   copy more into a buffer of known size than it holds
// The last two must end the process before they print anything.

#include "module/StackGuard.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" uintptr_t __stack_chk_guard;

namespace {

volatile int g_past = 48;  // read at run time, so the compiler cannot see the overrun

[[gnu::noinline]] int Smash() {
    char buffer[16];
    for (int i = 0; i < 16 + g_past; ++i) buffer[i] = static_cast<char>(i);
    return buffer[3];
}

[[gnu::noinline]] int Overcopy(const char *from) {
    char buffer[16];
    std::memcpy(buffer, from, static_cast<size_t>(16 + g_past));
    return buffer[0];
}

}  // namespace

int main(int argc, char **argv) {
    SeedStackGuard();
    const char *what = argc > 1 ? argv[1] : "";
    if (std::strcmp(what, "guard") == 0) {
        std::printf("%llx\n", static_cast<unsigned long long>(__stack_chk_guard));
        return 0;
    }
    static const char kSource[64] = "a run of bytes longer than the buffer it goes into";
    if (std::strcmp(what, "smash") == 0) std::printf("returned %d\n", Smash());
    if (std::strcmp(what, "overcopy") == 0) std::printf("returned %d\n", Overcopy(kSource));
    return 2;
}
