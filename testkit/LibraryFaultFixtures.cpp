// Files that bring out faults of opusfile 0.12, each made from encoded
// links whose pages are then edited as a damaged or crafted file has them.
// Every page keeps a correct checksum, so libogg accepts each one and the
// fault is reached.

#include "OpusFixture.h"

#include <opus/opus_defines.h>

#include <limits>

namespace {

constexpr int64_t kMaxGranule = std::numeric_limits<int64_t>::max();

OpusParams Link(int64_t frames, uint32_t serial) {
    OpusParams s;
    s.frames = frames;
    s.serial = serial;
    return s;
}

Bytes Concat(Bytes a, const Bytes &b) {
    if (a.empty() || b.empty()) return {};
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The pages after a link's two header pages.
bool HasAudioPages(const std::vector<OggPage> &pages) { return pages.size() > 2; }

// A second link whose audio pages all carry the same granule position,
// within a second of the 64-bit maximum, after a first link of ordinary
// pages. Enumerating the links, opusfile predicts where the second starts
// from two of its pages; their equal positions made it divide by zero.
Bytes MakeGranuleNearMaximum() {
    const Bytes first = EncodeOpus(Link(2 * 48000, 0x401));
    OpusParams second = Link(12 * 48000, 0x402);
    second.bitrate = 256000;  // a few hundred kilobytes, so that the search bisects
    Bytes tail = EncodeOpus(second);
    const std::vector<OggPage> pages = ParseOggPages(tail);
    if (!HasAudioPages(pages)) return {};
    for (size_t i = 2; i < pages.size(); ++i) SetOggGranule(tail, pages[i], kMaxGranule - 1000);
    return Concat(first, tail);
}

// A chained file cut off right after the header pages of its second link,
// which has a pre-skip and so no way to end without audio: opening fails
// after the second link's tags were parsed, and those were lost.
Bytes MakeChainCutAfterHeaders() {
    const Bytes first = EncodeOpus(Link(48000, 0x403));
    Bytes second = EncodeOpus(Link(48000, 0x404));
    const std::vector<OggPage> pages = ParseOggPages(second);
    if (!HasAudioPages(pages)) return {};
    second.resize(pages[2].offset);
    return Concat(first, second);
}

// A link whose first page holds a single 120 ms packet, trimmed at its end
// to 5000 samples, followed by a page with a later granule position, as a
// faulty muxer leaves a stream it appended to. Seeking into the first page
// computes where that page starts by taking the packet's duration from its
// granule position, less than the duration here; opusfile went on with an
// uninitialised value when that failed.
Bytes MakeOnePacket() {
    OpusParams s = Link(5000, 0x405);
    s.frame_duration = OPUS_FRAMESIZE_120_MS;
    Bytes file = EncodeOpus(s);
    const std::vector<OggPage> pages = ParseOggPages(file);
    if (pages.size() != 3 || OggPagePackets(file, pages[2]).size() != 1) return {};
    const OggPage trimmed = pages[2];
    file.insert(file.end(), file.begin() + static_cast<std::ptrdiff_t>(trimmed.offset), file.end());
    OggPage appended = trimmed;
    appended.offset = trimmed.offset + trimmed.size;
    file[appended.offset + 5] = 0;  // neither continued nor first nor last
    SetOggSequence(file, appended, trimmed.sequence + 1);
    SetOggGranule(file, appended, pages[2].granule + 10000);
    return file;
}

// Two links whose durations add up to one sample less than the 64-bit
// maximum: the first link's last page jumps to the granule position that
// makes it so. The total is in range; opusfile's sum on the way to it was
// not.
Bytes MakeTotalNearMaximum() {
    const OpusParams second_params = Link(48000, 0x407);
    Bytes first = EncodeOpus(Link(48000, 0x406));
    const Bytes second = EncodeOpus(second_params);
    const std::vector<OggPage> pages = ParseOggPages(first);
    if (!HasAudioPages(pages)) return {};
    // Both links start at granule position 0 with a pre-skip of 312 (the
    // encoder's own), so a link lasts its last granule position less 312.
    constexpr int64_t kPreSkip = 312;
    const int64_t second_duration = second_params.frames;
    SetOggGranule(first, pages.back(), kPreSkip + (kMaxGranule - 1 - second_duration));
    return Concat(first, second);
}

// The second link's first page and first audio page copied into the first
// link, as a faulty splice leaves them. Opening does not meet the copy (the
// search for where the second link starts bisects past it), but playing
// through it switches to the second link while the read position is still
// inside the first; a seek from there used that position as if it lay
// inside the second link.
Bytes MakeStraySerial() {
    OpusParams long_link = Link(20 * 48000, 0x408);
    long_link.bitrate = 256000;
    const Bytes first = EncodeOpus(long_link);
    const Bytes second = EncodeOpus(Link(4 * 48000, 0x409));
    const std::vector<OggPage> first_pages = ParseOggPages(first);
    const std::vector<OggPage> second_pages = ParseOggPages(second);
    if (first_pages.size() < 8 || !HasAudioPages(second_pages)) return {};
    const size_t at = first_pages[first_pages.size() / 3].offset;
    Bytes file(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(at));
    for (const OggPage *page : {&second_pages[0], &second_pages[second_pages.size() / 2]}) {
        const auto begin = second.begin() + static_cast<std::ptrdiff_t>(page->offset);
        file.insert(file.end(), begin, begin + static_cast<std::ptrdiff_t>(page->size));
    }
    file.insert(file.end(), first.begin() + static_cast<std::ptrdiff_t>(at), first.end());
    return Concat(file, second);
}

// Two links with four megabytes of bytes that hold no page between them, as
// a damaged disk or an interrupted copy leaves a file. Opening has to look
// through them once to find where the second link starts.
constexpr size_t kJunkBytes = 4 << 20;
Bytes MakeJunkBetweenLinks() {
    const Bytes first = EncodeOpus(Link(2 * 48000, 0x40A));
    const Bytes second = EncodeOpus(Link(2 * 48000, 0x40B));
    Bytes junk(kJunkBytes);
    uint32_t state = 0x5EED;
    for (uint8_t &b : junk) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
        if (b == 'O') b = 'o';  // never the start of a capture pattern
    }
    return Concat(Concat(first, junk), second);
}

// Two links, the second with an odd granule span: 184633 samples after a
// pre-skip of 312. A seek to 2500 ms lands, once opusfile has stepped back
// its 80 ms, exactly half that span, rounded down, into the second link;
// rescaling that to a byte offset took the halfway point for the rounded
// one and shifted a negative value from there.
Bytes MakeOddSpan() {
    const Bytes first = EncodeOpus(Link(24000, 0x40C));
    OpusParams second = Link(184633, 0x40D);
    second.bitrate = 256000;  // more than one 64 KiB chunk, so that the seek bisects
    return Concat(first, EncodeOpus(second));
}

}  // namespace

const std::vector<FixtureFile> &LibraryFaultFixtures() {
    static const std::vector<FixtureFile> kFixtures = {
        {"fault_granule_max.opus", MakeGranuleNearMaximum},
        {"fault_chain_cut.opus", MakeChainCutAfterHeaders},
        {"fault_one_packet.opus", MakeOnePacket},
        {"fault_total_max.opus", MakeTotalNearMaximum},
        {"fault_stray_serial.opus", MakeStraySerial},
        {"fault_junk.opus", MakeJunkBetweenLinks},
        {"fault_odd_span.opus", MakeOddSpan},
    };
    return kFixtures;
}
