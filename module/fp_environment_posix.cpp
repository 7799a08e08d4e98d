// On Linux the plug-in is loaded only by this project's own programs (the
// command-line host, the tests, the benchmarks), which keep the C library's
// default state, so there is nothing to guard against.

#include "FpEnvironment.h"

FpEnvironmentGuard::FpEnvironmentGuard() noexcept = default;

FpEnvironmentGuard::~FpEnvironmentGuard() = default;
