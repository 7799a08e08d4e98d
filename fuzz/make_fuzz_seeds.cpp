// Writes seeds for the fuzzers that reach deeper into opusfile than the test
// fixtures do. opusfile enumerates links and seeks by bisection only in a
// file more than twice its 64 KiB read chunk long, and predicts a link's
// start only from pages of serial numbers other than the current link's, so
// each file here is about 180 KB: several links, high bitrates for many bytes
// in little audio, many pages, a multiplexed stream, stray serial numbers and
// a stretch of junk. Ordinary files all: the mutator makes them hostile.

#include "OggMutator.h"
#include "OpusFixture.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>

namespace {


OpusParams Link(double seconds, int bitrate, uint32_t serial, int channels = 2) {
    OpusParams p;
    p.channels = channels;
    p.frames = static_cast<int64_t>(seconds * 48000);
    p.bitrate = bitrate;
    p.serial = serial;
    p.seed = serial;
    p.comments = {"TITLE=Link " + std::to_string(serial), "ARTIST=kmp-opus fuzz seeds"};
    return p;
}

OggInput Encode(const OpusParams &p) {
    const Bytes file = EncodeOpus(p);
    return ParseOggInput(file.data(), file.size(), 0);
}

void Chain(OggInput &to, const OggInput &link) { to.pages.insert(to.pages.end(), link.pages.begin(), link.pages.end()); }

// A short first link then a long second one: bisection lands in the second,
// whose pages opusfile then uses to predict where it starts.
OggInput TwoLinks() {
    OggInput file = Encode(Link(0.5, 64000, 0xD001));
    Chain(file, Encode(Link(3.0, 480000, 0xD002)));
    return file;
}

// Six links of alternating channel counts.
OggInput ManyLinks() {
    OggInput file;
    for (uint32_t i = 0; i < 6; ++i) Chain(file, Encode(Link(0.5, 480000, 0xD101 + i, i % 2 == 0 ? 2 : 1)));
    return file;
}

// Samples in an Opus packet, from its table-of-contents byte.
int64_t PacketSamples(const Bytes &packet) {
    if (packet.empty()) return 0;
    static constexpr int64_t kSilkFrames[] = {480, 960, 1920, 2880};
    const int config = packet[0] >> 3;
    const int64_t frame = config < 12 ? kSilkFrames[config & 3] : config < 16 ? ((config & 1) != 0 ? 960 : 480) : int64_t{120} << (config & 3);
    const int code = packet[0] & 3;
    const int64_t frames = code == 0 ? 1 : code < 3 ? 2 : (packet.size() > 1 ? packet[1] & 0x3F : 0);
    return frame * frames;
}

// The stream again with every packet on a page of its own, each page at the
// granule position of its packet's last sample (the headers at 0, as before).
OggInput OnePacketPerPage(const OggInput &in) {
    std::vector<Bytes> packets;
    std::vector<size_t> ends_on;  // the page each packet ends on
    Bytes partial;
    for (size_t i = 0; i < in.pages.size(); ++i) {
        const OggPageData &page = in.pages[i];
        size_t at = 0;
        for (const uint8_t value : page.lacing) {
            partial.insert(partial.end(), page.body.begin() + static_cast<std::ptrdiff_t>(at),
                           page.body.begin() + static_cast<std::ptrdiff_t>(at + value));
            at += value;
            if (value == 255) continue;
            packets.push_back(std::move(partial));
            partial.clear();
            ends_on.push_back(i);
        }
    }
    // Backwards from each page's position over the packets that end on it.
    std::vector<int64_t> granules(packets.size());
    for (size_t k = packets.size(); k-- > 0;) {
        granules[k] = k + 1 == packets.size() || ends_on[k + 1] != ends_on[k]
                          ? in.pages[ends_on[k]].granule
                          : granules[k + 1] - PacketSamples(packets[k + 1]);
    }
    OggInput out;
    for (size_t k = 0; k < packets.size(); ++k) {
        OggPageData page;
        page.serial = in.pages.front().serial;
        page.sequence = static_cast<uint32_t>(k);
        page.flags = k == 0 ? kOggFirst : k + 1 == packets.size() ? kOggLast : 0;
        page.granule = k < 2 ? 0 : granules[k];
        page.lacing.assign(packets[k].size() / 255, 255);
        page.lacing.push_back(static_cast<uint8_t>(packets[k].size() % 255));
        page.body = std::move(packets[k]);
        out.pages.push_back(std::move(page));
    }
    return out;
}

// One link in many small pages, each packet a page of its own.
OggInput ManyPages() { return OnePacketPerPage(Encode(Link(3.0, 480000, 0xD201))); }

// The second link multiplexed with a stream that is not Opus, whose large
// pages fill the file: opusfile skips them when playing but meets them while
// bisecting.
OggInput Multiplexed() {
    OggInput file = Encode(Link(0.5, 64000, 0xD301));
    const OggInput second = Encode(Link(1.0, 64000, 0xD302));
    constexpr uint32_t kOther = 0xD3FF;
    uint32_t sequence = 0;
    uint32_t noise = 12345;
    const auto other_page = [&](size_t bytes, uint8_t flags) {
        OggPageData page;
        page.flags = flags;
        page.serial = kOther;
        page.sequence = sequence++;
        page.granule = static_cast<int64_t>(sequence) * 48000;
        page.lacing.assign(bytes / 255, 255);
        page.lacing.push_back(static_cast<uint8_t>(bytes % 255));
        for (size_t i = 0; i < bytes; ++i) {
            noise = noise * 1664525u + 1013904223u;
            page.body.push_back(static_cast<uint8_t>(noise >> 24));
        }
        return page;
    };
    for (size_t i = 0; i < second.pages.size(); ++i) {
        file.pages.push_back(second.pages[i]);
        // Every first page before any other: the other stream's after the Opus one.
        if (i == 0) file.pages.push_back(other_page(40, kOggFirst));
        if (i >= 1) {
            for (int k = 0; k < 2; ++k) file.pages.push_back(other_page(12000, 0));
        }
    }
    file.pages.push_back(other_page(100, kOggLast));
    return file;
}

// Three links, with a copy of an audio page of the third inside the second:
// a serial number met before its link, as a damaged or spliced file has it.
OggInput StraySerial() {
    OggInput file = Encode(Link(0.5, 64000, 0xD401));
    OggInput second = Encode(Link(1.5, 480000, 0xD402));
    const OggInput third = Encode(Link(1.5, 480000, 0xD403));
    if (second.pages.size() < 4 || third.pages.size() < 4) return {};
    second.pages.insert(second.pages.begin() + static_cast<std::ptrdiff_t>(second.pages.size() / 2), third.pages[3]);
    Chain(file, second);
    Chain(file, third);
    return file;
}

// 70 KB of junk between two links, which every step of the link
// enumeration may scan again.
OggInput JunkBetween() {
    OggInput file = Encode(Link(0.5, 64000, 0xD501));
    OggInput second = Encode(Link(1.2, 480000, 0xD502));
    if (second.pages.empty()) return {};
    uint32_t noise = 777;
    for (int i = 0; i < 70000; ++i) {
        noise = noise * 1664525u + 1013904223u;
        second.pages.front().junk.push_back(static_cast<uint8_t>(noise >> 24));
    }
    Chain(file, second);
    return file;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::pair<const char *, std::function<OggInput()>> seeds[] = {
        {"deep_two_links.opus", TwoLinks},   {"deep_many_links.opus", ManyLinks},
        {"deep_many_pages.opus", ManyPages}, {"deep_multiplexed.opus", Multiplexed},
        {"deep_stray_serial.opus", StraySerial}, {"deep_junk_between.opus", JunkBetween},
    };
    for (const auto &[name, make] : seeds) {
        const OggInput file = make();
        if (file.pages.empty() || !WriteFileBytes((dir / name).string(), SerializeOggInput(file))) {
            std::fprintf(stderr, "make_fuzz_seeds: cannot make %s\n", name);
            return 1;
        }
    }
    return 0;
}
