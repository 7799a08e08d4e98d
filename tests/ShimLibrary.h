// A library of test entries loaded by path (the shims that compile a part of
// a dependency from one of its source trees), and what the tests that
// compare two of them print about a float.
#pragma once

#include "HostPlatform.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

class ShimLibrary {
public:
    explicit ShimLibrary(const std::string &path) : path_(path) {
        native_ = OpenNativeLibrary(path, &error_);
    }
    ~ShimLibrary() {
        if (native_ != nullptr) CloseNativeLibrary(native_);
    }
    ShimLibrary(const ShimLibrary &) = delete;
    ShimLibrary &operator=(const ShimLibrary &) = delete;

    // Why the library or one of the entries asked for is missing; empty if
    // nothing is.
    const std::string &error() const { return error_; }

    // Sets *fn to the entry NAME, or notes in error() that it is missing.
    template <typename Fn>
    void Find(const char *name, Fn *fn) {
        *fn = native_ == nullptr ? nullptr : reinterpret_cast<Fn>(FindNativeSymbol(native_, name));
        if (*fn == nullptr && error_.empty()) error_ = path_ + " lacks " + name;
    }

private:
    std::string path_;
    std::string error_;
    void *native_ = nullptr;
};

// A float's bits in hex, for messages where two values must be the same.
inline std::string FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    char text[16];
    std::snprintf(text, sizeof(text), "%08x", u);
    return text;
}
