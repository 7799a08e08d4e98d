#include "OpusFixture.h"
#include "TimelineFixtures.h"

#include <opus/opus_defines.h>

#include <random>

namespace {

Bytes Concat(Bytes a, const Bytes &b) {
    if (a.empty() || b.empty()) return {};
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

OpusParams Stereo(int64_t frames, uint32_t serial) {
    OpusParams s;
    s.frames = frames;
    s.serial = serial;
    return s;
}

OpusParams WithComments(std::vector<std::string> comments, uint32_t serial) {
    OpusParams s = Stereo(24000, serial);
    s.comments = std::move(comments);
    return s;
}

Bytes MakeStereo() {
    OpusParams s = Stereo(3 * 48000, 0x101);
    s.comments = {"TITLE=Stereo fixture", "ARTIST=kmp-opus tests"};
    return EncodeOpus(s);
}

Bytes MakeMono() {
    OpusParams s = Stereo(2 * 48000, 0x102);
    s.channels = 1;
    return EncodeOpus(s);
}

Bytes MakeSurround() {
    OpusParams s = Stereo(2 * 48000, 0x103);
    s.channels = 6;
    s.bitrate = 256000;
    return EncodeOpus(s);
}

Bytes Make44100() {
    OpusParams s = Stereo(2 * 44100, 0x104);
    s.input_rate = 44100;
    return EncodeOpus(s);
}

Bytes Make47999() { return EncodeOpus(Stereo(47999, 0x105)); }
Bytes Make48000() { return EncodeOpus(Stereo(48000, 0x106)); }

// Two links that differ in channel count and in tags.
Bytes MakeChained() {
    OpusParams first = Stereo(48000, 0x107);
    first.comments = {"TITLE=First link", "ARTIST=Link one"};
    OpusParams second = Stereo(72000, 0x108);
    second.channels = 1;
    second.seed = 5;
    second.comments = {"TITLE=Second link", "ALBUM=Only in link two"};
    return Concat(EncodeOpus(first), EncodeOpus(second));
}

// Stereo in pages of 100 ms, for edits of whole pages, with its pages;
// none if it has fewer than eight.
struct PagedFile {
    Bytes bytes;
    std::vector<OggPage> pages;
};

PagedFile InPagesOf100Ms(int64_t frames, uint32_t serial) {
    OpusParams s = Stereo(frames, serial);
    s.muxing_delay = 4800;
    PagedFile file{EncodeOpus(s), {}};
    file.pages = ParseOggPages(file.bytes);
    if (file.pages.size() < 8) file.pages.clear();
    return file;
}

// A page lost, as a damaged download or disk leaves it: the pages after it
// keep their sequence numbers, so that the gap shows.
void LosePage(Bytes &file, const OggPage &page) {
    file.erase(file.begin() + static_cast<std::ptrdiff_t>(page.offset),
               file.begin() + static_cast<std::ptrdiff_t>(page.offset + page.size));
}

// One audio page in the middle lost.
Bytes MakeHoled() {
    PagedFile file = InPagesOf100Ms(4 * 48000, 0x109);
    if (file.pages.empty()) return {};
    LosePage(file.bytes, file.pages[file.pages.size() / 2]);
    return file.bytes;
}

// Where one packet lies in the file: a run of bytes on each page it spans,
// and the index of that page.
struct PacketPlace {
    std::vector<OggPacketSpan> runs;
    std::vector<size_t> pages;
    size_t size() const {
        size_t n = 0;
        for (const OggPacketSpan &r : runs) n += r.size;
        return n;
    }
};

// Every audio packet of a one-link file (the pages after its two headers),
// in order, a packet that goes on into the next page included.
std::vector<PacketPlace> AudioPackets(const Bytes &file, const std::vector<OggPage> &pages) {
    std::vector<PacketPlace> packets;
    for (size_t p = 2; p < pages.size(); ++p) {
        for (const OggPacketSpan &span : OggPagePackets(file, pages[p])) {
            if (!span.continued || packets.empty()) packets.emplace_back();
            packets.back().runs.push_back(span);
            packets.back().pages.push_back(p);
        }
    }
    return packets;
}

// Packets that the decoder rejects on pages that are otherwise sound, with
// right checksums, as a faulty encoder writes them. Each keeps its table of
// contents' frame size and says it holds one frame, but with more padding
// than the packet has bytes, so only decoding finds the fault. Returns false
// for a packet too short to hold that.
bool BreakPacket(Bytes &file, const PacketPlace &packet) {
    if (packet.size() < 5) return false;
    const uint8_t first = file[packet.runs.front().offset];
    const uint8_t head[5] = {
        static_cast<uint8_t>(first | 3),  // code 3: a frame count follows
        0x41,                             // padded, one frame
        0xFF, 0xFF, 0xFE,                 // padding of 254 + 254 + 254 bytes
    };
    size_t at = 0;
    for (const OggPacketSpan &run : packet.runs) {
        for (size_t i = 0; i < run.size && at < sizeof head; ++i) file[run.offset + i] = head[at++];
    }
    return true;
}

// Breaks the packets [first, last) of a one-link file, checksums made right.
Bytes WithRejectedPackets(Bytes file, size_t first, size_t last) {
    const std::vector<OggPage> pages = ParseOggPages(file);
    const std::vector<PacketPlace> packets = AudioPackets(file, pages);
    if (first >= last || last > packets.size()) return {};
    std::vector<bool> touched(pages.size());
    for (size_t i = first; i < last; ++i) {
        if (!BreakPacket(file, packets[i])) return {};
        for (const size_t p : packets[i].pages) touched[p] = true;
    }
    for (size_t p = 0; p < pages.size(); ++p) {
        if (touched[p]) FixOggCrc(file, pages[p]);
    }
    return file;
}

// The very first audio packet, and every packet of a page in the middle.
Bytes MakeBadPackets() {
    PagedFile paged = InPagesOf100Ms(4 * 48000, 0x10A);
    Bytes &file = paged.bytes;
    const std::vector<OggPage> &pages = paged.pages;
    if (pages.empty()) return {};
    auto whole = [&](const OggPage &page) {
        std::vector<OggPacketSpan> packets = OggPagePackets(file, page);
        std::erase_if(packets, [](const OggPacketSpan &p) { return p.continued || !p.ended || p.size < 5; });
        return packets;
    };
    const std::vector<OggPacketSpan> first = whole(pages[2]);
    const std::vector<OggPacketSpan> middle = whole(pages[pages.size() / 2]);
    if (first.empty() || middle.empty()) return {};
    BreakPacket(file, PacketPlace{{first.front()}, {2}});
    for (const OggPacketSpan &p : middle) BreakPacket(file, PacketPlace{{p}, {pages.size() / 2}});
    FixOggCrc(file, pages[2]);
    FixOggCrc(file, pages[pages.size() / 2]);
    return file;
}

// A run of rejected packets far longer than a call's bound on damage: 30 s
// with the 1,000 packets of 20 ms from 7 s on broken, 20 s of them, all on
// sound pages. opusfile itself plays on past them to the end.
Bytes MakeRejectedRun() {
    OpusParams s = Stereo(30 * 48000, 0x10B);
    s.bitrate = 32000;
    return WithRejectedPackets(EncodeOpus(s), 350, 1350);
}

// Nothing but damage: every audio packet of 2 s rejected.
Bytes MakeOnlyDamage() {
    OpusParams s = Stereo(2 * 48000, 0x10C);
    Bytes file = EncodeOpus(s);
    const size_t packets = AudioPackets(file, ParseOggPages(file)).size();
    return WithRejectedPackets(std::move(file), 0, packets);
}

// The page before the last one lost: after a gap opusfile cannot trim the
// end, so it drops the last page too, and what both held is lost from the
// very end of the stream.
Bytes MakeDamagedEnd() {
    PagedFile file = InPagesOf100Ms(3 * 48000, 0x10D);
    if (file.pages.empty()) return {};
    LosePage(file.bytes, file.pages[file.pages.size() - 2]);
    return file.bytes;
}

// Stereo loud enough for opusfile's soft clipper in many places: the
// header's output gain raises the music-like signal by 12 dB.
OpusParams Loud(int64_t frames, uint32_t serial) {
    OpusParams s = Stereo(frames, serial);
    s.header_gain_q8 = 12 * 256;
    return s;
}

Bytes MakeLoud() { return EncodeOpus(Loud(3 * 48000, 0x10E)); }

// Three links, the first two loud enough to clip: loud stereo, 5.1 (whose
// downmix clips), mono.
Bytes MakeChainedLoud() {
    OpusParams surround = Stereo(72000, 0x110);
    surround.channels = 6;
    surround.bitrate = 256000;
    surround.seed = 3;
    OpusParams mono = Stereo(48000, 0x111);
    mono.channels = 1;
    return Concat(Concat(EncodeOpus(Loud(72000, 0x10F)), EncodeOpus(surround)), EncodeOpus(mono));
}

// A file of the timeline table, from its base signal with its pages edited
// as the spec says. Empty if the base's pages do not fall where the spec's
// times need them, so that make_fixtures fails rather than write another file.
Bytes MakeTimeline(const TimelineSpec &spec, uint32_t serial) {
    OpusParams s = Stereo(int64_t{spec.seconds} * 48000 - spec.short_by, serial);
    if (spec.base == TimelineBase::kLoud120) {
        s.header_gain_q8 = 12 * 256;
        s.frame_duration = OPUS_FRAMESIZE_120_MS;
    } else if (spec.base == TimelineBase::kSurround51) {
        s.channels = 6;
        s.bitrate = 256000;
    }
    Bytes file = EncodeOpus(s);
    const std::vector<OggPage> pages = ParseOggPages(file);
    if (pages.size() < 8) return {};
    const auto at = [](int64_t ms) { return ms * 48; };

    std::mt19937 rng(serial);
    bool moved_any = spec.moved_by_ms == 0;
    for (size_t p = 2; p < pages.size(); ++p) {
        const int64_t granule = pages[p].granule;
        int64_t moved = granule;
        if (spec.moved_by_ms != 0 && (spec.moved_stays ? granule >= at(spec.moved_at_ms) : granule == at(spec.moved_at_ms))) {
            moved += at(spec.moved_by_ms);
            moved_any = moved_any || granule == at(spec.moved_at_ms);
        }
        // Not the first audio page, whose position may not claim less than
        // its packets hold: opusfile would refuse the file.
        if (spec.jitter > 0 && p > 2) moved += static_cast<int64_t>(rng() % static_cast<uint32_t>(2 * spec.jitter + 1)) - spec.jitter;
        if (moved != granule) SetOggGranule(file, pages[p], moved);
    }
    if (!moved_any) return {};

    // The lost pages last, from the end, so that the offsets of those still
    // to go stay where they were.
    std::vector<size_t> lost;
    for (size_t p = 2; p < pages.size(); ++p) {
        if (pages[p].granule > at(spec.lost_from_ms) && pages[p].granule <= at(spec.lost_to_ms)) lost.push_back(p);
    }
    if (spec.lost_to_ms > spec.lost_from_ms) {
        if (lost.empty() || pages[lost.front() - 1].granule != at(spec.lost_from_ms) ||
            pages[lost.back()].granule != at(spec.lost_to_ms)) {
            return {};
        }
    }
    for (size_t i = lost.size(); i-- > 0;) {
        if (!spec.lost_every_other || i % 2 == 0) LosePage(file, pages[lost[i]]);
    }
    return file;
}

// All six fields, stored in the reverse of the host's order, among others.
Bytes MakeTagsAll() {
    return EncodeOpus(WithComments({"DATE=2026-12-22", "TRACKNUMBER=3", "GENRE=Ambient", "DESCRIPTION=A comment",
                                    "ENCODER=not a host tag", "ALBUM=The Album", "COMMENT=not a host tag either",
                                    "ARTIST=The Artist", "TITLE=The Title"},
                                   0x201));
}

Bytes MakeTagsThree() {
    return EncodeOpus(WithComments({"DATE=1999", "TITLE=Only three", "DESCRIPTION=Said once"}, 0x202));
}

// Names in lower and mixed case, a repeated field, an empty value, and text
// far outside ASCII (including a character beyond the Basic Multilingual Plane).
Bytes MakeTagsMixed() {
    return EncodeOpus(WithComments({"title=lower-case name", "Artist=First artist", "ARTIST=Second artist",
                                    "GeNrE=", "album=Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x8E\xB5",
                                    "dAtE=2001"},
                                   0x203));
}

Bytes MakeTagsEmpty() { return EncodeOpus(WithComments({}, 0x204)); }

Bytes MakeEmpty() { return {}; }

Bytes MakeRandom() {
    std::mt19937 rng(20261222);
    Bytes b(8192);
    for (uint8_t &x : b) x = static_cast<uint8_t>(rng());
    return b;
}

Bytes MakeVorbis() { return EncodeVorbis(2, 44100, 44100, 0x301); }

}  // namespace

const std::vector<FixtureFile> &AllFixtures() {
    static const std::vector<FixtureFile> kFixtures = [] {
        std::vector<FixtureFile> all = {
        {"stereo.opus", MakeStereo},
        {"mono.opus", MakeMono},
        {"surround51.opus", MakeSurround},
        {"rate44100.opus", Make44100},
        {"samples47999.opus", Make47999},
        {"samples48000.opus", Make48000},
        {"chained.opus", MakeChained},
        {"holed.opus", MakeHoled},
        {"bad_packets.opus", MakeBadPackets},
        {"rejected_run.opus", MakeRejectedRun},
        {"only_damage.opus", MakeOnlyDamage},
        {"damaged_end.opus", MakeDamagedEnd},
        {"loud.opus", MakeLoud},
        {"chained_loud.opus", MakeChainedLoud},
        {"tags_all.opus", MakeTagsAll},
        {"tags_three.opus", MakeTagsThree},
        {"tags_mixed.opus", MakeTagsMixed},
        {"tags_empty.opus", MakeTagsEmpty},
        {"empty.opus", MakeEmpty},
        {"random.opus", MakeRandom},
        {"vorbis.ogg", MakeVorbis},
        };
        uint32_t serial = 0x120;
        for (const TimelineSpec &spec : kTimelineSpecs) {
            all.push_back({spec.file, [&spec, serial] { return MakeTimeline(spec, serial); }});
            ++serial;
        }
        const std::vector<FixtureFile> &faults = LibraryFaultFixtures();
        all.insert(all.end(), faults.begin(), faults.end());
        return all;
    }();
    return kFixtures;
}

Bytes MakeSample() {
    OpusParams s = Stereo(5 * 48000, 0x5A4D);
    s.bitrate = 128000;
    s.muxing_delay = 48000;
    s.comments = {"TITLE=Built-in sample", "ARTIST=kmp-opus", "ALBUM=Test tones", "DESCRIPTION=Made by make_sample",
                  "GENRE=Synthetic", "DATE=2026"};
    return EncodeOpus(s);
}
