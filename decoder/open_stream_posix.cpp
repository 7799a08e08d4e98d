#include "AnsiToUtf8.h"
#include "OpusStream.h"

OpusFilePtr OpenOpusStream(const char *ansi_name, int *error) noexcept {
    *error = 0;
    const std::unique_ptr<char[]> utf8 = AnsiToUtf8(ansi_name);
    if (!utf8) {
        *error = OP_EFAULT;
        return nullptr;
    }
    return OpusFilePtr(op_open_file(utf8.get(), error));
}
