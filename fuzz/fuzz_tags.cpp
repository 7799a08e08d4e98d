// The tag query as the player makes it: the input is a whole file, which the
// query opens by name on a stream of its own.

#include "FuzzHost.h"

const size_t kFuzzParamBytes = 0;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    FuzzPlugin();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzContract().TagQuery(FuzzPlugin().tag_info(), WriteInputFile(data, size).c_str());
    return 0;
}
