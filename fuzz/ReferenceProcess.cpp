/*
 * Keeps one helper process running across many inputs and trades a request for a one-byte answer
 * with it over a socket pair. Start launches the helper if there is none and sends the request;
 * Finish waits for the byte, the end of the socket or the deadline. A death or a timeout goes
 * through Reap, which clears pid_, so that the next Start spawns again. The descriptors and the
 * mapping outlive the process and are replaced only in Spawn, which keeps the last transcript
 * readable after a death.
 */
#include "ReferenceProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// Prints errno, so it has to be called straight after the call that failed.
[[noreturn]] void Fatal(const char *what) {
    std::fprintf(stderr, "kmp fuzz: reference process: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

// The environment as it is, with what the helper needs of the sanitizers:
// a stack trace with every report, which is how a death is told apart from
// another, and no leak check at exit (Debian's opusfile leaks where a patch
// mends it; the leak is our side's to find, under LeakSanitizer).
std::vector<std::string> HelperEnvironment() {
    std::vector<std::string> env;
    bool asan = false, ubsan = false;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        // Appended at the end because the sanitizers read options from left to right and the last
        // setting wins. The comma keeps both assignments under the one if.
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0) entry += ":detect_leaks=0", asan = true;
        if (entry.rfind("UBSAN_OPTIONS=", 0) == 0) entry += ":print_stacktrace=1", ubsan = true;
        env.push_back(std::move(entry));
    }
    if (!asan) env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    if (!ubsan) env.emplace_back("UBSAN_OPTIONS=print_stacktrace=1");
    return env;
}

// The helper's stdout and stderr share this descriptor's file offset, so pread with an offset of
// its own reads from the start without moving it.
std::string ReadAll(int fd) {
    std::string text;
    char chunk[4096];
    off_t at = 0;
    for (ssize_t n; (n = pread(fd, chunk, sizeof chunk, at)) > 0; at += n) text.append(chunk, static_cast<size_t>(n));
    return text;
}

}  // namespace

// The environment is copied once, here; no process runs until the first Start.
ReferenceProcess::ReferenceProcess(std::string helper, std::string plugin, std::string input)
    : helper_(std::move(helper)), plugin_(std::move(plugin)), input_(std::move(input)),
      environment_(HelperEnvironment()) {}

ReferenceProcess::~ReferenceProcess() {
    // Killed first because Stop waits without a time limit, and a helper stuck in a playback would
    // not notice its input closing.
    if (pid_ > 0) kill(pid_, SIGKILL);
    Stop();
    for (int fd : {transcript_, output_}) {
        if (fd >= 0) close(fd);
    }
    if (map_ != nullptr) munmap(const_cast<uint8_t *>(map_), map_size_);
}

void ReferenceProcess::Stop() {
    // Closed before the wait: the end of its input is what tells the helper to exit.
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
    if (pid_ > 0) {
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
}

void ReferenceProcess::Spawn() {
    // Fresh files for each process: the committed length starts at 0, and the output holds nothing
    // from the one before.
    for (int *fd : {&socket_, &transcript_, &output_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    if (map_ != nullptr) munmap(const_cast<uint8_t *>(map_), map_size_);
    map_ = nullptr;

    transcript_ = memfd_create("kmp-reference-transcript", MFD_CLOEXEC);
    output_ = memfd_create("kmp-reference-output", MFD_CLOEXEC);
    if (transcript_ < 0 || output_ < 0) Fatal("memfd_create");
    // Sparse: only the pages a transcript reaches take memory.
    if (ftruncate(transcript_, static_cast<off_t>(kReferenceMapSize)) != 0) Fatal("ftruncate");
    void *map = mmap(nullptr, kReferenceMapSize, PROT_READ, MAP_SHARED, transcript_, 0);
    if (map == MAP_FAILED) Fatal("mmap");
    map_ = static_cast<const uint8_t *>(map);
    map_size_ = kReferenceMapSize;
    int pair[2];
    // Close-on-exec leaves the helper only the copies made by dup2 below. If it inherited our end
    // too, closing socket_ would not end its input.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) Fatal("socketpair");
    socket_ = pair[0];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    posix_spawn_file_actions_adddup2(&actions, output_, 1);
    posix_spawn_file_actions_adddup2(&actions, output_, 2);
    posix_spawn_file_actions_adddup2(&actions, transcript_, 3);
    const std::string parent = std::to_string(getpid());
    std::vector<char *> argv = {helper_.data(), plugin_.data(), input_.data(), const_cast<char *>(parent.c_str()),
                                nullptr};
    std::vector<char *> envp;
    for (std::string &e : environment_) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn returns its error instead of setting errno, hence the assignment before Fatal.
    const int error = posix_spawn(&pid_, helper_.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While this copy stayed open, the helper's death would not show as the end of the socket.
    close(pair[1]);
    if (error != 0) {
        errno = error;
        Fatal(helper_.c_str());
    }
}

void ReferenceProcess::Start(const PlaybackParams &params, uint64_t file_size) {
    if (pid_ <= 0) Spawn();
    const ReferenceRequest request{params, file_size};
    // A process that died since its last answer shows in Finish, as the end
    // of the socket; MSG_NOSIGNAL keeps that from raising SIGPIPE here.
    sent_ = send(socket_, &request, sizeof request, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request);
}

ReferenceProcess::Result ReferenceProcess::Finish(int timeout_ms) {
    Result result;
    // Fixed once, so that interrupted polls do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{socket_, POLLIN, 0};
        const int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;  // libFuzzer's timer
        if (ready <= 0) {
            kill(pid_, SIGKILL);
            Reap(&result, ("did not finish within " + std::to_string(timeout_ms / 1000) + " s").c_str());
            return result;
        }
        char done = 0;
        const ssize_t n = recv(socket_, &done, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        // 0 bytes means the helper's end has closed, and that counts as a death, as does an answer
        // when the request was not sent whole.
        if (n == 1 && sent_) {
            result.finished = true;
            break;
        }
        Reap(&result, "died");
        return result;
    }
    TakeTranscript(&result);
    return result;
}

// Collects the exit status before reading the output, so that everything printed is there. An exit
// with status 1 gives "died (exit status 1)", then the output on the next line.
void ReferenceProcess::Reap(Result *result, const char *how) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    std::string end = how;
    if (WIFEXITED(status)) end += " (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    if (WIFSIGNALED(status)) end += std::string(" (") + strsignal(WTERMSIG(status)) + ")";
    result->death = end + "\n" + ReadAll(output_);
    TakeTranscript(result);
}

void ReferenceProcess::TakeTranscript(Result *result) const {
    uint64_t committed = 0;
    std::memcpy(&committed, map_, sizeof committed);
    // The length comes from another process's memory, so it is capped at the space after the
    // header. The result points into the mapping; nothing is copied.
    result->size = std::min<uint64_t>(committed, map_size_ - kReferenceMapHeader);
    result->transcript = map_ + kReferenceMapHeader;
}
