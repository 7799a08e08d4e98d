#ifndef KMP_TESTKIT_HOST_CONTRACT_H
#define KMP_TESTKIT_HOST_CONTRACT_H

// What the player relies on, checked call by call through the module record
// and the tag query: the one checker of the tests and the fuzzers. Each
// broken promise goes to the report given at construction; the tests gather
// them into a failure, the fuzzers abort on the first, which libFuzzer
// records as a crash with its input.

#include "kmp_plugin.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class HostContract {
public:
    using Report = std::function<void(const std::string &problem)>;
    explicit HostContract(Report report) : report_(std::move(report)) {}

    // A successful open wrote 48 kHz 16-bit stereo, seekable, in blocks of
    // 46,080 bytes, reserved fields 0.
    void CheckOpened(const SoundFormat &format) const;
    // A failed open left the host's record as it was.
    void CheckRefused(const SoundFormat &before, const SoundFormat &after) const;

    // One decode call into the size bytes at buffer, which it fills with a
    // pattern first: the result must be whole frames within the buffer and
    // everything after them silence. Returns what was written, at most size.
    uint32_t Decode(const ModuleRecord &module, DecoderHandle handle, uint8_t *buffer, uint32_t size) const;

    // The tag query with a sink that checks every call: a key is one of the
    // six, in table order, each at most once, nothing reaches the other
    // slots, and each value is text read up to its NUL (copied into tags
    // with its key, if given, while it is valid). The result must be 0 or 1,
    // and 0 comes with no tags. Returns the query's result.
    using Tags = std::vector<std::pair<std::string, std::string>>;
    int32_t TagQuery(KmpGetTagInfoFn query, const char *path, Tags *tags = nullptr) const;

    void Fail(const std::string &problem) const { report_(problem); }

private:
    Report report_;
};

// A host buffer of exactly the size asked, on the heap of its own, so that
// AddressSanitizer sees any write past its end.
class HostBuffer {
public:
    explicit HostBuffer(uint32_t size) : size_(size), bytes_(new uint8_t[size == 0 ? 1 : size]) {}
    uint8_t *data() const { return bytes_.get(); }
    uint32_t size() const { return size_; }

private:
    uint32_t size_;
    std::unique_ptr<uint8_t[]> bytes_;
};

#endif
