// Playback as the player drives it, through the module record, and the tag
// query on the same file (fuzz/Playback.h): the input is eight bytes of
// parameters, two buffer sizes and a seek seed, followed by the file.

#include "FuzzHost.h"
#include "Playback.h"

#include <algorithm>

const size_t kFuzzParamBytes = kPlaybackParamBytes;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    FuzzPlugin();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const size_t skip = std::min(size, kFuzzParamBytes);
    const std::string &path = WriteInputFile(data + skip, size - skip);
    PlayAsHost(FuzzPlugin(), FuzzContract(), ReadPlaybackParams(data, size), path, size - skip, nullptr);
    return 0;
}
