#ifndef KMP_PAGE_PROBE_H
#define KMP_PAGE_PROBE_H

#include "OpusStream.h"

#include <cstddef>
#include <cstdint>

// What an Ogg page's header says, read from the file itself.
struct PageHeader {
    int64_t offset = 0;  // where the page starts
    int64_t end = 0;     // where it ends
    int64_t granule = -1;
    uint32_t serial = 0;
    uint32_t sequence = 0;
    uint8_t flags = 0;
    uint8_t segments = 0;
    uint8_t lacing[255] = {};
    // What the packets that begin and end on the page last, in samples: a
    // page read with its checksum checked only.
    int64_t own_duration = 0;

    int64_t body() const noexcept { return offset + 27 + segments; }
};

// Looks at the pages around the library's read position through a handle of
// its own, for what opusfile's interface does not show: the page a packet
// came from, the pages before it and after it. Every page it takes but the
// one libogg has just taken has a valid checksum, as libogg requires. Each search is bounded (the longest page
// back, a few pages and 64 KiB of what is not a page ahead), and nothing is
// allocated: the reads go through a window of the object's own.
class PageProbe {
public:
    explicit PageProbe(const RawFile &file) noexcept : file_(file) {}
    PageProbe(const PageProbe &) = delete;
    PageProbe &operator=(const PageProbe &) = delete;

    // The page that ends exactly at end, searched back from there: the page
    // of the packet opusfile read last ends where op_raw_tell() points. Its
    // checksum is checked only if check is set: libogg has taken the page
    // that opusfile read last.
    bool PageEndingAt(int64_t end, bool check, PageHeader *page) noexcept;
    // The next page of serial at or after from, past what is not a page and
    // past other streams' pages; false at the first page of another link,
    // at the end of the file, or beyond the bounds.
    bool NextPageOf(uint32_t serial, int64_t from, PageHeader *page) noexcept;
    // How many samples page's granule position runs ahead of what the next
    // page of its stream says (its own position less what the packets that
    // end on it last): positive when the next page is back behind it, 0 or
    // less when it agrees or lies further ahead. Returns false where the
    // pages tell nothing (no next page in the link, positions missing, a
    // packet whose start is out of reach).
    bool RunAhead(const PageHeader &page, int64_t *ahead) noexcept;

    // What the probe has read from the file so far: each search is bounded,
    // and playing on reads each page about once.
    uint64_t bytes_read() const noexcept { return bytes_read_; }

private:
    // The page at offset if one starts there (and, with end >= 0, ends at
    // end), its checksum right if check is set.
    bool ReadPage(int64_t offset, int64_t end, bool check, PageHeader *page) noexcept;
    // The first capture pattern at or after from and at or before last.
    bool NextCapture(int64_t from, int64_t last, int64_t *at) noexcept;
    // Adds a page to the chain, forgetting its oldest.
    void Remember(const PageHeader &page) noexcept;
    // size bytes at offset into the window, or from there into out; false
    // past the end.
    bool Fill(int64_t offset, size_t size) noexcept;
    bool Read(int64_t offset, uint8_t *out, size_t size) noexcept;

    const RawFile &file_;
    static constexpr size_t kWindow = 4096;
    uint8_t window_[kWindow];
    int64_t window_offset_ = -1;
    size_t window_size_ = 0;
    uint64_t bytes_read_ = 0;
    // Where the pages of the last searches lay, in file order, the last
    // found last.
    struct Span {
        int64_t offset, end;
    };
    static constexpr int kChain = 8;
    Span chain_[kChain] = {};
    int chain_size_ = 0;
};

// The samples per channel at 48 kHz of an Opus packet, from its first two
// bytes and its length, as opusfile counts them; 0 for a packet opusfile
// skips (empty, no frames, or more than 120 ms).
int OpusPacketSamples(uint8_t toc, uint8_t count_byte, size_t length) noexcept;

#endif
