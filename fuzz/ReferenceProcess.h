#ifndef KMP_FUZZ_REFERENCE_PROCESS_H
#define KMP_FUZZ_REFERENCE_PROCESS_H

// The other side of the differential target: a process of its own
// (fuzz_reference) that plays each input through the plug-in built on
// Debian's libraries without our patches and hands back its transcript in
// shared memory. Debian's opusfile has faults that kill a process (the
// patches mend them), so it runs apart: a death ends only that process,
// which is started again for the next input, and what it recorded up to
// its last whole call is still there to compare.

#include "Playback.h"
#include "Transcript.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// What the two processes share: each request, written to the socket that is
// the helper's standard input, and the memory of the transcript, which
// begins with the length of the events committed so far.
struct ReferenceRequest {
    PlaybackParams params;
    uint64_t file_size;
};
constexpr size_t kReferenceMapHeader = 8;
constexpr size_t kReferenceMapSize = kReferenceMapHeader + TranscriptWriter::kCapacity;

class ReferenceProcess {
public:
    // helper: the fuzz_reference program; plugin: the plug-in it loads;
    // input: the file every input is written to.
    ReferenceProcess(std::string helper, std::string plugin, std::string input);
    ~ReferenceProcess();
    ReferenceProcess(const ReferenceProcess &) = delete;
    ReferenceProcess &operator=(const ReferenceProcess &) = delete;

    // Starts the playback of the input file as it is now, with these
    // parameters; the process is started first if there is none.
    void Start(const PlaybackParams &params, uint64_t file_size);

    struct Result {
        bool finished = false;              // false: it died, or was ended after timeout_ms
        const uint8_t *transcript = nullptr;  // valid until the next Start
        size_t size = 0;
        std::string death;                  // how it ended, and everything it printed
    };
    // Waits for the playback that Start began, at most timeout_ms.
    Result Finish(int timeout_ms);
    // Ends the process, as the end of its input does, and waits for it, so
    // that its time is counted with its parent's.
    void Stop();

private:
    void Spawn();
    void Reap(Result *result, const char *how);
    // What the process committed of its transcript, into result.
    void TakeTranscript(Result *result) const;

    std::string helper_, plugin_, input_;
    std::vector<std::string> environment_;
    pid_t pid_ = -1;
    int socket_ = -1;      // requests out, "done" back; end of file when it dies
    int transcript_ = -1;  // shared memory: the committed length, then the events
    int output_ = -1;      // what the process prints, read when it dies
    const uint8_t *map_ = nullptr;
    size_t map_size_ = 0;
    bool sent_ = false;
};

#endif
