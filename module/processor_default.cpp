// Where the instructions the build uses are part of the architecture itself
// (SSE2 is in every x86_64 processor) or the plug-in is loaded only by this
// project's own programs on the machine that built it (Linux), every
// processor that can load it can run it.

#include "Processor.h"

bool ProcessorIsSupported() noexcept { return true; }
