/*
 * Checks one plug-in call at a time and hands each broken rule to Fail, which passes it to the
 * report given at construction. If the report returns, checking goes on, so one call can yield
 * several problems. Decode and TagQuery make the call themselves, while CheckOpened and
 * CheckRefused judge records that the caller got from an open. State lasts for one tag query at
 * most, in a CheckingSink made for it.
 */
#include "HostContract.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {

// Not silence, so that a tail the plug-in leaves alone shows.
constexpr uint8_t kFill = 0xA5;

// The host's keys in the order the plug-in visits its table.
constexpr std::string_view kKeys[] = {"title", "artist", "album", "comment", "genre", "date"};

class CheckingSink final : public TagSink {
public:
    CheckingSink(const HostContract &contract, HostContract::Tags *tags) : contract_(contract), tags_(tags) {}

    void KMP_API reserved_slot0(const char *, const char *) override { contract_.Fail("tag sink: slot 0 called"); }
    void KMP_API reserved_slot1(const char *, const char *) override { contract_.Fail("tag sink: slot 1 called"); }
    void KMP_API put_tag(const char *key, const char *value) override {
        ++calls_;
        if (key == nullptr || value == nullptr) {
            contract_.Fail("tag sink: a null key or value");
            return;
        }
        // Compares text, not pointers, as kKeys holds string views.
        const auto at = std::find(std::begin(kKeys), std::end(kKeys), key);
        const auto index = static_cast<int>(at - std::begin(kKeys));
        if (at == std::end(kKeys)) contract_.Fail("tag sink: key '" + std::string(key) + "' is not one of the six");
        // last_ starts at -1 and each index must be higher than the one before: title (0) then
        // album (2) passes, but artist (1) or album again right after fails. An unknown key counts
        // as 6, so the key after it fails too.
        if (index <= last_) contract_.Fail("tag sink: key '" + std::string(key) + "' repeated or out of table order");
        last_ = index;
        // Every byte up to the NUL is read now, while the value must be
        // valid: one not terminated inside its allocation, or already
        // freed, is caught here by AddressSanitizer.
        std::string copied(value);
        if (tags_ != nullptr) tags_->emplace_back(key, std::move(copied));
    }
    int calls() const { return calls_; }

private:
    const HostContract &contract_;
    HostContract::Tags *tags_;
    int last_ = -1;
    int calls_ = 0;
};

}  // namespace

void HostContract::CheckOpened(const SoundFormat &f) const {
    if (f.sample_rate != 48000 || f.channels != 2 || f.bits_per_sample != 16) Fail("open: not 48 kHz 16-bit stereo");
    if (f.seekable != 1) Fail("open: a file on disk reported as not seekable");
    if (f.block_bytes != 46080 || f.reserved1 != 0 || f.reserved2 != 0) Fail("open: wrong block or reserved fields");
}

void HostContract::CheckRefused(const SoundFormat &before, const SoundFormat &after) const {
    // Compares raw bytes, so a write to a reserved field shows as well.
    if (std::memcmp(&before, &after, sizeof before) != 0) Fail("open: failed but wrote the format");
}

uint32_t HostContract::Decode(const ModuleRecord &m, DecoderHandle h, uint8_t *buffer, uint32_t size) const {
    std::memset(buffer, kFill, size);
    const uint32_t got = m.decode(h, buffer, size);
    // The checks below need buffer + got to lie within the buffer, so an oversized result returns
    // early, cut to size.
    if (got > size) {
        Fail("decode: " + std::to_string(got) + " bytes for a buffer of " + std::to_string(size));
        return size;
    }
    if (got % 4 != 0) Fail("decode: " + std::to_string(got) + " bytes, not whole frames");
    // Zero is silence in 16-bit samples, while kFill left in the tail shows up as not zero. With
    // got equal to size the range is empty and passes.
    if (std::any_of(buffer + got, buffer + size, [](uint8_t b) { return b != 0; })) {
        Fail("decode: the unwritten tail is not silence");
    }
    return got;
}

int32_t HostContract::TagQuery(KmpGetTagInfoFn query, const char *path, Tags *tags) const {
    CheckingSink sink(*this, tags);
    const int32_t result = query(path, &sink);
    if (result != 0 && result != 1) Fail("tag query: returned " + std::to_string(result));
    if (result == 0 && sink.calls() != 0) Fail("tag query: tags delivered for a file it could not read");
    return result;
}
