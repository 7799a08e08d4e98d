// A host may unload an idle plug-in and load it again for the next file, so
// each load, use and unload must give back all it took: private memory (the
// heap and whatever the DLL's start-up allocates), handles and TLS indexes.
// After a warm-up that lets the process's own heap and Wine's loader settle,
// the cycles may not grow private bytes by more than half a KiB each, nor
// the handle count or the TLS indexes in use at all.

#include "Harness.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kWarmUpCycles = 30;
constexpr int kCycles = 300;
constexpr int64_t kMaxGrowthPerCycle = 512;

std::string PluginPath() {
    const char *env = std::getenv("KMP_PLUGIN");
    return env != nullptr && *env != '\0' ? env : KMP_PLUGIN_PATH;
}

// TlsAlloc hands out the lowest free index, so only taking every free one
// counts them all, wherever a leaked one sits.
int FreeTlsIndexes() {
    std::vector<DWORD> taken;
    for (DWORD index; (index = TlsAlloc()) != TLS_OUT_OF_INDEXES;) taken.push_back(index);
    for (const DWORD index : taken) TlsFree(index);
    return static_cast<int>(taken.size());
}

// The process's open handles, counted by asking for each handle value in
// turn whether it is one. GetProcessHandleCount would be the plain way, but
// Wine 8 answers it with 0 whatever is open, which no leak could move. The
// system's handle list (NtQuerySystemInformation) is no way either: Wine 8's
// server walks every process's table for it and, with processes starting
// and ending beside it, crashes now and then, taking every program of the
// prefix with it. Handle values are multiples of 4, and freed ones are
// handed out again before the table grows, so a process's handles lie close
// together: a run of 4096 unused values ends the scan.
int64_t OpenHandles() {
    constexpr uintptr_t kStep = 4;
    constexpr uintptr_t kGap = 4096 * kStep;
    int64_t open = 0;
    uintptr_t highest = 0;
    for (uintptr_t value = kStep; value <= highest + kGap; value += kStep) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++open;
            highest = value;
        }
    }
    return open;
}

struct ProcessFigures {
    int64_t private_bytes = 0;
    int64_t handles = 0;
    int free_tls_indexes = 0;
};

ProcessFigures Measure() {
    ProcessFigures f;
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&memory), sizeof memory)) {
        // The commit charge. Windows gives it in both fields; Wine 8 leaves
        // PrivateUsage at 0 and gives its private resident bytes in the
        // other.
        f.private_bytes = static_cast<int64_t>(memory.PrivateUsage != 0 ? memory.PrivateUsage : memory.PagefileUsage);
    }
    f.handles = OpenHandles();
    f.free_tls_indexes = FreeTlsIndexes();
    return f;
}

// One load, use and unload, as a player that unloads idle plug-ins does it:
// every entry with real files, a failed open, the null cases, the tag query.
// Returns what went wrong, empty if nothing.
std::string Cycle(const std::string &dll) {
    std::string error;
    const std::unique_ptr<PluginLibrary> plugin = PluginLibrary::Load(dll, &error);
    if (!plugin) return error;
    const ModuleRecord &m = plugin->record();
    for (const char *file : {"stereo.opus", "surround51.opus"}) {
        SoundFormat f{};
        DecoderHandle h = m.open(Fixture(file).c_str(), &f);
        if (h == nullptr) return std::string("cannot open ") + file;
        Bytes buffer(f.block_bytes);
        for (int i = 0; i < 3; ++i) m.decode(h, buffer.data(), f.block_bytes);
        if (m.seek(h, f.length_ms / 2) == 0) return std::string("cannot seek in ") + file;
        m.decode(h, buffer.data(), f.block_bytes);
        m.close(h);
    }
    SoundFormat untouched{};
    if (m.open(Fixture("vorbis.ogg").c_str(), &untouched) != nullptr ||
        m.open(Fixture("missing.opus").c_str(), &untouched) != nullptr) {
        return "a file that is not Ogg Opus opened";
    }
    m.close(nullptr);
    m.decode(nullptr, nullptr, 0);
    m.seek(nullptr, 0);
    RecordingSink sink;
    if (plugin->tag_info()(Fixture("tags_all.opus").c_str(), &sink) != 1 || sink.pairs.size() != 6) {
        return "the tag query did not deliver six tags";
    }
    if (plugin->tag_info()(Fixture("vorbis.ogg").c_str(), &sink) != 0 ||
        plugin->tag_info()(Fixture("tags_all.opus").c_str(), nullptr) != 0) {
        return "the tag query accepted what it must refuse";
    }
    return {};
}

TEST(UnloadTest, LoadUseUnloadCyclesLeaveNothingBehind) {
    const std::string dll = PluginPath();
    for (int i = 0; i < kWarmUpCycles; ++i) ASSERT_EQ(Cycle(dll), "") << "warm-up cycle " << i;
    ASSERT_EQ(GetModuleHandleA(dll.c_str()), nullptr) << "the plug-in stayed loaded";

    const ProcessFigures before = Measure();
    ASSERT_GT(before.private_bytes, 0) << "GetProcessMemoryInfo gave no private bytes";
    ASSERT_GT(before.handles, 0) << "no handle of this process answered";
    for (int i = 0; i < kCycles; ++i) ASSERT_EQ(Cycle(dll), "") << "cycle " << i;
    const ProcessFigures after = Measure();

    const int64_t growth = after.private_bytes - before.private_bytes;
    std::printf("%d cycles after %d: private bytes %lld -> %lld (%+.1f per cycle), handles %lld -> %lld, "
                "free TLS indexes %d -> %d\n",
                kCycles, kWarmUpCycles, static_cast<long long>(before.private_bytes),
                static_cast<long long>(after.private_bytes), static_cast<double>(growth) / kCycles,
                static_cast<long long>(before.handles), static_cast<long long>(after.handles),
                before.free_tls_indexes, after.free_tls_indexes);
    EXPECT_LE(growth, kMaxGrowthPerCycle * kCycles) << "private bytes grew by " << growth / kCycles << " per cycle";
    EXPECT_LE(after.handles, before.handles);
    EXPECT_GE(after.free_tls_indexes, before.free_tls_indexes);
}

}  // namespace
