// The reference side of fuzz_differential, started by it (ReferenceProcess.h):
//   fuzz_reference PLUGIN INPUT_FILE PARENT_PID
// loads PLUGIN (the plug-in built on Debian's libraries without our
// patches), and for each request on its standard input plays INPUT_FILE as
// fuzz_playback does and writes the transcript into the shared memory on
// descriptor 3, event by event, then answers with one byte. A broken promise
// to the host goes into the transcript, for the comparison to name. It ends
// at the end of its input, and with its parent.

#include "PluginLibrary.h"
#include "Playback.h"
#include "ReferenceProcess.h"
#include "Transcript.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class SharedSink final : public TranscriptSink {
public:
    explicit SharedSink(uint8_t *map) : map_(map) { Commit(); }
    void Append(const uint8_t *data, size_t size) override {
        // The writer keeps within its capacity, which is the map's.
        if (size > TranscriptWriter::kCapacity - written_) std::abort();
        std::memcpy(map_ + kReferenceMapHeader + written_, data, size);
        written_ += size;
    }
    void Commit() override {
        const uint64_t length = written_;
        __atomic_store_n(reinterpret_cast<uint64_t *>(map_), length, __ATOMIC_RELEASE);
    }

private:
    uint8_t *map_;
    size_t written_ = 0;
};

bool ReadRequest(ReferenceRequest *request) {
    auto *p = reinterpret_cast<uint8_t *>(request);
    for (size_t got = 0; got < sizeof *request;) {
        const ssize_t n = read(0, p + got, sizeof *request - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PLUGIN INPUT_FILE PARENT_PID\n", argv[0]);
        return 2;
    }
    // Never outlive the fuzzer, which libFuzzer's fork mode ends by a signal.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != std::atoi(argv[3])) return 0;

    std::string error;
    const auto plugin = PluginLibrary::Load(argv[1], &error);
    if (!plugin || plugin->tag_info() == nullptr) {
        std::fprintf(stderr, "fuzz_reference: %s\n", plugin ? "the plug-in has no tag query" : error.c_str());
        return 2;
    }
    void *map = mmap(nullptr, kReferenceMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, 3, 0);
    if (map == MAP_FAILED) {
        std::fprintf(stderr, "fuzz_reference: cannot map the transcript: %s\n", std::strerror(errno));
        return 2;
    }
    const std::string input = argv[2];
    for (ReferenceRequest request; ReadRequest(&request);) {
        SharedSink sink(static_cast<uint8_t *>(map));
        TranscriptWriter transcript(sink);
        const HostContract contract([&](const std::string &problem) { transcript.Problem(problem); });
        PlayAsHost(*plugin, contract, request.params, input, request.file_size, &transcript);
        const char done = 1;
        if (send(0, &done, 1, MSG_NOSIGNAL) != 1) return 0;
    }
    return 0;
}
