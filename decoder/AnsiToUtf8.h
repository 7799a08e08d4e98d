#ifndef KMP_ANSI_TO_UTF8_H
#define KMP_ANSI_TO_UTF8_H

#include <memory>

// Converts a NUL-terminated file name in the system's ANSI code page to a new
// NUL-terminated UTF-8 string. Returns null when the conversion yields nothing
// (or name is null); an empty name gives an empty string.
std::unique_ptr<char[]> AnsiToUtf8(const char *name) noexcept;

#endif
