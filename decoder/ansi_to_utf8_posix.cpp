#include "AnsiToUtf8.h"

#include <cstring>
#include <new>

// A POSIX file name is a string of bytes that the library opens as it stands,
// so the host's name already is in the library's path encoding: copying keeps
// the ownership contract without reinterpreting any byte.
std::unique_ptr<char[]> AnsiToUtf8(const char *name) noexcept {
    if (name == nullptr) return nullptr;
    const std::size_t size = std::strlen(name) + 1;
    std::unique_ptr<char[]> copy(new (std::nothrow) char[size]);
    if (copy) std::memcpy(copy.get(), name, size);
    return copy;
}
