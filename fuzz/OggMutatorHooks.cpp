// libFuzzer's custom mutator and crossover, both the Ogg mutator's, for the
// target this is linked into: its parameter bytes stay ahead of the file.

#include "FuzzHost.h"
#include "OggMutator.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t max_size);

namespace {

const kmp_fuzz::MutatorConfig &Config() {
    static const kmp_fuzz::MutatorConfig config = [] {
        kmp_fuzz::MutatorConfig c;
        c.param_bytes = kFuzzParamBytes;
        c.mutate_bytes = LLVMFuzzerMutate;
        return c;
    }();
    return config;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size, unsigned int seed) {
    return kmp_fuzz::MutateOgg(Config(), data, size, max_size, seed);
}

extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t *data1, size_t size1, const uint8_t *data2, size_t size2,
                                            uint8_t *out, size_t max_out, unsigned int seed) {
    return kmp_fuzz::CrossOverOgg(Config(), data1, size1, data2, size2, out, max_out, seed);
}
