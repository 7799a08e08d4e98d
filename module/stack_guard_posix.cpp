#include "StackGuard.h"

// The C library sets the guard when the process starts, from the random
// bytes the kernel hands every new process.
void SeedStackGuard() noexcept {}
