#include "PageProbe.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr size_t kHeaderBytes = 27;
constexpr int64_t kLongestPage = 27 + 255 + 255 * 255;
constexpr uint8_t kContinued = 0x01;
constexpr uint8_t kFirstOfStream = 0x02;
// Ahead of the next page of a stream: what is not a page (a damaged stretch,
// junk a muxer left), and pages of the other streams of a link.
constexpr int64_t kMostSkippedBytes = 65536;
constexpr int kMostOtherPages = 32;
// Pages after the one judged until one carries a position: a packet may
// span pages that end none.
constexpr int kMostPagesWithoutPosition = 4;

// Ogg's checksum, sixteen bytes a step (slicing by sixteen): a page of a
// ten-minute file at 256 kbit/s is 32 KiB, and a seek checks one or two.
using CrcTables = std::array<std::array<uint32_t, 256>, 16>;
constexpr CrcTables MakeCrcTables() {
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int b = 0; b < 8; ++b) r = r & 0x80000000u ? r << 1 ^ 0x04C11DB7u : r << 1;
        t[0][i] = r;
    }
    for (size_t k = 1; k < t.size(); ++k) {
        for (uint32_t i = 0; i < 256; ++i) t[k][i] = t[k - 1][i] << 8 ^ t[0][t[k - 1][i] >> 24];
    }
    return t;
}
constexpr CrcTables kCrc = MakeCrcTables();

uint32_t Crc(uint32_t crc, const uint8_t *data, size_t size) {
    size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        const uint8_t *d = data + i;
        const uint32_t a = crc ^ (uint32_t{d[0]} << 24 | uint32_t{d[1]} << 16 | uint32_t{d[2]} << 8 | d[3]);
        crc = kCrc[15][a >> 24] ^ kCrc[14][a >> 16 & 0xFF] ^ kCrc[13][a >> 8 & 0xFF] ^ kCrc[12][a & 0xFF] ^
              kCrc[11][d[4]] ^ kCrc[10][d[5]] ^ kCrc[9][d[6]] ^ kCrc[8][d[7]] ^ kCrc[7][d[8]] ^ kCrc[6][d[9]] ^
              kCrc[5][d[10]] ^ kCrc[4][d[11]] ^ kCrc[3][d[12]] ^ kCrc[2][d[13]] ^ kCrc[1][d[14]] ^ kCrc[0][d[15]];
    }
    for (; i < size; ++i) crc = crc << 8 ^ kCrc[0][(crc >> 24 ^ data[i]) & 0xFF];
    return crc;
}

uint32_t Le32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool IsCapture(const uint8_t *p) { return p[0] == 'O' && p[1] == 'g' && p[2] == 'g' && p[3] == 'S'; }

}  // namespace

int OpusPacketSamples(uint8_t toc, uint8_t count_byte, size_t length) noexcept {
    if (length < 1) return 0;
    int frames = 0;
    switch (toc & 3) {
        case 0: frames = 1; break;
        case 3:
            if (length < 2) return 0;
            frames = count_byte & 0x3F;
            break;
        default: frames = 2; break;
    }
    int frame_size = 0;
    if (toc & 0x80) {
        frame_size = 120 << (toc >> 3 & 3);  // CELT: 2.5 to 20 ms
    } else if ((toc & 0x60) == 0x60) {
        frame_size = toc & 0x08 ? 960 : 480;  // hybrid: 10 or 20 ms
    } else {
        const int size = toc >> 3 & 3;  // SILK: 10, 20, 40 or 60 ms
        frame_size = size == 3 ? 2880 : 480 << size;
    }
    const int samples = frames * frame_size;
    return samples <= 5760 ? samples : 0;
}

bool PageProbe::Fill(int64_t offset, size_t size) noexcept {
    if (offset < 0 || size > kWindow) return false;
    if (window_offset_ >= 0 && offset >= window_offset_ &&
        offset + static_cast<int64_t>(size) <= window_offset_ + static_cast<int64_t>(window_size_)) {
        return true;
    }
    window_offset_ = offset;
    window_size_ = file_.ReadAt(offset, window_, kWindow);
    bytes_read_ += window_size_;
    return window_size_ >= size;
}

bool PageProbe::Read(int64_t offset, uint8_t *out, size_t size) noexcept {
    if (!Fill(offset, size)) return false;
    std::memcpy(out, window_ + (offset - window_offset_), size);
    return true;
}

bool PageProbe::ReadPage(int64_t offset, int64_t end, bool check, PageHeader *page) noexcept {
    uint8_t head[kHeaderBytes + 255];
    if (!Read(offset, head, kHeaderBytes) || !IsCapture(head) || head[4] != 0) return false;
    const uint8_t segments = head[26];
    if (!Read(offset + static_cast<int64_t>(kHeaderBytes), head + kHeaderBytes, segments)) return false;
    int64_t body = 0;
    for (int i = 0; i < segments; ++i) body += head[kHeaderBytes + static_cast<size_t>(i)];
    const int64_t page_end = offset + static_cast<int64_t>(kHeaderBytes) + segments + body;
    if (end >= 0 && page_end != end) return false;

    if (check) {
        const uint32_t stored = Le32(head + 22);
        std::memset(head + 22, 0, 4);
        uint32_t crc = Crc(0, head, kHeaderBytes + segments);
        // The packets that begin and end on the page, found on the way: where
        // each begins, relative to the body, and how long it is.
        const uint8_t *lacing = head + kHeaderBytes;
        int next = 0;  // the lacing value that begins the next packet
        if (head[5] & kContinued) {
            while (next < segments && lacing[next] == 255) ++next;
            ++next;
        }
        int64_t start = 0;
        for (int i = 0; i < next && i < segments; ++i) start += lacing[i];
        int toc = -1;  // the first byte of a packet whose second is in the next stretch
        int64_t lasting = 0;
        // The body straight from the window, a window at a time.
        const int64_t body_at = offset + static_cast<int64_t>(kHeaderBytes) + segments;
        for (int64_t at = body_at; at < page_end;) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(kWindow, page_end - at));
            if (!Fill(at, n)) return false;
            const uint8_t *bytes = window_ + (at - window_offset_);
            crc = Crc(crc, bytes, n);
            const int64_t stretch_end = at - body_at + static_cast<int64_t>(n);
            while (next < segments && start < stretch_end) {
                int length = 0;
                int last = next;
                while (last < segments && lacing[last] == 255) length += lacing[last++];
                if (last == segments) break;  // goes on into the next page
                length += lacing[last];
                uint8_t first = 0, second = 0;
                if (toc >= 0) {
                    first = static_cast<uint8_t>(toc);
                    second = bytes[0];
                } else if (length > 0) {
                    first = bytes[start - (at - body_at)];
                    if (length > 1 && start + 1 >= stretch_end) {
                        toc = first;
                        break;
                    }
                    if (length > 1) second = bytes[start + 1 - (at - body_at)];
                }
                toc = -1;
                lasting += OpusPacketSamples(first, second, static_cast<size_t>(length));
                start += length;
                next = last + 1;
            }
            at += static_cast<int64_t>(n);
        }
        if (crc != stored) return false;
        page->own_duration = lasting;
    }

    page->offset = offset;
    page->end = page_end;
    page->flags = head[5];
    uint64_t granule = 0;
    for (int i = 7; i >= 0; --i) granule = granule << 8 | head[6 + i];
    page->granule = static_cast<int64_t>(granule);
    page->serial = Le32(head + 14);
    page->sequence = Le32(head + 18);
    page->segments = segments;
    std::memcpy(page->lacing, head + kHeaderBytes, segments);
    return true;
}

bool PageProbe::NextCapture(int64_t from, int64_t last, int64_t *at) noexcept {
    for (int64_t pos = from; pos <= last;) {
        const auto want = static_cast<size_t>(std::min<int64_t>(kWindow, last - pos + 4));
        if (!Fill(pos, std::min<size_t>(want, 4))) return false;
        const size_t n = std::min<size_t>(want, window_size_ - static_cast<size_t>(pos - window_offset_));
        const uint8_t *bytes = window_ + (pos - window_offset_);
        const auto *o = static_cast<const uint8_t *>(std::memchr(bytes, 'O', n >= 3 ? n - 3 : 0));
        if (o == nullptr) {
            pos += static_cast<int64_t>(n >= 3 ? n - 3 : 1);
            continue;
        }
        pos += o - bytes;
        if (IsCapture(o)) {
            *at = pos;
            return true;
        }
        ++pos;
    }
    return false;
}

void PageProbe::Remember(const PageHeader &page) noexcept {
    if (chain_size_ == kChain) {
        std::memmove(chain_, chain_ + 1, sizeof chain_ - sizeof chain_[0]);
        --chain_size_;
    }
    chain_[chain_size_++] = {page.offset, page.end};
}

bool PageProbe::PageEndingAt(int64_t end, bool check, PageHeader *page) noexcept {
    // The pages found on the way to the last one asked for: the page before
    // it is usually asked for next.
    for (int i = 0; i < chain_size_; ++i) {
        if (chain_[i].end == end) return ReadPage(chain_[i].offset, end, check, page);
    }
    // The page a chain of headers led to, checked if asked.
    const auto found = [&](const PageHeader &hop) {
        if (!check) {
            *page = hop;
            return true;
        }
        return ReadPage(hop.offset, end, true, page);
    };
    // Playing on, the library asks for a page after the last one found,
    // nearly always the next or one of the next few: hop on from there
    // before searching back, which would read the longest page's span for
    // every page of a file where each page is judged.
    if (chain_size_ > 0 && chain_[chain_size_ - 1].end < end) {
        PageHeader hop;
        int64_t q = chain_[chain_size_ - 1].end;
        for (int hops = 0; hops < kChain && ReadPage(q, -1, false, &hop) && hop.end <= end; ++hops, q = hop.end) {
            Remember(hop);
            if (hop.end == end) return found(hop);
        }
    }
    // Pages follow each other, so from the first capture pattern at most the
    // longest page back the headers lead page by page to the end; a pattern
    // inside a packet, or junk between pages, leads elsewhere, and the
    // search goes on after it.
    const int64_t last = end - static_cast<int64_t>(kHeaderBytes);
    for (int64_t from = std::max<int64_t>(0, end - kLongestPage), at = 0; NextCapture(from, last, &at); from = at + 1) {
        chain_size_ = 0;
        PageHeader hop;
        for (int64_t q = at; q < end && ReadPage(q, -1, false, &hop) && hop.end <= end; q = hop.end) {
            Remember(hop);
            if (hop.end == end) return found(hop);
        }
    }
    chain_size_ = 0;
    return false;
}

bool PageProbe::NextPageOf(uint32_t serial, int64_t from, PageHeader *page) noexcept {
    int other_pages = 0;
    int64_t skipped = 0;
    uint8_t capture[4];
    for (int64_t at = from; skipped <= kMostSkippedBytes;) {
        if (!Read(at, capture, 4)) return false;
        if (!IsCapture(capture) || !ReadPage(at, -1, true, page)) {
            ++at;
            ++skipped;
            continue;
        }
        // The first pages of a stream come only at the start of a link.
        if (page->flags & kFirstOfStream) return false;
        if (page->serial == serial) return true;
        if (++other_pages > kMostOtherPages) return false;
        at = page->end;
    }
    return false;
}

bool PageProbe::RunAhead(const PageHeader &page, int64_t *ahead) noexcept {
    if (page.granule < 0) return false;
    // The packet still open at the end of the page, if any: it ends on a
    // later page, and its first two bytes say how long it lasts.
    struct Open {
        bool active = false;
        uint8_t head[2] = {};
        size_t length = 0;
    } open;
    {
        size_t at = 0;
        size_t start = 0;
        bool first_is_continued = page.flags & kContinued;
        for (int i = 0; i < page.segments; ++i) {
            at += page.lacing[i];
            if (page.lacing[i] < 255) {
                start = at;
                first_is_continued = false;
            }
        }
        if (page.segments > 0 && page.lacing[page.segments - 1] == 255) {
            // Begun on an earlier page: its start is out of reach.
            if (first_is_continued) return false;
            open.active = true;
            open.length = at - start;
            if (!Read(page.body() + static_cast<int64_t>(start), open.head, 2)) return false;
        }
    }

    int64_t from = page.end;
    int64_t lasting = 0;  // what the packets ending on the pages after page last
    for (int pages = 0; pages < kMostPagesWithoutPosition; ++pages) {
        PageHeader next;
        if (!NextPageOf(page.serial, from, &next)) return false;
        // libogg drops a continuation with no beginning before it, and a
        // beginning whose continuation never comes.
        bool skipping = false;
        if (next.flags & kContinued) {
            skipping = !open.active;
        } else {
            open.active = false;
        }
        size_t at = 0;
        for (int i = 0; i < next.segments; ++i) {
            const uint8_t value = next.lacing[i];
            if (skipping) {
                skipping = value == 255;
            } else {
                if (!open.active) {
                    open.active = true;
                    open.length = 0;
                    open.head[0] = open.head[1] = 0;
                    const size_t available = std::min<size_t>(2, value == 255 ? 2 : value);
                    if (available > 0 && !Read(next.body() + static_cast<int64_t>(at), open.head, available)) return false;
                }
                open.length += value;
                if (value < 255) {
                    lasting += OpusPacketSamples(open.head[0], open.head[1], open.length);
                    open.active = false;
                }
            }
            at += value;
        }
        if (next.granule != -1) {
            if (next.granule < 0) return false;
            // page.granule + lasting - next.granule, where all three may be
            // anything up to 2^63.
            int64_t sum = 0;
            if (__builtin_add_overflow(page.granule, lasting, &sum) ||
                __builtin_sub_overflow(sum, next.granule, ahead)) {
                return false;
            }
            return true;
        }
        from = next.end;
    }
    return false;
}
