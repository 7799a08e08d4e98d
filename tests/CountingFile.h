#ifndef KMP_TESTS_COUNTING_FILE_H
#define KMP_TESTS_COUNTING_FILE_H

// A file opened straight through opusfile with read callbacks that keep
// count of what opusfile reads, for the faults that show only in how much
// of a file it reads, and where.

#include <opusfile.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

struct ReadCount {
    int64_t bytes = 0;
    int64_t lowest_offset = -1;  // the lowest file offset read from; -1 if nothing was read
};

class CountingFile {
public:
    // Null stream() if the file cannot be opened as Ogg Opus.
    explicit CountingFile(const std::string &path);
    ~CountingFile();
    CountingFile(const CountingFile &) = delete;
    CountingFile &operator=(const CountingFile &) = delete;

    OggOpusFile *stream() const { return stream_; }
    // What was read since the last call (or since the file was opened).
    ReadCount TakeCount();

private:
    static int Read(void *self, unsigned char *ptr, int nbytes);
    static int Seek(void *self, opus_int64 offset, int whence);
    static opus_int64 Tell(void *self);

    std::FILE *file_ = nullptr;
    OggOpusFile *stream_ = nullptr;
    ReadCount count_;
};

#endif
