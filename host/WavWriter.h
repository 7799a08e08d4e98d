#ifndef KMP_HOST_WAV_WRITER_H
#define KMP_HOST_WAV_WRITER_H

#include "kmp_plugin.h"

#include <cstdio>
#include <string>

// Writes PCM in the layout a SoundFormat describes to a RIFF WAVE file. The
// sizes in the header are written when the file is finished.
class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter &) = delete;
    WavWriter &operator=(const WavWriter &) = delete;

    bool Open(const std::string &path, const SoundFormat &format, std::string *error);
    bool Write(const uint8_t *data, uint32_t size);
    // Fills in the header's sizes and closes the file.
    bool Finish(std::string *error);

private:
    std::FILE *file_ = nullptr;
    std::string path_;
    SoundFormat format_{};
    uint64_t data_bytes_ = 0;
};

#endif
