/*
 * Reads and writes whole files in binary mode; the vector overload of WriteFileBytes passes its
 * bytes to the pointer one.
 */
#include "FileBytes.h"

#include <cstdio>
#include <fstream>
#include <iterator>

Bytes ReadFileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::string &path, const uint8_t *data, size_t size) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    // The file is closed even after a short write, and a failed close counts, since buffered bytes
    // may reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

bool WriteFileBytes(const std::string &path, const Bytes &bytes) {
    return WriteFileBytes(path, bytes.data(), bytes.size());
}
