#ifndef KMP_TESTKIT_FILE_BYTES_H
#define KMP_TESTKIT_FILE_BYTES_H

// Whole files in and out, for the fixtures and the inputs made from them.

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Empty when the file cannot be read.
Bytes ReadFileBytes(const std::string &path);
bool WriteFileBytes(const std::string &path, const Bytes &bytes);
bool WriteFileBytes(const std::string &path, const uint8_t *data, size_t size);

#endif
