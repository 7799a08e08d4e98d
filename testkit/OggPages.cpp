/*
 * Finds Ogg pages in raw bytes, edits them in place or builds them anew, and sets their checksums
 * to match. ParseOggPages yields offsets into a file, which the setters and packet functions then
 * use, while ParseOggInput splits arbitrary bytes into owned pieces that SerializeOggInput joins
 * again. Both accept a page only when OggPageSizeAt finds it complete and its checksum right.
 * Offsets hold only while nothing before them changes length, so parse again after inserting or
 * erasing bytes.
 */
#include "OggPages.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace {

constexpr size_t kMaxSegments = 255;

// Eight tables, for eight bytes a step: the fuzzers check and write inputs
// of a few hundred kilobytes once per mutation.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;
// Table 0 gives the checksum of one byte, highest bit first. Table k gives that of the same byte
// followed by k zero bytes, each entry made by pushing one more zero byte through table 0.
constexpr CrcTables MakeCrcTables() {
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
        t[0][i] = r;
    }
    for (size_t k = 1; k < 8; ++k) {
        for (size_t i = 0; i < 256; ++i) t[k][i] = t[k - 1][i] << 8 ^ t[0][t[k - 1][i] >> 24];
    }
    return t;
}
constexpr CrcTables kCrc = MakeCrcTables();

uint32_t CrcUpdate(uint32_t crc, const uint8_t *data, size_t size) {
    for (; size >= 8; data += 8, size -= 8) {
        // The running checksum is folded into the first four bytes. data[0] has seven bytes after
        // it in this step and so uses table 7, and so on down to data[7] with table 0. The loop
        // below takes the last bytes, at most seven.
        const uint32_t a = crc ^ (uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3]);
        crc = kCrc[7][a >> 24] ^ kCrc[6][a >> 16 & 0xFF] ^ kCrc[5][a >> 8 & 0xFF] ^ kCrc[4][a & 0xFF] ^
              kCrc[3][data[4]] ^ kCrc[2][data[5]] ^ kCrc[1][data[6]] ^ kCrc[0][data[7]];
    }
    for (size_t i = 0; i < size; ++i) crc = crc << 8 ^ kCrc[0][(crc >> 24 ^ data[i]) & 0xFF];
    return crc;
}

// A page's checksum, its own field taken as zero.
uint32_t PageCrc(const uint8_t *page, size_t size) {
    static constexpr uint8_t kZeros[4] = {};
    uint32_t crc = CrcUpdate(0, page, kOggCrcAt);
    crc = CrcUpdate(crc, kZeros, 4);
    return CrcUpdate(crc, page + kOggCrcAt + 4, size - kOggCrcAt - 4);
}

int64_t GetLe64(const uint8_t *p) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | p[i];
    return static_cast<int64_t>(value);
}

}  // namespace

uint32_t OggCrc(const uint8_t *data, size_t size) { return CrcUpdate(0, data, size); }

uint32_t GetLe32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void PutLe(uint8_t *p, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Each length is checked before the bytes it covers are read: the fixed header, then the segment
// table, then the body. A page cut short gives 0, as does a wrong checksum.
size_t OggPageSizeAt(const uint8_t *p, size_t available) {
    if (available < kOggHeaderBytes || std::memcmp(p, "OggS", 4) != 0) return 0;
    const size_t segments = p[26];
    if (available < kOggHeaderBytes + segments) return 0;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += p[kOggHeaderBytes + i];
    const size_t total = kOggHeaderBytes + segments + body;
    if (available < total) return 0;
    return PageCrc(p, total) == GetLe32(p + kOggCrcAt) ? total : 0;
}

// ---------------------------------------------------------------------------

std::vector<OggPage> ParseOggPages(const Bytes &file) {
    std::vector<OggPage> pages;
    size_t at = 0;
    // Stops at the first offset without a valid page, so junk hides the pages after it. The bound
    // is tested first because file[at] does not exist at the end.
    while (const size_t size = at < file.size() ? OggPageSizeAt(&file[at], file.size() - at) : 0) {
        const uint8_t *h = &file[at];
        OggPage page;
        page.offset = at;
        page.size = size;
        page.flags = h[5];
        page.granule = GetLe64(h + 6);
        page.serial = GetLe32(h + 14);
        page.sequence = GetLe32(h + 18);
        pages.push_back(page);
        at += size;
    }
    return pages;
}

void FixOggCrc(Bytes &file, const OggPage &page) {
    uint8_t *p = &file[page.offset];
    PutLe(p + kOggCrcAt, PageCrc(p, page.size), 4);
}

void SetOggGranule(Bytes &file, const OggPage &page, int64_t granule) {
    PutLe(&file[page.offset + 6], static_cast<uint64_t>(granule), 8);
    FixOggCrc(file, page);
}

void SetOggSerial(Bytes &file, const OggPage &page, uint32_t serial) {
    PutLe(&file[page.offset + 14], serial, 4);
    FixOggCrc(file, page);
}

void SetOggSequence(Bytes &file, const OggPage &page, uint32_t sequence) {
    PutLe(&file[page.offset + 18], sequence, 4);
    FixOggCrc(file, page);
}

// A lacing value below 255 ends a packet; 255 means it goes on. Values 255, 45, 0, 255 give spans
// of 300, 0 and 255 bytes, the last with ended false. Only the first span can be marked continued.
std::vector<OggPacketSpan> OggPagePackets(const Bytes &file, const OggPage &page) {
    std::vector<OggPacketSpan> packets;
    const size_t segments = file[page.offset + 26];
    size_t at = page.offset + kOggHeaderBytes + segments;
    bool open = false;  // the last span still takes segments
    for (size_t i = 0; i < segments; ++i) {
        const uint8_t lacing = file[page.offset + kOggHeaderBytes + i];
        if (!open) {
            OggPacketSpan span;
            span.offset = at;
            span.continued = packets.empty() && (page.flags & kOggContinued) != 0;
            packets.push_back(span);
            open = true;
        }
        packets.back().size += lacing;
        at += lacing;
        if (lacing < 255) open = false;
    }
    if (open) packets.back().ended = false;
    return packets;
}

Bytes OggPagePacket(const Bytes &file, const OggPage &page) {
    const size_t body = page.offset + kOggHeaderBytes + file[page.offset + 26];
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(body),
                 file.begin() + static_cast<std::ptrdiff_t>(page.offset + page.size));
}

Bytes WithOggPagePacket(const Bytes &file, const OggPage &page, const Bytes &packet) {
    Bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(page.offset));
    const size_t start = out.size();
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(page.offset),
               file.begin() + static_cast<std::ptrdiff_t>(page.offset + kOggHeaderBytes));
    // The last lacing value must be below 255, so 510 bytes need three segments: 255, 255, 0. An
    // empty packet gets one segment of 0. The count fits its byte for packets of up to 65,024
    // bytes.
    const size_t segments = packet.size() / 255 + 1;
    out[start + 26] = static_cast<uint8_t>(segments);
    out.insert(out.end(), segments - 1, 255);
    out.push_back(static_cast<uint8_t>(packet.size() % 255));
    out.insert(out.end(), packet.begin(), packet.end());
    // The new page starts at the old offset, but FixOggCrc needs its new size.
    OggPage rebuilt = page;
    rebuilt.size = out.size() - start;
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(page.offset + page.size), file.end());
    FixOggCrc(out, rebuilt);
    return out;
}

// ---------------------------------------------------------------------------

OggInput ParseOggInput(const uint8_t *data, size_t size, size_t param_bytes) {
    OggInput input;
    const size_t skip = std::min(size, param_bytes);
    input.params.assign(data, data + skip);
    Bytes junk;
    size_t at = skip;
    while (at < size) {
        const size_t n = OggPageSizeAt(data + at, size - at);
        if (n == 0) {
            // The search starts one byte on, so that a failed candidate is not tried again.
            // Without another 'O' the rest of the input becomes junk.
            const void *next = std::memchr(data + at + 1, 'O', size - at - 1);
            const size_t to = next != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(next) - data) : size;
            junk.insert(junk.end(), data + at, data + to);
            at = to;
            continue;
        }
        const uint8_t *h = data + at;
        OggPageData page;
        page.junk = std::move(junk);
        // A moved-from vector has unspecified contents, so it is emptied before the next page.
        junk.clear();
        page.version = h[4];
        page.flags = h[5];
        page.granule = GetLe64(h + 6);
        page.serial = GetLe32(h + 14);
        page.sequence = GetLe32(h + 18);
        page.lacing.assign(h + kOggHeaderBytes, h + kOggHeaderBytes + h[26]);
        page.body.assign(h + kOggHeaderBytes + h[26], h + n);
        input.pages.push_back(std::move(page));
        at += n;
    }
    input.tail = std::move(junk);
    return input;
}

// Equals what AppendOggPage writes when the lacing values sum to the body size, as they do in
// pages from ParseOggInput.
size_t OggSerializedSize(const OggPageData &page) {
    return page.junk.size() + kOggHeaderBytes + std::min(page.lacing.size(), kMaxSegments) + page.body.size();
}

size_t OggSerializedSize(const OggInput &input) {
    size_t total = input.params.size() + input.tail.size();
    for (const OggPageData &page : input.pages) total += OggSerializedSize(page);
    return total;
}

// The lacing values decide the body's length: with 255 and 10, a 300-byte body is cut to 265 bytes
// and a 200-byte one gets 65 zeros.
void AppendOggPage(Bytes &out, const OggPageData &page) {
    out.insert(out.end(), page.junk.begin(), page.junk.end());
    const size_t start = out.size();
    const size_t segments = std::min(page.lacing.size(), kMaxSegments);
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += page.lacing[i];
    out.resize(start + kOggHeaderBytes, 0);
    uint8_t *h = out.data() + start;
    std::memcpy(h, "OggS", 4);
    h[4] = page.version;
    h[5] = page.flags;
    PutLe(h + 6, static_cast<uint64_t>(page.granule), 8);
    PutLe(h + 14, page.serial, 4);
    PutLe(h + 18, page.sequence, 4);
    h[26] = static_cast<uint8_t>(segments);
    out.insert(out.end(), page.lacing.begin(), page.lacing.begin() + static_cast<std::ptrdiff_t>(segments));
    const size_t have = std::min(body, page.body.size());
    out.insert(out.end(), page.body.begin(), page.body.begin() + static_cast<std::ptrdiff_t>(have));
    out.resize(out.size() + (body - have), 0);
    // The checksum field is still zero from the first resize, so OggCrc can run over the whole
    // page. The address is taken afresh because the inserts may have moved the buffer, which would
    // leave h dangling.
    PutLe(out.data() + start + kOggCrcAt, OggCrc(out.data() + start, out.size() - start), 4);
}

// Bytes split by ParseOggInput come back unchanged if no piece was edited.
Bytes SerializeOggInput(const OggInput &input) {
    Bytes out;
    out.reserve(OggSerializedSize(input));
    out.insert(out.end(), input.params.begin(), input.params.end());
    for (const OggPageData &page : input.pages) AppendOggPage(out, page);
    out.insert(out.end(), input.tail.begin(), input.tail.end());
    return out;
}
