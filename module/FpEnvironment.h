#ifndef KMP_FP_ENVIRONMENT_H
#define KMP_FP_ENVIRONMENT_H

#include <cstdint>

// The floating-point environment the libraries were built and tested in, for
// the lifetime of one entry call. The host's own state (precision, rounding,
// exception masks, flush-to-zero, sticky flags) is saved on construction and
// put back exactly on destruction, so that neither side sees the other's.
// Each entry that runs library code holds one on its stack; code that calls
// back into the host must not run under it.
class FpEnvironmentGuard {
public:
    FpEnvironmentGuard() noexcept;
    ~FpEnvironmentGuard();
    FpEnvironmentGuard(const FpEnvironmentGuard &) = delete;
    FpEnvironmentGuard &operator=(const FpEnvironmentGuard &) = delete;

private:
    // The caller's state in the platform's own layout: on Windows the 28-byte
    // x87 environment, then MXCSR. The POSIX build keeps nothing here.
    [[maybe_unused]] std::uint32_t saved_[8];
};

#endif
