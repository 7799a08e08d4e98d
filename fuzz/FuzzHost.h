#ifndef KMP_FUZZ_FUZZ_HOST_H
#define KMP_FUZZ_FUZZ_HOST_H

// What the fuzz targets share: the plug-in loaded by path as the player loads
// it, a file on disk for each input (the plug-in opens files by name, never
// memory), and the test kit's checks of what the host is promised, which
// abort on the first broken one.

#include "HostContract.h"
#include "PluginLibrary.h"
#include "kmp_plugin.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The bytes of parameters ahead of the file in each input; each target
// defines it, and the Ogg mutator leaves them out of its pages.
extern const size_t kFuzzParamBytes;

// The loaded plug-in; loaded on first use, which LLVMFuzzerInitialize makes
// happen before the first input so that its coverage is counted from the start.
const PluginLibrary &FuzzPlugin();

// Writes data to this process's input file and returns its name. Every input
// overwrites the same file; it is removed at exit.
const std::string &WriteInputFile(const uint8_t *data, size_t size);

// Reports a broken promise to the host and aborts, which libFuzzer records
// as a crash with the input that caused it.
[[noreturn]] void Broken(const char *what);

// The host's promises, each broken one reported through Broken.
const HostContract &FuzzContract();

#endif
