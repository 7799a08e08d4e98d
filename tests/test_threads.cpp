// The record says reentrant: many threads, each driving handles of its own on
// the same files while others run tag queries on them, must each get exactly
// what the same calls give on one thread. Run under ThreadSanitizer in CI.

#include "Harness.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Lets the threads start together. Not std::latch: where libstdc++ 12 has no
// futex (mingw-w64's build), its count_down wakes the waiters without taking
// the mutex they check the count under, so the wake-up can fall between a
// waiter's check and its wait and be lost, and the run hangs for ever (seen
// once in about thirty runs of the suite under Wine). Here the last thread
// in notifies under the lock.
class StartGate {
public:
    explicit StartGate(int count) : left_(count) {}
    void ArriveAndWait() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--left_ == 0) {
            all_here_.notify_all();
        } else {
            all_here_.wait(lock, [this] { return left_ == 0; });
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable all_here_;
    int left_;
};

const char *const kFiles[] = {"stereo.opus", "surround51.opus", "chained.opus", "holed.opus", "tags_all.opus"};
constexpr size_t kFileCount = std::size(kFiles);

// Everything a thread saw, in order: formats, decoded bytes, seek results, tags.
using Transcript = std::vector<uint8_t>;

void Append(Transcript &t, const void *data, size_t size) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    t.insert(t.end(), bytes, bytes + size);
}

// A player's script: two handles on different files, driven in turn, with
// its own buffer size and seek positions.
Transcript Play(int player) {
    Transcript t;
    const uint32_t size = 4096 + 1000 * static_cast<uint32_t>(player);
    SoundFormat formats[2] = {};
    Handle handles[2] = {OpenHandle(Fixture(kFiles[static_cast<size_t>(player) % kFileCount]), &formats[0]),
                         OpenHandle(Fixture(kFiles[static_cast<size_t>(player + 1) % kFileCount]), &formats[1])};
    Append(t, formats, sizeof formats);
    if (!handles[0] || !handles[1]) return t;
    Bytes buffer(size);
    auto decode = [&](int which, int calls) {
        for (int i = 0; i < calls; ++i) {
            const uint32_t got = Module().decode(handles[which].get(), buffer.data(), size);
            Append(t, &got, sizeof got);
            Append(t, buffer.data(), got);
        }
    };
    auto seek = [&](int which, uint32_t ms) {
        const uint32_t reached = Module().seek(handles[which].get(), ms);
        Append(t, &reached, sizeof reached);
    };
    decode(0, 3);
    decode(1, 2);
    seek(0, formats[0].length_ms / (2 + static_cast<uint32_t>(player) % 3));
    decode(0, 4);
    seek(1, formats[1].length_ms + 1);
    decode(1, 3);
    seek(0, formats[0].length_ms);
    decode(0, 1);
    seek(1, 250 * static_cast<uint32_t>(player));
    decode(1, 1000);  // to its end
    seek(0, 0);
    decode(0, 1000);
    return t;
}

class AppendingSink final : public TagSink {
public:
    explicit AppendingSink(Transcript &t) : t_(t) {}
    void KMP_API reserved_slot0(const char *, const char *) override {}
    void KMP_API reserved_slot1(const char *, const char *) override {}
    void KMP_API put_tag(const char *key, const char *value) override {
        Append(t_, key, std::strlen(key) + 1);
        Append(t_, value, std::strlen(value) + 1);
    }

private:
    Transcript &t_;
};

// A tagger's script: every file a few times, starting at its own.
Transcript QueryTags(int tagger) {
    Transcript t;
    AppendingSink sink(t);
    for (size_t round = 0; round < 3 * kFileCount; ++round) {
        const int32_t result =
            Plugin().tag_info()(Fixture(kFiles[(static_cast<size_t>(tagger) + round) % kFileCount]).c_str(), &sink);
        Append(t, &result, sizeof result);
    }
    return t;
}

TEST(Threads, ManyHandlesAndTagQueriesGiveWhatOneThreadGets) {
    constexpr int kPlayers = 8;
    constexpr int kTaggers = 4;
    ASSERT_NE(Plugin().tag_info(), nullptr);
    std::vector<Transcript> alone;
    for (int p = 0; p < kPlayers; ++p) alone.push_back(Play(p));
    for (int q = 0; q < kTaggers; ++q) alone.push_back(QueryTags(q));
    for (int p = 0; p < kPlayers; ++p) {
        // Decoded audio, not just the formats and a few results.
        ASSERT_GT(alone[static_cast<size_t>(p)].size(), size_t{1} << 19) << "player " << p;
    }
    for (int q = 0; q < kTaggers; ++q) {
        // Tags, not just the results.
        ASSERT_GT(alone[static_cast<size_t>(kPlayers + q)].size(), 3 * kFileCount * sizeof(int32_t) + 100);
    }

    std::vector<Transcript> together(alone.size());
    StartGate start(kPlayers + kTaggers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kPlayers + kTaggers; ++i) {
        threads.emplace_back([&, i] {
            start.ArriveAndWait();
            together[static_cast<size_t>(i)] = i < kPlayers ? Play(i) : QueryTags(i - kPlayers);
        });
    }
    for (std::thread &t : threads) t.join();
    for (size_t i = 0; i < alone.size(); ++i) {
        EXPECT_TRUE(together[i] == alone[i]) << (i < kPlayers ? "player " : "tagger ") << i;
    }
}

}  // namespace
