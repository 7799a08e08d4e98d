/*
 * Records a playback as a flat run of events and finds where two such runs first part. The
 * TranscriptWriter callbacks each turn one answer of the plug-in into an event and pass it to one
 * function, which checks the cap, appends to the sink and commits. FirstDifference then walks two
 * finished transcripts in step, one event from each at a time, and puts the first disagreement
 * into words. Writing and reading share one layout, so a change to an event's fields has to be
 * made on both sides.
 */
#include "Transcript.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Each event: its kind (one byte), two numbers and the length of what
// follows (32 bits each, little endian), then that many bytes.
//   'O'  the open: 1 and the SoundFormat as written, or 0 if refused
//   'D'  a decode call: buffer size, bytes written, the PCM
//   'H'  the same past kStoredPcm, with a hash of the PCM in its place
//   'S'  a seek: the position asked, the position reached
//   'T'  the tag query: its result, the tag count, each key and value
//        followed by a NUL
//   'P'  a broken promise to the host, in words

namespace {

// 1 byte of kind and three 32-bit numbers: 1 + 3 * 4.
constexpr size_t kEventHeader = 13;

void PutLe32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Le32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// 64-bit FNV-1a. Hashes from two transcripts are compared with each other, so both have to be
// written with the same function.
uint64_t Fnv1a(const uint8_t *data, size_t size) {
    uint64_t h = 0xcbf29ce484222325u;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3u;
    return h;
}

// One decoded event. The payload points into the transcript itself, so the event is usable only as
// long as that memory is.
struct Event {
    char kind = 0;
    uint32_t a = 0, b = 0;
    const uint8_t *payload = nullptr;
    size_t size = 0;
};

class Reader {
public:
    Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    // False at the end, and for bytes that are no whole event.
    bool Next(Event *e) {
        // at_ moves only past events found to fit, so it never exceeds size_ and the subtraction
        // cannot wrap.
        if (size_ - at_ < kEventHeader) return false;
        const uint8_t *p = data_ + at_;
        const uint32_t length = Le32(p + 9);
        // The length comes from the data. Comparing it with what remains, instead of adding it to
        // at_, keeps a huge value from overflowing; an event cut short counts as the end.
        if (size_ - at_ - kEventHeader < length) return false;
        *e = {static_cast<char>(p[0]), Le32(p + 1), Le32(p + 5), p + kEventHeader, length};
        at_ += kEventHeader + length;
        return true;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// Shows at most 60 source bytes. Quotes and backslashes are written in hex as well, so a quote in
// the data, shown as \x22, cannot be taken for the closing one.
std::string Quoted(const uint8_t *p, size_t n) {
    std::string out = "\"";
    for (size_t i = 0; i < n && i < 60; ++i) {
        if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '"' && p[i] != '\\') {
            out += static_cast<char>(p[i]);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", p[i]);
            out += hex;
        }
    }
    return out + (n > 60 ? "...\"" : "\"");
}

std::string TagsText(const Event &e) {
    // The result was stored as unsigned; the cast brings a negative one back.
    std::string out = "returned " + std::to_string(static_cast<int32_t>(e.a)) + " with " + std::to_string(e.b) + " tags";
    const uint8_t *p = e.payload;
    const uint8_t *const end = e.payload + e.size;
    // Keys and values alternate, each ended by a NUL. With result 1 and one tag, the payload A,
    // NUL, b, NUL gives: returned 1 with 1 tags: A="b". Without a last NUL the text runs to the
    // end of the payload.
    for (bool key = true; p < end; key = !key) {
        const auto *nul = static_cast<const uint8_t *>(std::memchr(p, 0, static_cast<size_t>(end - p)));
        const size_t n = nul == nullptr ? static_cast<size_t>(end - p) : static_cast<size_t>(nul - p);
        out += key ? (p == e.payload ? ": " : ", ") + std::string(reinterpret_cast<const char *>(p), n) + "="
                   : Quoted(p, n);
        p += n + 1;
    }
    return out;
}

std::string Describe(const Event &e) {
    switch (e.kind) {
    case 'O': return e.a != 0 ? "the open succeeding" : "the open refused";
    case 'D':
    case 'H': return "a decode call into " + std::to_string(e.a) + " bytes writing " + std::to_string(e.b);
    case 'S': return "a seek to " + std::to_string(e.a) + " ms reaching " + std::to_string(e.b) + " ms";
    case 'T': return "the tag query, which " + TagsText(e);
    case 'P': return "the broken promise " + Quoted(e.payload, e.size);
    default: return "an event of unknown kind " + std::to_string(static_cast<unsigned char>(e.kind));
    }
}

// Indexed by the 32-bit word of the open's payload, so the order has to follow SoundFormat's
// fields, with a name for each word.
const char *const kFormatFields[] = {"sample_rate", "channels",   "bits_per_sample", "length_ms",
                                     "seekable",    "block_bytes", "reserved1",       "reserved2"};

}  // namespace

void VectorSink::Append(const uint8_t *data, size_t size) { bytes.insert(bytes.end(), data, data + size); }

void TranscriptWriter::Event(char kind, uint32_t a, uint32_t b, const uint8_t *payload, size_t size) {
    // Tested in two steps so that neither subtraction wraps: the second is reached only when the
    // payload alone fits. With 20 bytes left, a payload of 7 just fits beside the header and one
    // of 8 does not.
    if (size > capacity_ - written_ || capacity_ - written_ - size < kEventHeader) {
        const size_t mib = size_t{1} << 20;
        const std::string cap = capacity_ % mib == 0 ? std::to_string(capacity_ / mib) + " MiB"
                                                     : std::to_string(capacity_) + " bytes";
        std::fprintf(stderr,
                     "kmp fuzz: the transcript reached its cap of %s (%zu bytes written, %zu more for %s): "
                     "the input plays too long to be compared to its end\n",
                     cap.c_str(), written_, kEventHeader + size, Describe({kind, a, b, payload, size}).c_str());
        std::abort();
    }
    uint8_t header[kEventHeader];
    header[0] = static_cast<uint8_t>(kind);
    PutLe32(header + 1, a);
    PutLe32(header + 5, b);
    PutLe32(header + 9, static_cast<uint32_t>(size));
    sink_.Append(header, sizeof header);
    // Events without a payload, such as a seek or a refused open, pass a null pointer here, which
    // never reaches the sink.
    if (size != 0) sink_.Append(payload, size);
    written_ += kEventHeader + size;
    // Commits only after header and payload are both appended. If the process dies before this,
    // the last commit still ends at a whole event.
    sink_.Commit();
}

void TranscriptWriter::Opened(const SoundFormat *format) {
    Event('O', format != nullptr, 0, reinterpret_cast<const uint8_t *>(format), format != nullptr ? sizeof *format : 0);
}

void TranscriptWriter::Decoded(uint32_t buffer_size, const uint8_t *pcm, uint32_t bytes) {
    // Hashed calls do not add to stored_pcm_, so a smaller call after a hashed one may still be
    // stored whole. Two transcripts make the same choice at each call as long as their byte counts
    // have agreed so far.
    if (stored_pcm_ + bytes <= kStoredPcm) {
        stored_pcm_ += bytes;
        Event('D', buffer_size, bytes, pcm, bytes);
        return;
    }
    uint8_t hash[8];
    const uint64_t h = Fnv1a(pcm, bytes);
    PutLe32(hash, static_cast<uint32_t>(h));
    PutLe32(hash + 4, static_cast<uint32_t>(h >> 32));
    // b keeps the number of PCM bytes, while the payload is just the 8 bytes of hash.
    Event('H', buffer_size, bytes, hash, sizeof hash);
}

void TranscriptWriter::Sought(uint32_t target_ms, uint32_t reached_ms) { Event('S', target_ms, reached_ms, nullptr, 0); }

void TranscriptWriter::Tagged(int32_t result, const HostContract::Tags &tags) {
    std::vector<uint8_t> text;
    for (const auto &[key, value] : tags) {
        text.insert(text.end(), key.begin(), key.end());
        text.push_back(0);
        text.insert(text.end(), value.begin(), value.end());
        text.push_back(0);
    }
    Event('T', static_cast<uint32_t>(result), static_cast<uint32_t>(tags.size()), text.data(), text.size());
}

void TranscriptWriter::Problem(const std::string &what) {
    Event('P', 0, 0, reinterpret_cast<const uint8_t *>(what.data()), what.size());
}

// Returns an empty string when no difference is found. If theirs is not complete, its end is no
// difference and only the events before it are compared; ours ending first always counts as one.
std::string FirstDifference(const uint8_t *ours, size_t ours_size, const char *our_name, const uint8_t *theirs,
                            size_t theirs_size, const char *their_name, bool theirs_complete) {
    Reader a(ours, ours_size), b(theirs, theirs_size);
    const std::string us = our_name, them = their_name;
    // Where the PCM came from, for the message: the open or the last seek.
    std::string since = "the open";
    // call counts over the whole playback, while output restarts at each seek.
    uint64_t call = 0, output = 0;
    for (;;) {
        Event x, y;
        const bool have_x = a.Next(&x), have_y = b.Next(&y);
        if (!have_y) {
            if (!have_x || !theirs_complete) return "";
            return us + " went on with " + Describe(x) + " where " + them + " ended";
        }
        if (!have_x) return them + " went on with " + Describe(y) + " where " + us + " ended";
        // Buffer sizes have to agree before the byte counts and PCM mean anything side by side. A
        // stored call against a hashed one is also caught here.
        if (x.kind != y.kind || ((x.kind == 'D' || x.kind == 'H') && x.a != y.a)) {
            return us + " had " + Describe(x) + " where " + them + " had " + Describe(y);
        }
        switch (x.kind) {
        case 'O':
            if (x.a != y.a) return "the open: " + us + " had " + Describe(x) + ", " + them + " " + Describe(y);
            // A refused open has no payload, so the loop is skipped when both refused.
            for (size_t i = 0; i + 4 <= x.size && i + 4 <= y.size; i += 4) {
                if (Le32(x.payload + i) != Le32(y.payload + i)) {
                    return "the open: " + std::string(kFormatFields[i / 4]) + " " + std::to_string(Le32(x.payload + i)) +
                           " (" + us + ") and " + std::to_string(Le32(y.payload + i)) + " (" + them + ")";
                }
            }
            break;
        case 'D':
        case 'H': {
            const std::string which = "decode call " + std::to_string(call + 1) + " (into " + std::to_string(x.a) +
                                      " bytes, " + std::to_string(output) + " bytes after " + since + ")";
            if (x.b != y.b) {
                return which + ": " + us + " wrote " + std::to_string(x.b) + " bytes, " + them + " " +
                       std::to_string(y.b);
            }
            // The shorter size bounds the comparison, so neither payload is read past its end.
            const size_t n = std::min(x.size, y.size);
            const auto at = std::mismatch(x.payload, x.payload + n, y.payload).first - x.payload;
            // An offset within a hash says nothing about where the PCM differs, so none is
            // reported.
            if (x.kind == 'H' && (at != static_cast<ptrdiff_t>(n) || x.size != y.size)) {
                return which + ": the PCM differs (past the PCM a transcript keeps, so only its hash is known)";
            }
            if (at != static_cast<ptrdiff_t>(n)) {
                char bytes[64];
                std::snprintf(bytes, sizeof bytes, "0x%02x (%s) and 0x%02x (%s)", x.payload[at], our_name,
                              y.payload[at], their_name);
                // The second position counts from the open or last seek: after two equal calls of
                // 4096 bytes, a difference at byte 10 of the third is byte 8202.
                return which + ": the PCM differs from its byte " + std::to_string(at) + " on, byte " +
                       std::to_string(output + static_cast<uint64_t>(at)) + " after " + since + ": " + bytes;
            }
            ++call;
            // Adds x.b, not x.size, which for a hashed call is only the hash's 8 bytes.
            output += x.b;
            break;
        }
        case 'S':
            // PlayAsHost derives the positions asked from the seed and length_ms, and the lengths
            // were compared at the open, so only the position reached is checked.
            if (x.b != y.b) {
                return "the seek to " + std::to_string(x.a) + " ms: " + us + " reached " + std::to_string(x.b) +
                       " ms, " + them + " " + std::to_string(y.b) + " ms";
            }
            since = "the seek to " + std::to_string(x.a) + " ms";
            output = 0;
            break;
        case 'T':
        case 'P':
            // The sizes are compared before the bytes, because std::equal reads as many from y as
            // x has.
            if (x.a != y.a || x.b != y.b || x.size != y.size || !std::equal(x.payload, x.payload + x.size, y.payload)) {
                return us + " had " + Describe(x) + " where " + them + " had " + Describe(y);
            }
            break;
        // Both kinds are equal by now, so an unknown one is reported even though the two sides
        // agree on it.
        default: return "a transcript holds " + Describe(x);
        }
    }
}
