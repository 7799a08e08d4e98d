/*
 * Hands the path straight to opusfile, whose null on failure becomes an empty owner.
 */
#include "OpusStream.h"

OpusFilePtr OpenOpusStreamUtf8(const char *utf8_path, int *error) noexcept {
    *error = 0;
    return OpusFilePtr(op_open_file(utf8_path, error));
}
