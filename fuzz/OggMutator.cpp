#include "OggMutator.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

namespace kmp_fuzz {

namespace {

constexpr size_t kMaxSegments = 255;
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
// opusfile's minimum spacing of two granule positions before it predicts
// where a link starts from them, and a second at 48 kHz besides.
constexpr uint64_t kSpacing = 48000;

// splitmix64: small, fast, and the same sequence for the same seed.
class Rng {
public:
    explicit Rng(unsigned seed) : state_(uint64_t{seed} * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n); 0 for n == 0.
    size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(Next() % n); }
    bool OneIn(uint64_t n) { return Next() % n == 0; }
    uint8_t Byte() { return static_cast<uint8_t>(Next()); }

private:
    uint64_t state_;
};

// A packet, or the part of one, as it lies in a page's lacing and body.
struct Piece {
    size_t seg_begin = 0, seg_end = 0;
    size_t byte_begin = 0, bytes = 0;
    bool terminated = false;  // false: it goes on in the next page
};

std::vector<Piece> PiecesOf(const OggPageData &page) {
    std::vector<Piece> pieces;
    size_t seg = 0, offset = 0;
    while (seg < page.lacing.size()) {
        Piece p;
        p.seg_begin = seg;
        p.byte_begin = offset;
        while (seg < page.lacing.size()) {
            const uint8_t value = page.lacing[seg++];
            p.bytes += value;
            if (value < 255) {
                p.terminated = true;
                break;
            }
        }
        p.seg_end = seg;
        offset += p.bytes;
        pieces.push_back(p);
    }
    return pieces;
}

size_t SegmentOffset(const OggPageData &page, size_t segment) {
    size_t offset = 0;
    for (size_t i = 0; i < segment; ++i) offset += page.lacing[i];
    return offset;
}

// Puts data in the place of piece, laced to match; cut to what the page's
// 255 segments leave room for.
void ReplacePiece(OggPageData &page, const Piece &piece, Bytes data, bool terminated) {
    const size_t others = page.lacing.size() - (piece.seg_end - piece.seg_begin);
    const size_t room = kMaxSegments - std::min(others, kMaxSegments);
    if (room == 0) return;
    if (!terminated) data.resize(data.size() / 255 * 255);
    if (data.empty()) terminated = true;
    const size_t max_bytes = terminated ? (room - 1) * 255 + 254 : room * 255;
    if (data.size() > max_bytes) data.resize(max_bytes);
    Bytes lace(data.size() / 255 + (terminated ? 1 : 0), 255);
    if (terminated) lace.back() = static_cast<uint8_t>(data.size() % 255);
    const auto seg = page.lacing.begin() + static_cast<std::ptrdiff_t>(piece.seg_begin);
    page.lacing.erase(seg, seg + static_cast<std::ptrdiff_t>(piece.seg_end - piece.seg_begin));
    page.lacing.insert(page.lacing.begin() + static_cast<std::ptrdiff_t>(piece.seg_begin), lace.begin(), lace.end());
    const auto at = page.body.begin() + static_cast<std::ptrdiff_t>(piece.byte_begin);
    page.body.erase(at, at + static_cast<std::ptrdiff_t>(piece.bytes));
    page.body.insert(page.body.begin() + static_cast<std::ptrdiff_t>(piece.byte_begin), data.begin(), data.end());
}

void FitPage(OggPageData &page) {
    if (page.lacing.size() > kMaxSegments) page.lacing.resize(kMaxSegments);
    page.body.resize(SegmentOffset(page, page.lacing.size()), 0);
}

// Drops pages from the end, then bytes, until the input fits.
void FitInput(OggInput &input, size_t max_size) {
    size_t size = OggSerializedSize(input);
    if (size <= max_size) return;
    size -= input.tail.size();
    input.tail.clear();
    while (size > max_size && !input.pages.empty()) {
        size -= OggSerializedSize(input.pages.back());
        input.pages.pop_back();
    }
    if (input.params.size() > max_size) input.params.resize(max_size);
}

size_t WriteOut(const OggInput &input, uint8_t *out, size_t max_size) {
    const Bytes bytes = SerializeOggInput(input);
    const size_t n = std::min(bytes.size(), max_size);
    if (n != 0) std::memcpy(out, bytes.data(), n);
    return n;
}

class PageMutator {
public:
    PageMutator(const MutatorConfig &config, Rng &rng, OggInput &input)
        : config_(config), rng_(rng), in_(input), pages_(input.pages) {}

    // One mutation of the pages (or the parameters); false when the one
    // picked could not apply, so that the caller picks again.
    bool MutateOnce() {
        struct Entry {
            bool (PageMutator::*op)();
            unsigned weight;
        };
        static constexpr Entry kOps[] = {
            {&PageMutator::SetGranule, 6},     {&PageMutator::GranuleRun, 6},   {&PageMutator::CopyGranule, 3},
            {&PageMutator::ShiftGranules, 3},  {&PageMutator::OtherSerial, 4},  {&PageMutator::NewSerial, 2},
            {&PageMutator::Sequence, 3},       {&PageMutator::Flags, 4},        {&PageMutator::PacketBytes, 8},
            {&PageMutator::CopyPacket, 2},     {&PageMutator::Lacing, 4},       {&PageMutator::DuplicatePage, 3},
            {&PageMutator::DropPages, 3},      {&PageMutator::MovePages, 2},    {&PageMutator::SwapPages, 1},
            {&PageMutator::NewLink, 3},        {&PageMutator::Truncate, 1},     {&PageMutator::SplitPage, 2},
            {&PageMutator::JoinPages, 2},      {&PageMutator::Junk, 1},         {&PageMutator::Params, 2},
        };
        unsigned total = 0;
        for (const Entry &e : kOps) total += e.weight;
        size_t pick = rng_.Below(total);
        for (const Entry &e : kOps) {
            if (pick < e.weight) return (this->*e.op)();
            pick -= e.weight;
        }
        return false;
    }

private:
    size_t AnyPage() { return rng_.Below(pages_.size()); }

    // A page of serial at or after from, or pages_.size() when none.
    size_t NextOfSerial(size_t from, uint32_t serial) const {
        while (from < pages_.size() && pages_[from].serial != serial) ++from;
        return from;
    }

    // Values that reach the limits of opusfile's granule arithmetic: near the
    // 64-bit maximum (within its minimum spacing and just beyond), near the
    // minimum, -1 (no position) and below, and small steps from the page's own.
    int64_t InterestingGranule(int64_t current) {
        const auto cur = static_cast<uint64_t>(current);
        switch (rng_.Below(12)) {
            case 0:
            case 1: return kInt64Max - static_cast<int64_t>(rng_.Below(2 * kSpacing));
            case 2: return kInt64Max - static_cast<int64_t>(rng_.Below(16));
            case 3: return kInt64Min + static_cast<int64_t>(rng_.Below(2 * kSpacing));
            case 4: return -1;
            case 5: return -2 - static_cast<int64_t>(rng_.Below(2 * kSpacing));
            case 6: return static_cast<int64_t>(rng_.Below(8192));
            case 7: return static_cast<int64_t>(cur + rng_.Below(1921) - 960);
            case 8: return static_cast<int64_t>(cur + (rng_.Below(5) - 2) * kSpacing);
            case 9: return static_cast<int64_t>((uint64_t{1} << (31 + rng_.Below(2) + (rng_.OneIn(4) ? 30 : 0))) + rng_.Below(5) - 2);
            case 10: return static_cast<int64_t>(cur * 2);
            default: return static_cast<int64_t>(rng_.Next());
        }
    }

    bool SetGranule() {
        if (pages_.empty()) return false;
        OggPageData &p = pages_[AnyPage()];
        p.granule = InterestingGranule(p.granule);
        return true;
    }

    // One value on several pages of a serial: either a few in a row or every
    // one from here to the last, as opusfile compares the last page's
    // position with those it finds while bisecting.
    bool GranuleRun() {
        if (pages_.empty()) return false;
        const size_t first = AnyPage();
        const uint32_t serial = pages_[first].serial;
        const int64_t value = rng_.OneIn(4) ? pages_[first].granule : InterestingGranule(pages_[first].granule);
        size_t count = rng_.OneIn(2) ? pages_.size() : 2 + rng_.Below(7);
        for (size_t i = first; i < pages_.size() && count > 0; i = NextOfSerial(i + 1, serial), --count) {
            pages_[i].granule = value;
        }
        return true;
    }

    bool CopyGranule() {
        if (pages_.size() < 2) return false;
        pages_[AnyPage()].granule = pages_[AnyPage()].granule;
        return true;
    }

    // Adds the same amount to every position of a serial from a page on, most
    // often so that its last page lands just below the 64-bit maximum.
    bool ShiftGranules() {
        if (pages_.empty()) return false;
        const size_t first = AnyPage();
        const uint32_t serial = pages_[first].serial;
        int64_t last = pages_[first].granule;
        for (size_t i = first; i < pages_.size(); i = NextOfSerial(i + 1, serial)) {
            if (pages_[i].granule != -1) last = pages_[i].granule;
        }
        const uint64_t delta = rng_.OneIn(3) ? rng_.Next()
                                             : static_cast<uint64_t>(kInt64Max) - static_cast<uint64_t>(last) - rng_.Below(2 * kSpacing);
        for (size_t i = first; i < pages_.size(); i = NextOfSerial(i + 1, serial)) {
            if (pages_[i].granule != -1) pages_[i].granule = static_cast<int64_t>(static_cast<uint64_t>(pages_[i].granule) + delta);
        }
        return true;
    }

    // A serial number of another page; half the time one that first appears
    // later in the file, so that a link's serial turns up before the link.
    bool OtherSerial() {
        if (pages_.size() < 2) return false;
        const size_t i = AnyPage();
        if (rng_.OneIn(2)) {
            std::vector<uint32_t> seen, later;
            const auto known = [](const std::vector<uint32_t> &v, uint32_t s) {
                return std::find(v.begin(), v.end(), s) != v.end();
            };
            for (size_t j = 0; j <= i; ++j) {
                if (!known(seen, pages_[j].serial)) seen.push_back(pages_[j].serial);
            }
            for (size_t j = i + 1; j < pages_.size(); ++j) {
                const uint32_t s = pages_[j].serial;
                if (!known(seen, s) && !known(later, s)) later.push_back(s);
            }
            if (!later.empty()) {
                pages_[i].serial = later[rng_.Below(later.size())];
                return true;
            }
        }
        pages_[i].serial = pages_[AnyPage()].serial;
        return true;
    }

    // A new serial for one page or for the rest of its stream from there.
    bool NewSerial() {
        if (pages_.empty()) return false;
        const size_t first = AnyPage();
        const uint32_t old = pages_[first].serial;
        const uint32_t serial = rng_.OneIn(2) ? old + 1 : static_cast<uint32_t>(rng_.Next());
        if (rng_.OneIn(2)) {
            pages_[first].serial = serial;
            return true;
        }
        for (size_t i = first; i < pages_.size(); i = NextOfSerial(i + 1, old)) pages_[i].serial = serial;
        return true;
    }

    bool Sequence() {
        if (pages_.empty()) return false;
        const size_t i = AnyPage();
        OggPageData &p = pages_[i];
        switch (rng_.Below(5)) {
            case 0: p.sequence = static_cast<uint32_t>(rng_.Next()); break;
            case 1: p.sequence += 1; break;
            case 2: p.sequence -= 1; break;
            case 3: {  // the previous page's number again
                size_t j = i;
                while (j-- > 0 && pages_[j].serial != p.serial) {
                }
                if (j >= pages_.size()) return false;
                p.sequence = pages_[j].sequence;
                break;
            }
            default: {  // numbered on without gaps from here, after other moves broke them
                uint32_t n = p.sequence;
                for (size_t j = NextOfSerial(i + 1, p.serial); j < pages_.size(); j = NextOfSerial(j + 1, p.serial)) {
                    pages_[j].sequence = ++n;
                }
            }
        }
        return true;
    }

    bool Flags() {
        if (pages_.empty()) return false;
        OggPageData &p = pages_[AnyPage()];
        switch (rng_.Below(8)) {
            case 0:
            case 1: p.flags ^= kOggFirst; break;
            case 2:
            case 3: p.flags ^= kOggLast; break;
            case 4:
            case 5: p.flags ^= kOggContinued; break;
            case 6: p.flags = rng_.Byte(); break;
            default: p.version = rng_.OneIn(2) ? 0 : rng_.Byte();
        }
        return true;
    }

    // A page with at least one piece, and one of its pieces.
    bool PickPiece(size_t &page, Piece &piece) {
        for (int tries = 0; tries < 8 && !pages_.empty(); ++tries) {
            page = AnyPage();
            const std::vector<Piece> pieces = PiecesOf(pages_[page]);
            if (pieces.empty()) continue;
            piece = pieces[rng_.Below(pieces.size())];
            return true;
        }
        return false;
    }

    Bytes MutatedBytes(Bytes data, size_t max_size) {
        if (data.empty()) {
            // Something to start from: byte mutators pick a position in what
            // they are given.
            data.resize(1 + rng_.Below(16));
            for (uint8_t &b : data) b = rng_.Byte();
        }
        const size_t size = data.size();
        data.resize(std::max(max_size, size));
        if (config_.mutate_bytes != nullptr) {
            data.resize(config_.mutate_bytes(data.data(), size, data.size()));
        } else {
            data.resize(size);
            if (!data.empty()) data[rng_.Below(data.size())] ^= static_cast<uint8_t>(1u << rng_.Below(8));
        }
        return data;
    }

    bool PacketBytes() {
        size_t page = 0;
        Piece piece;
        if (!PickPiece(page, piece)) return false;
        OggPageData &p = pages_[page];
        const auto from = p.body.begin() + static_cast<std::ptrdiff_t>(piece.byte_begin);
        Bytes data(from, from + static_cast<std::ptrdiff_t>(piece.bytes));
        ReplacePiece(p, piece, MutatedBytes(std::move(data), piece.bytes * 2 + 64), piece.terminated);
        return true;
    }

    bool CopyPacket() {
        size_t from_page = 0, to_page = 0;
        Piece from, to;
        if (!PickPiece(from_page, from) || !PickPiece(to_page, to)) return false;
        const auto at = pages_[from_page].body.begin() + static_cast<std::ptrdiff_t>(from.byte_begin);
        Bytes data(at, at + static_cast<std::ptrdiff_t>(from.bytes));
        ReplacePiece(pages_[to_page], to, std::move(data), rng_.OneIn(4) ? from.terminated : to.terminated);
        return true;
    }

    // One lacing value changed, added or removed, the body following it, so
    // that packets split, merge, empty, or run on into the next page.
    bool Lacing() {
        if (pages_.empty()) return false;
        OggPageData &p = pages_[AnyPage()];
        const size_t k = rng_.Below(p.lacing.size() + 1);
        const size_t offset = SegmentOffset(p, std::min(k, p.lacing.size()));
        const auto body_at = [&p](size_t at) { return p.body.begin() + static_cast<std::ptrdiff_t>(at); };
        const size_t op = rng_.Below(4);
        if ((op == 3 || k == p.lacing.size()) && p.lacing.size() < kMaxSegments) {
            const auto value = static_cast<uint8_t>(rng_.OneIn(3) ? 255 : rng_.Below(256));
            p.lacing.insert(p.lacing.begin() + static_cast<std::ptrdiff_t>(k), value);
            Bytes bytes(value);
            for (uint8_t &b : bytes) b = rng_.Byte();
            p.body.insert(body_at(offset), bytes.begin(), bytes.end());
            return true;
        }
        if (k == p.lacing.size()) return false;
        const uint8_t old = p.lacing[k];
        if (op == 2) {
            p.lacing.erase(p.lacing.begin() + static_cast<std::ptrdiff_t>(k));
            p.body.erase(body_at(offset), body_at(offset + old));
            return true;
        }
        const uint8_t value = op == 0 ? rng_.Byte() : (old == 255 ? rng_.Byte() : 255);
        if (value < old) {
            p.body.erase(body_at(offset + value), body_at(offset + old));
        } else {
            Bytes bytes(static_cast<size_t>(value - old));
            for (uint8_t &b : bytes) b = rng_.Byte();
            p.body.insert(body_at(offset + old), bytes.begin(), bytes.end());
        }
        p.lacing[k] = value;
        return true;
    }

    bool DuplicatePage() {
        if (pages_.empty()) return false;
        const size_t i = AnyPage();
        OggPageData copy = pages_[i];
        copy.junk.clear();
        const size_t to = rng_.OneIn(3) ? rng_.Below(pages_.size() + 1) : i + 1;
        pages_.insert(pages_.begin() + static_cast<std::ptrdiff_t>(to), std::move(copy));
        return true;
    }

    size_t RunLength(size_t from) { return 1 + rng_.Below(std::min<size_t>(4, pages_.size() - from)); }

    bool DropPages() {
        if (pages_.empty()) return false;
        const size_t i = AnyPage();
        const auto at = pages_.begin() + static_cast<std::ptrdiff_t>(i);
        pages_.erase(at, at + static_cast<std::ptrdiff_t>(RunLength(i)));
        return true;
    }

    bool MovePages() {
        if (pages_.size() < 2) return false;
        const size_t i = AnyPage();
        const size_t n = RunLength(i);
        const auto at = pages_.begin() + static_cast<std::ptrdiff_t>(i);
        std::vector<OggPageData> run(std::make_move_iterator(at), std::make_move_iterator(at + static_cast<std::ptrdiff_t>(n)));
        pages_.erase(at, at + static_cast<std::ptrdiff_t>(n));
        const size_t to = rng_.Below(pages_.size() + 1);
        pages_.insert(pages_.begin() + static_cast<std::ptrdiff_t>(to), std::make_move_iterator(run.begin()),
                      std::make_move_iterator(run.end()));
        return true;
    }

    bool SwapPages() {
        if (pages_.size() < 2) return false;
        std::swap(pages_[AnyPage()], pages_[AnyPage()]);
        return true;
    }

    // A stream's pages again under a new serial number: its headers and some
    // or all of its audio, after the end of a link (or anywhere), which makes
    // a chained file of one that was not, or one more link.
    bool NewLink() {
        if (pages_.empty()) return false;
        const uint32_t serial = pages_[AnyPage()].serial;
        std::vector<OggPageData> link;
        for (const OggPageData &p : pages_) {
            if (p.serial != serial) continue;
            link.push_back(p);
            link.back().junk.clear();
        }
        if (!rng_.OneIn(2)) link.resize(std::min(link.size(), 2 + rng_.Below(8)));
        const uint32_t fresh = rng_.OneIn(4) ? serial : static_cast<uint32_t>(rng_.Next());
        for (OggPageData &p : link) p.serial = fresh;
        size_t to = pages_.size();
        if (rng_.OneIn(2)) {
            std::vector<size_t> ends;
            for (size_t i = 0; i < pages_.size(); ++i) {
                if ((pages_[i].flags & kOggLast) != 0) ends.push_back(i + 1);
            }
            to = ends.empty() || rng_.OneIn(3) ? rng_.Below(pages_.size() + 1) : ends[rng_.Below(ends.size())];
        }
        pages_.insert(pages_.begin() + static_cast<std::ptrdiff_t>(to), std::make_move_iterator(link.begin()),
                      std::make_move_iterator(link.end()));
        return true;
    }

    bool Truncate() {
        if (pages_.size() < 2) return false;
        pages_.resize(1 + rng_.Below(pages_.size() - 1));
        in_.tail.clear();
        return true;
    }

    // Two pages of one: the first ends at a segment, the second goes on
    // (continued if a packet is cut); later pages of the serial renumbered.
    bool SplitPage() {
        if (pages_.empty()) return false;
        const size_t i = AnyPage();
        OggPageData &p = pages_[i];
        if (p.lacing.size() < 2) return false;
        const size_t k = 1 + rng_.Below(p.lacing.size() - 1);
        const size_t offset = SegmentOffset(p, k);
        OggPageData second;
        second.version = p.version;
        second.serial = p.serial;
        second.sequence = p.sequence + 1;
        second.granule = p.granule;
        second.flags = static_cast<uint8_t>((p.flags & kOggLast) | (p.lacing[k - 1] == 255 ? kOggContinued : 0));
        second.lacing.assign(p.lacing.begin() + static_cast<std::ptrdiff_t>(k), p.lacing.end());
        second.body.assign(p.body.begin() + static_cast<std::ptrdiff_t>(offset), p.body.end());
        p.lacing.resize(k);
        p.body.resize(offset);
        p.flags = static_cast<uint8_t>(p.flags & ~kOggLast);
        // A page on which no packet ends has no position.
        if (p.lacing.back() == 255 && std::all_of(p.lacing.begin(), p.lacing.end(), [](uint8_t v) { return v == 255; })) {
            p.granule = -1;
        } else if (!rng_.OneIn(3)) {
            p.granule = InterestingGranule(p.granule);
        }
        for (size_t j = NextOfSerial(i + 1, p.serial); j < pages_.size(); j = NextOfSerial(j + 1, p.serial)) {
            ++pages_[j].sequence;
        }
        pages_.insert(pages_.begin() + static_cast<std::ptrdiff_t>(i + 1), std::move(second));
        return true;
    }

    bool JoinPages() {
        if (pages_.size() < 2) return false;
        const size_t i = rng_.Below(pages_.size() - 1);
        OggPageData &a = pages_[i];
        OggPageData &b = pages_[i + 1];
        if (a.lacing.size() + b.lacing.size() > kMaxSegments) return false;
        a.lacing.insert(a.lacing.end(), b.lacing.begin(), b.lacing.end());
        a.body.insert(a.body.end(), b.body.begin(), b.body.end());
        a.granule = b.granule;
        a.flags = static_cast<uint8_t>(a.flags | (b.flags & kOggLast));
        a.junk.insert(a.junk.end(), b.junk.begin(), b.junk.end());
        pages_.erase(pages_.begin() + static_cast<std::ptrdiff_t>(i + 1));
        return true;
    }

    // Bytes that are not a page before one: random, the start of a page cut
    // short, or a whole page whose checksum is wrong.
    bool Junk() {
        if (config_.raw_one_in == 0 || pages_.empty()) return false;
        OggPageData &p = pages_[AnyPage()];
        switch (rng_.Below(4)) {
            case 0: p.junk.clear(); break;
            case 1: {
                const size_t n = 1 + rng_.Below(rng_.OneIn(8) ? 65536 : 512);
                for (size_t i = 0; i < n; ++i) p.junk.push_back(rng_.Byte());
                break;
            }
            default: {
                Bytes page;
                AppendOggPage(page, pages_[AnyPage()]);
                if (rng_.OneIn(2)) {
                    page.resize(rng_.Below(page.size()));
                } else {
                    page[kOggCrcAt + rng_.Below(4)] ^= static_cast<uint8_t>(1 + rng_.Below(255));
                }
                p.junk.insert(p.junk.end(), page.begin(), page.end());
            }
        }
        return true;
    }

    bool Params() {
        if (config_.param_bytes == 0) return false;
        const size_t n = config_.param_bytes;
        in_.params = MutatedBytes(std::move(in_.params), n);
        in_.params.resize(n, 0);
        return true;
    }

    const MutatorConfig &config_;
    Rng &rng_;
    OggInput &in_;
    std::vector<OggPageData> &pages_;
};

// The other mutations each pick one; a few stacked now and then, so that two
// changes that only count together (two equal positions) come about.
void MutatePages(const MutatorConfig &config, Rng &rng, OggInput &input) {
    const size_t count = rng.OneIn(3) ? 1 + rng.Below(4) : 1;
    PageMutator m(config, rng, input);
    for (size_t done = 0, tries = 0; done < count && tries < 16 * count; ++tries) {
        if (m.MutateOnce()) ++done;
    }
    for (OggPageData &p : input.pages) FitPage(p);
}

std::vector<OggPageData> PageRun(const std::vector<OggPageData> &pages, size_t begin, size_t end) {
    return std::vector<OggPageData>(pages.begin() + static_cast<std::ptrdiff_t>(begin),
                                    pages.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace

size_t MutateOgg(const MutatorConfig &config, uint8_t *data, size_t size, size_t max_size, unsigned seed) {
    Rng rng(seed);
    OggInput input = ParseOggInput(data, size, config.param_bytes);
    // Plain bytes for the container parser; and for what holds no page yet,
    // which only they can turn into one.
    const bool raw = config.raw_one_in != 0 && (input.pages.empty() || rng.OneIn(config.raw_one_in));
    if (raw && config.mutate_bytes != nullptr) return config.mutate_bytes(data, size, max_size);
    if (input.pages.empty()) return std::min(size, max_size);
    MutatePages(config, rng, input);
    FitInput(input, max_size);
    return WriteOut(input, data, max_size);
}

size_t CrossOverOgg(const MutatorConfig &config, const uint8_t *data1, size_t size1, const uint8_t *data2,
                    size_t size2, uint8_t *out, size_t max_out, unsigned seed) {
    Rng rng(seed);
    OggInput a = ParseOggInput(data1, size1, config.param_bytes);
    const OggInput b = ParseOggInput(data2, size2, config.param_bytes);
    if (a.pages.empty() && b.pages.empty() && config.raw_one_in != 0) {
        // Nothing to splice by pages: the start of one and the end of the other.
        const size_t head = rng.Below(size1 + 1), from = rng.Below(size2 + 1);
        const size_t n1 = std::min(head, max_out), n2 = std::min(size2 - from, max_out - n1);
        if (n1 != 0) std::memcpy(out, data1, n1);
        if (n2 != 0) std::memcpy(out + n1, data2 + from, n2);
        return n1 + n2;
    }
    if (b.pages.empty()) {
        if (!a.pages.empty()) MutatePages(config, rng, a);
        FitInput(a, max_out);
        return WriteOut(a, out, max_out);
    }
    std::vector<OggPageData> &pages = a.pages;
    const auto at = [&pages](size_t i) { return pages.begin() + static_cast<std::ptrdiff_t>(i); };
    const size_t i = rng.Below(pages.size() + 1);
    switch (rng.Below(4)) {
        case 0: {  // a run of the other's pages inserted
            const size_t j = rng.Below(b.pages.size());
            const size_t k = j + 1 + rng.Below(std::min<size_t>(16, b.pages.size() - j));
            const std::vector<OggPageData> run = PageRun(b.pages, j, k);
            pages.insert(at(i), run.begin(), run.end());
            break;
        }
        case 1: {  // the other's pages from one on in place of the rest
            const std::vector<OggPageData> run = PageRun(b.pages, rng.Below(b.pages.size()), b.pages.size());
            pages.erase(at(i), pages.end());
            pages.insert(pages.end(), run.begin(), run.end());
            a.tail = b.tail;
            break;
        }
        case 2:  // both files chained
            pages.insert(pages.end(), b.pages.begin(), b.pages.end());
            a.tail = b.tail;
            break;
        default: {  // one stream of the other's, whole, in among these pages
            const uint32_t serial = b.pages[rng.Below(b.pages.size())].serial;
            std::vector<OggPageData> link;
            for (const OggPageData &p : b.pages) {
                if (p.serial == serial) link.push_back(p);
            }
            pages.insert(rng.OneIn(2) ? pages.end() : at(i), link.begin(), link.end());
        }
    }
    if (rng.OneIn(4)) MutatePages(config, rng, a);
    FitInput(a, max_out);
    return WriteOut(a, out, max_out);
}

}  // namespace kmp_fuzz
