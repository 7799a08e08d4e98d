#ifndef KMP_FUZZ_OGG_MUTATOR_H
#define KMP_FUZZ_OGG_MUTATOR_H

// A mutator for libFuzzer that knows Ogg. A byte mutated inside a page breaks
// its checksum, and libogg drops the page before opusfile sees it, so plain
// byte mutation hardly ever reaches link enumeration or page seeking. This
// one takes the input apart into pages with the test kit's page codec,
// changes them as pages (header fields, packets and lacing, whole pages and
// links) and writes every page back with its checksum recomputed. A share
// of the calls still goes to plain byte mutation of the whole input, for
// libogg's own page parser.
//
// Nothing here depends on libFuzzer: the byte mutator is passed in, so that
// the tests can drive the same code.

#include "OggPages.h"

#include <cstddef>
#include <cstdint>

namespace kmp_fuzz {

// LLVMFuzzerMutate's signature: mutates data[0, size) in place into at most
// max_size bytes and returns the new size.
using ByteMutator = size_t (*)(uint8_t *data, size_t size, size_t max_size);

struct MutatorConfig {
    size_t param_bytes = 0;             // ahead of the file in each input
    ByteMutator mutate_bytes = nullptr;  // for packets, parameters and raw calls
    // One call in this many mutates the whole input as plain bytes; the page
    // mutations also put junk between pages only when this is not 0. With 0
    // every byte after the parameters is in a page with a valid checksum.
    unsigned raw_one_in = 8;
};

// libFuzzer's custom mutator: mutates data[0, size) in place into at most
// max_size bytes; returns the new size. The same seed gives the same result.
size_t MutateOgg(const MutatorConfig &config, uint8_t *data, size_t size, size_t max_size, unsigned seed);

// libFuzzer's custom crossover: pages of the second input spliced into the
// first (a run of pages, the rest of the file, a whole link), or both files
// chained. Writes at most max_out bytes to out and returns how many.
size_t CrossOverOgg(const MutatorConfig &config, const uint8_t *data1, size_t size1, const uint8_t *data2,
                    size_t size2, uint8_t *out, size_t max_out, unsigned seed);

}  // namespace kmp_fuzz

#endif
