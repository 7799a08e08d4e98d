/*
 * Turns an ANSI name into UTF-8 for the platform's opener, reporting OP_EFAULT itself when
 * conversion fails.
 */
#include "OpusStream.h"

#include "AnsiToUtf8.h"

OpusFilePtr OpenOpusStream(const char *ansi_name, int *error, RawFile *raw) noexcept {
    const std::unique_ptr<char[]> utf8 = AnsiToUtf8(ansi_name);
    if (!utf8) {
        *error = OP_EFAULT;
        return nullptr;
    }
    return OpenOpusStreamUtf8(utf8.get(), error, raw);
}
