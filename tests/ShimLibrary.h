// A library of test entries loaded by path (the shims that compile a part of
// a dependency from one of its source trees), the two of them that a test
// compares, how two of their floats must agree, and what such a test prints
// about a float.
#pragma once

#include "HostPlatform.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

// One entry of a shim: its name, and the function once the library has it.
template <typename Fn>
struct ShimEntry {
    const char *name;
    Fn *fn = nullptr;

    template <typename... Args>
    decltype(auto) operator()(Args &&...args) const {
        return fn(std::forward<Args>(args)...);
    }
};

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

    // Finds each entry by its name, noting in error() the first missing.
    template <typename... Fn>
    void Find(ShimEntry<Fn> &...entries) {
        (FindOne(entries), ...);
    }

private:
    template <typename Fn>
    void FindOne(ShimEntry<Fn> &entry) {
        entry.fn = native_ == nullptr ? nullptr : reinterpret_cast<Fn *>(FindNativeSymbol(native_, entry.name));
        if (entry.fn == nullptr && error_.empty()) error_ = path_ + " lacks " + entry.name;
    }

    std::string path_;
    std::string error_;
    void *native_ = nullptr;
};

// The two builds of one shim that a test program compares, each loaded once
// per process: from Debian's untouched tree (KMP_SHIM_ORIGINAL) and from the
// tree our patches made (KMP_SHIM_PATCHED), the paths the build gives the
// program. KMP_SHIM_PATCHED in the environment names another module for the
// patched side: ci/patches.sh points it at each mutant of a patch. Shim is
// made from a path and says in error() what it lacks.
template <typename Shim>
struct ShimSides {
    static const Shim &Original() {
        static const Shim shim(KMP_SHIM_ORIGINAL);
        return shim;
    }
    static const Shim &Patched() {
        static const Shim shim(PatchedPath());
        return shim;
    }
    static std::string PatchedPath() {
        const char *path = std::getenv("KMP_SHIM_PATCHED");
        return path != nullptr && *path != '\0' ? path : KMP_SHIM_PATCHED;
    }
    // What either side lacks; empty when both have every entry.
    static std::string Missing() {
        const std::string original = Original().error(), patched = Patched().error();
        return original + (original.empty() || patched.empty() ? "" : "; ") + patched;
    }
};

// How two floats must agree. kSameBits: bit for bit. kNaNForNaN: what our
// speed patches promise for every input, the same bits for every value but a
// NaN, and a NaN where the other side has one, of any sign and payload (IEEE
// 754 leaves them open, and the compiler may turn the scalar code's a + (-b)
// into a - b).
enum class FloatMatch { kSameBits, kNaNForNaN };

inline bool Agree(float a, float b, FloatMatch match) {
    if (match == FloatMatch::kNaNForNaN && (a != a || b != b)) return a != a && b != b;
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// The first index at which the two runs of n floats disagree, or -1.
inline long FirstDifference(const float *a, const float *b, size_t n, FloatMatch match = FloatMatch::kSameBits) {
    for (size_t i = 0; i < n; ++i) {
        if (!Agree(a[i], b[i], match)) return static_cast<long>(i);
    }
    return -1;
}

// A float's bits in hex, for messages where two values must be the same.
inline std::string FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    char text[16];
    std::snprintf(text, sizeof(text), "%08x", u);
    return text;
}
