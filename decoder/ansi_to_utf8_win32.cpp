#include "AnsiToUtf8.h"

#include <windows.h>

#include <new>

// Through UTF-16 with the system's own code-page tables, terminator included
// in both conversions, so the result is NUL-terminated by construction.
std::unique_ptr<char[]> AnsiToUtf8(const char *name) noexcept {
    if (name == nullptr) return nullptr;
    const int wide_length = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    if (wide_length <= 0) return nullptr;
    const std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[static_cast<size_t>(wide_length)]());
    if (!wide || MultiByteToWideChar(CP_ACP, 0, name, -1, wide.get(), wide_length) <= 0) return nullptr;

    const int utf8_length = WideCharToMultiByte(CP_UTF8, 0, wide.get(), wide_length, nullptr, 0, nullptr, nullptr);
    if (utf8_length <= 0) return nullptr;
    std::unique_ptr<char[]> utf8(new (std::nothrow) char[static_cast<size_t>(utf8_length) + 1]());
    if (!utf8 ||
        WideCharToMultiByte(CP_UTF8, 0, wide.get(), wide_length, utf8.get(), utf8_length, nullptr, nullptr) <= 0) {
        return nullptr;
    }
    return utf8;
}
