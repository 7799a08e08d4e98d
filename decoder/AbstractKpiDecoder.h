#ifndef KMP_ABSTRACT_KPI_DECODER_H
#define KMP_ABSTRACT_KPI_DECODER_H

#include "kmp_plugin.h"

// What the entry points drive. The slot order is part of the design: the
// entries reach these operations only through this table.
class CAbstractKpiDecoder {
public:
    // Releases the stream early; Decode and Seek then return 0.
    virtual void CloseStream() noexcept = 0;
    // Opens file_name (ANSI code page) and on success writes all of *out and
    // returns nonzero; on failure returns 0 and leaves *out untouched.
    virtual int32_t OpenFile(const char *file_name, SoundFormat *out) noexcept = 0;
    // Returns the position reached in milliseconds, 0 on failure.
    virtual uint32_t Seek(uint32_t position_ms) noexcept = 0;
    // Returns the bytes written into buffer, a multiple of 4.
    virtual uint32_t Decode(uint8_t *buffer, uint32_t size) noexcept = 0;

protected:
    // Instances are destroyed as their concrete class, never through this one,
    // so there is no virtual destructor taking a slot of the table.
    ~CAbstractKpiDecoder() = default;
};

#endif
