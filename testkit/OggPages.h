#ifndef KMP_TESTKIT_OGG_PAGES_H
#define KMP_TESTKIT_OGG_PAGES_H

// The one Ogg page codec of the tests, the fuzzers and the benches. A damaged
// file is made by editing pages and writing them back with their checksums
// right, since libogg drops a page whose checksum fails before opusfile
// sees it. Two views of a file:
//   - in place (OggPage): where each page lies in the bytes, for edits that
//     change a field or a packet and keep everything else where it was;
//   - taken apart (OggInput): every page as fields, lacing and body, with
//     whatever lay between pages kept as it was, for edits that move, add
//     or rebuild whole pages (the fuzzers' mutator, the deep seeds).
// Nothing here needs an encoder or a library, so a cross build's tests link
// it too.

#include <cstddef>
#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kOggContinued = 0x01;
constexpr uint8_t kOggFirst = 0x02;
constexpr uint8_t kOggLast = 0x04;
// The fixed part of a page header, up to and including its segment count.
constexpr size_t kOggHeaderBytes = 27;
// Where the checksum lies in the header.
constexpr size_t kOggCrcAt = 22;

// Ogg's checksum of the bytes as they are: polynomial 0x04C11DB7, not
// reflected, initial value 0. A page's is taken with its own field zero.
uint32_t OggCrc(const uint8_t *data, size_t size);

uint32_t GetLe32(const uint8_t *p);
// Writes the low `bytes` bytes of value, little endian.
void PutLe(uint8_t *p, uint64_t value, int bytes);

// The size of the page that starts at p if one does there and its checksum
// holds, else 0.
size_t OggPageSizeAt(const uint8_t *p, size_t available);

// ---------------------------------------------------------------------------
// A file's pages in place.

struct OggPage {
    size_t offset = 0;
    size_t size = 0;
    uint32_t serial = 0;
    uint32_t sequence = 0;
    int64_t granule = 0;
    uint8_t flags = 0;  // kOggContinued, kOggFirst, kOggLast
};

// The pages of a well-formed file, in file order; stops at the first byte
// that does not start a page with a valid checksum.
std::vector<OggPage> ParseOggPages(const Bytes &file);
// Recomputes the checksum of the page.
void FixOggCrc(Bytes &file, const OggPage &page);
// Rewrites one header field of the page, checksum included.
void SetOggGranule(Bytes &file, const OggPage &page, int64_t granule);
void SetOggSerial(Bytes &file, const OggPage &page, uint32_t serial);
void SetOggSequence(Bytes &file, const OggPage &page, uint32_t sequence);

// Where the packets of a page lie in the file, as its lacing values say. The
// first may be the end of a packet begun on an earlier page (continued) and
// the last one that goes on in the next page (not ended).
struct OggPacketSpan {
    size_t offset = 0;
    size_t size = 0;
    bool continued = false;
    bool ended = true;
};
std::vector<OggPacketSpan> OggPagePackets(const Bytes &file, const OggPage &page);

// The body of a page that holds exactly one packet.
Bytes OggPagePacket(const Bytes &file, const OggPage &page);
// The file with that page rebuilt around another packet: lacing and
// checksum follow the new length, and everything after the page moves.
Bytes WithOggPagePacket(const Bytes &file, const OggPage &page, const Bytes &packet);

// ---------------------------------------------------------------------------
// A file taken apart.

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

// An input as a fuzz target reads it: its parameter bytes, then an Ogg
// file (param_bytes 0 for a plain file).
struct OggInput {
    Bytes params;
    std::vector<OggPageData> pages;
    Bytes tail;  // after the last page, not a page
};

// Splits data into the parameter bytes and the pages that have a valid
// checksum; everything else is kept, byte for byte, as junk before the next
// page or as the tail, so that writing the input out gives back exactly data.
OggInput ParseOggInput(const uint8_t *data, size_t size, size_t param_bytes);
inline OggInput ParseOggInput(const Bytes &file) { return ParseOggInput(file.data(), file.size(), 0); }
// Writes the input out, each page with its checksum recomputed.
Bytes SerializeOggInput(const OggInput &input);
// The bytes that SerializeOggInput writes for one page, or for the input.
size_t OggSerializedSize(const OggPageData &page);
size_t OggSerializedSize(const OggInput &input);
// Appends one page, its junk first. A body that disagrees with the lacing
// is cut or padded with zeros, so that whatever was asked for is one valid
// page; lacing beyond 255 values is left out.
void AppendOggPage(Bytes &out, const OggPageData &page);

#endif
