/*
 * Implements the platform calls with the Win32 API. Loading a library turns a failure into
 * readable text at once, and the CPU time adds up what the thread spent in kernel and user mode.
 */
#include "HostPlatform.h"

#include <io.h>
#include <cstdint>
#include <windows.h>

namespace {

std::string LastErrorText() {
    // Read first, because later calls may overwrite the thread's error code.
    const DWORD code = GetLastError();
    char *text = nullptr;
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string message = length != 0 && text != nullptr ? std::string(text, length) : "error " + std::to_string(code);
    // The system allocated the text, so it is freed here once message holds a copy.
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

}  // namespace

void *OpenNativeLibrary(const std::string &path, std::string *error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) *error = LastErrorText();
    return reinterpret_cast<void *>(module);
}

void *FindNativeSymbol(void *native, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(native), name));
}

void CloseNativeLibrary(void *native) { FreeLibrary(static_cast<HMODULE>(native)); }

bool IsTerminal(std::FILE *stream) { return _isatty(_fileno(stream)) != 0; }

double ThreadCpuSeconds() {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    // Both in units of 100 ns.
    const auto ticks = [](const FILETIME &t) {
        // Joins the two halves: high 1 and low 0 make 4294967296 ticks, about 429.5 s.
        return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) * 1e-7;
}
