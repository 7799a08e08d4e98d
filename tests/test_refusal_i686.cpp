// On a processor without SSE2 the 32-bit plug-in refuses to be used, where
// it would otherwise fault at its first decoding and take the player with
// it. kmp_opus_nosse2.kpi is the DLL built with its processor check told
// that SSE2 is missing: both exports must refuse, and nothing else of the
// plug-in may run. That is seen from outside: every call the DLL makes to
// another module (the file's open, the heap, anything of the system's) goes
// through its import address table, which the test points at counting
// stubs, and the sink counts its own calls. The same counting on the shipped
// DLL, whose tag query does open the file, shows that it sees such calls.

#include "Harness.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Points every entry of a module's import address table at a stub that
// counts the call and goes on to the import; puts the table back on
// destruction.
class ImportCounter {
public:
    explicit ImportCounter(HMODULE module) {
        auto *base = reinterpret_cast<uint8_t *>(module);
        const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
        const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY &imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (auto *dll = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
             dll->Name != 0; ++dll) {
            auto *slot = reinterpret_cast<DWORD *>(base + dll->FirstThunk);
            const auto *name = reinterpret_cast<const DWORD *>(
                base + (dll->OriginalFirstThunk != 0 ? dll->OriginalFirstThunk : dll->FirstThunk));
            for (; *slot != 0; ++slot, ++name) {
                std::string label = reinterpret_cast<const char *>(base + dll->Name);
                if ((*name & IMAGE_ORDINAL_FLAG32) == 0) {
                    label += std::string("!") + reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + *name)->Name;
                }
                entries_.push_back({slot, *slot, std::move(label)});
            }
        }
        if (entries_.empty()) return;

        // Per entry: its count, the import's address, and the stub
        //   lock incl count ; jmp *import
        // which leaves the stack, the arguments and the result alone.
        const size_t n = entries_.size();
        block_ = static_cast<uint8_t *>(
            VirtualAlloc(nullptr, n * (kStub + 8), MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
        if (block_ == nullptr) return;
        counts_ = reinterpret_cast<volatile LONG *>(block_ + n * kStub);
        auto *targets = reinterpret_cast<DWORD *>(block_ + n * kStub + n * 4);
        for (size_t i = 0; i < n; ++i) {
            counts_[i] = 0;
            targets[i] = entries_[i].original;
            uint8_t *stub = block_ + i * kStub;
            const auto count_at = static_cast<DWORD>(reinterpret_cast<uintptr_t>(&counts_[i]));
            const auto target_at = static_cast<DWORD>(reinterpret_cast<uintptr_t>(&targets[i]));
            const uint8_t code[kStub] = {0xF0, 0xFF, 0x05, 0, 0, 0, 0, 0xFF, 0x25, 0, 0, 0, 0, 0xCC, 0xCC, 0xCC};
            std::memcpy(stub, code, kStub);
            std::memcpy(stub + 3, &count_at, 4);
            std::memcpy(stub + 9, &target_at, 4);
        }
        FlushInstructionCache(GetCurrentProcess(), block_, n * kStub);
        for (size_t i = 0; i < n; ++i) Write(entries_[i].slot, static_cast<DWORD>(reinterpret_cast<uintptr_t>(block_ + i * kStub)));
        patched_ = true;
    }

    ~ImportCounter() {
        if (patched_) {
            for (const Entry &e : entries_) Write(e.slot, e.original);
        }
        if (block_ != nullptr) VirtualFree(block_, 0, MEM_RELEASE);
    }
    ImportCounter(const ImportCounter &) = delete;
    ImportCounter &operator=(const ImportCounter &) = delete;

    bool ready() const { return patched_; }
    size_t imports() const { return entries_.size(); }

    // The imports called since the table was patched, with their counts.
    std::string Called() const {
        std::string out;
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (counts_[i] != 0) out += entries_[i].label + " x" + std::to_string(counts_[i]) + " ";
        }
        return out;
    }

private:
    static constexpr size_t kStub = 16;

    struct Entry {
        DWORD *slot;
        DWORD original;
        std::string label;
    };

    static void Write(DWORD *slot, DWORD value) {
        DWORD protection = 0;
        VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
        *slot = value;
        VirtualProtect(slot, sizeof *slot, protection, &protection);
    }

    std::vector<Entry> entries_;
    uint8_t *block_ = nullptr;
    volatile LONG *counts_ = nullptr;
    bool patched_ = false;
};

struct Library {
    explicit Library(const char *path) : module(LoadLibraryA(path)) {}
    ~Library() {
        if (module != nullptr) FreeLibrary(module);
    }
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    KmpGetModuleFn get_module() const {
        return reinterpret_cast<KmpGetModuleFn>(reinterpret_cast<void *>(GetProcAddress(module, "kmp_GetTestModule")));
    }
    KmpGetTagInfoFn tag_info() const {
        return reinterpret_cast<KmpGetTagInfoFn>(reinterpret_cast<void *>(GetProcAddress(module, "kmp_GetTestTagInfo")));
    }

    HMODULE module;
};

TEST(Sse2RefusalTest, BothExportsRefuseAndNothingElseRuns) {
    const Library dll(KMP_NOSSE2_PLUGIN_PATH);
    ASSERT_NE(dll.module, nullptr) << "cannot load " KMP_NOSSE2_PLUGIN_PATH;
    ASSERT_NE(dll.get_module(), nullptr);
    ASSERT_NE(dll.tag_info(), nullptr);
    const ImportCounter counter(dll.module);
    ASSERT_TRUE(counter.ready());
    ASSERT_GT(counter.imports(), 0u);

    // Asked twice each, in both orders: the answer, once found, stays.
    RecordingSink sink;
    const std::string file = Fixture("tags_all.opus");
    EXPECT_EQ(dll.tag_info()(file.c_str(), &sink), 0);
    EXPECT_EQ(dll.get_module()(), nullptr);
    EXPECT_EQ(dll.get_module()(), nullptr);
    EXPECT_EQ(dll.tag_info()(file.c_str(), &sink), 0);
    EXPECT_TRUE(sink.pairs.empty());
    EXPECT_EQ(sink.wrong_slot_calls, 0);
    EXPECT_EQ(counter.Called(), "") << "the refusing DLL called out of itself";
}

TEST(Sse2RefusalTest, TheCountingSeesWhatTheShippedDllCalls) {
    const Library dll(KMP_PLUGIN_PATH);
    ASSERT_NE(dll.module, nullptr);
    const ImportCounter counter(dll.module);
    ASSERT_TRUE(counter.ready());
    ASSERT_NE(dll.get_module()(), nullptr);
    // Handing out the record calls nothing but, the first time in the
    // process, what seeds the stack protector's guard (module/StackGuard.h).
    const std::string seeding =
        "KERNEL32.dll!GetCurrentProcessId x1 KERNEL32.dll!GetCurrentThreadId x1 KERNEL32.dll!GetSystemTimeAsFileTime x1 "
        "KERNEL32.dll!GetTickCount x1 KERNEL32.dll!QueryPerformanceCounter x1 ";
    const std::string first = counter.Called();
    EXPECT_TRUE(first.empty() || first == seeding) << first;
    ASSERT_NE(dll.get_module()(), nullptr);
    EXPECT_EQ(counter.Called(), first) << "the second record handed out called out of the DLL";
    RecordingSink sink;
    EXPECT_EQ(dll.tag_info()(Fixture("tags_all.opus").c_str(), &sink), 1);
    EXPECT_EQ(sink.pairs.size(), 6u);
    EXPECT_NE(counter.Called().find("KERNEL32.dll!CreateFileW"), std::string::npos) << counter.Called();
}

}  // namespace
