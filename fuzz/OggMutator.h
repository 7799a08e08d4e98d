#ifndef KMP_FUZZ_OGG_MUTATOR_H
#define KMP_FUZZ_OGG_MUTATOR_H

// A mutator for libFuzzer that knows Ogg. A byte mutated inside a page breaks
// its checksum, and libogg drops the page before opusfile sees it, so plain
// byte mutation hardly ever reaches link enumeration or page seeking. This
// one takes the input apart into pages, changes them as pages (header fields,
// packets and lacing, whole pages and links) and writes every page back with
// its checksum recomputed. A share of the calls still goes to plain byte
// mutation of the whole input, for libogg's own page parser.
//
// Nothing here depends on libFuzzer: the byte mutator is passed in, so that
// the tests can drive the same code.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kmp_fuzz {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kOggContinued = 0x01;
constexpr uint8_t kOggFirst = 0x02;
constexpr uint8_t kOggLast = 0x04;

struct OggPageData {
    Bytes junk;  // what lay before the page and is not a page, kept as it was
    uint8_t version = 0;
    uint8_t flags = 0;
    int64_t granule = 0;
    uint32_t serial = 0;
    uint32_t sequence = 0;
    Bytes lacing;  // at most 255 values; their sum is body.size()
    Bytes body;
};

// An input as a fuzz target reads it: its parameter bytes, then an Ogg file.
struct OggInput {
    Bytes params;
    std::vector<OggPageData> pages;
    Bytes tail;  // after the last page, not a page
};

// Ogg's checksum: polynomial 0x04C11DB7, not reflected, initial value 0.
uint32_t OggCrc(const uint8_t *data, size_t size);

// Splits data into the parameter bytes and the pages that have a valid
// checksum; everything else is kept, byte for byte, as junk before the next
// page or as the tail, so that serialising gives back exactly data.
OggInput ParseOggInput(const uint8_t *data, size_t size, size_t param_bytes);
// Writes the input out, each page with its checksum recomputed.
Bytes SerializeOggInput(const OggInput &input);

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
