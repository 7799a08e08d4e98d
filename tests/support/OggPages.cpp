// The Ogg page helpers, apart from the encoders so that a build without
// them (a cross build's tests) can still take files apart.

#include "OpusFixture.h"

#include <cstdio>
#include <cstring>

namespace {

uint32_t Crc32Ogg(const uint8_t *data, size_t size) {
    // Ogg's CRC: polynomial 0x04C11DB7, not reflected, initial value 0.
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        // Bits are taken highest first, so each byte enters at the top of the register. A single
        // byte 0x01 reaches the top bit after seven shifts, and the eighth leaves 0x04C11DB7.
        crc ^= uint32_t{data[i]} << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

uint32_t GetLe32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

// Checks sizes before each read, so a page cut short by the end of the file is left out. Checksums
// are not compared.
std::vector<OggPage> ParseOggPages(const Bytes &file) {
    std::vector<OggPage> pages;
    size_t at = 0;
    while (at + 27 <= file.size() && std::memcmp(&file[at], "OggS", 4) == 0) {
        const uint8_t segments = file[at + 26];
        if (at + 27 + segments > file.size()) break;
        size_t body = 0;
        for (int i = 0; i < segments; ++i) body += file[at + 27 + static_cast<size_t>(i)];
        OggPage page;
        page.offset = at;
        // Fixed header, lacing table and body: lacing values 255 and 10 give 27 + 2 + 265 = 294
        // bytes.
        page.size = 27 + segments + body;
        if (at + page.size > file.size()) break;
        page.flags = file[at + 5];
        uint64_t granule = 0;
        for (int i = 7; i >= 0; --i) granule = granule << 8 | file[at + 6 + static_cast<size_t>(i)];
        // All bits set becomes -1, which Ogg uses for a page on which no packet ends.
        page.granule = static_cast<int64_t>(granule);
        page.serial = GetLe32(&file[at + 14]);
        page.sequence = GetLe32(&file[at + 18]);
        pages.push_back(page);
        at += page.size;
    }
    return pages;
}

void FixOggCrc(Bytes &file, const OggPage &page) {
    uint8_t *p = &file[page.offset];
    // Ogg computes the checksum with its own field zeroed, so the old value must go first.
    std::memset(p + 22, 0, 4);
    const uint32_t crc = Crc32Ogg(p, page.size);
    for (int i = 0; i < 4; ++i) p[22 + i] = static_cast<uint8_t>(crc >> (8 * i));
}

// Only the file's bytes change; page keeps the old granule, and its offset and size must still
// match the file.
void SetOggGranule(Bytes &file, const OggPage &page, int64_t granule) {
    const auto value = static_cast<uint64_t>(granule);
    for (int i = 0; i < 8; ++i) file[page.offset + 6 + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    FixOggCrc(file, page);
}

void SetOggSerial(Bytes &file, const OggPage &page, uint32_t serial) {
    for (int i = 0; i < 4; ++i) file[page.offset + 14 + static_cast<size_t>(i)] = static_cast<uint8_t>(serial >> (8 * i));
    FixOggCrc(file, page);
}

void SetOggSequence(Bytes &file, const OggPage &page, uint32_t sequence) {
    for (int i = 0; i < 4; ++i) file[page.offset + 18 + static_cast<size_t>(i)] = static_cast<uint8_t>(sequence >> (8 * i));
    FixOggCrc(file, page);
}

std::vector<OggPacketSpan> OggPagePackets(const Bytes &file, const OggPage &page) {
    std::vector<OggPacketSpan> packets;
    const size_t segments = file[page.offset + 26];
    size_t at = page.offset + 27 + segments;
    bool open = false;  // the last span still takes segments
    for (size_t i = 0; i < segments; ++i) {
        const uint8_t lacing = file[page.offset + 27 + i];
        // A lacing value of 0 can open a span too, which gives an empty packet.
        if (!open) {
            OggPacketSpan span;
            span.offset = at;
            span.continued = packets.empty() && (page.flags & 1) != 0;
            packets.push_back(span);
            open = true;
        }
        packets.back().size += lacing;
        at += lacing;
        // A value below 255 ends the packet: 255, 255, 10 is one packet of 520 bytes, and 255, 0
        // is one of exactly 255.
        if (lacing < 255) open = false;
    }
    if (open) packets.back().ended = false;
    return packets;
}

bool WriteFileBytes(const std::string &path, const Bytes &bytes) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write, and its result
    // counts because buffered data may fail to reach the disk only then.
    return std::fclose(f) == 0 && ok;
}
