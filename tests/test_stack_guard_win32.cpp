// The DLLs' stack protector and checked copies: the guard the plug-in seeds
// is this process's own, and a broken one, or a copy past the end of its
// buffer, ends the process at once with the status the system gives a failed
// stack cookie (tests/stack_smash_win32.cpp does the breaking, in a process
// of its own).

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct ChildRun {
    DWORD status = 0;
    std::string output;
};

// Runs the program with the argument, its output through a pipe.
ChildRun RunSmash(const char *what) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    ChildRun run;
    if (!CreatePipe(&read, &write, &inherit, 0)) return run;
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    std::string command = std::string("\"" KMP_STACK_SMASH_PATH "\" ") + what;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    startup.hStdError = write;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &process);
    CloseHandle(write);
    if (started) {
        char chunk[256];
        for (DWORD got = 0; ReadFile(read, chunk, sizeof chunk, &got, nullptr) && got > 0;) run.output.append(chunk, got);
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &run.status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(read);
    return run;
}

TEST(StackGuard, IsSeededAnewInEveryProcess) {
    const ChildRun first = RunSmash("guard");
    const ChildRun second = RunSmash("guard");
    ASSERT_EQ(first.status, 0u) << first.output;
    ASSERT_EQ(second.status, 0u) << second.output;
    const unsigned long long a = std::stoull(first.output, nullptr, 16);
    const unsigned long long b = std::stoull(second.output, nullptr, 16);
    EXPECT_NE(a, b) << "the same guard in two processes";
    // Not the value it holds before it is seeded.
    EXPECT_NE(a, static_cast<unsigned long long>(static_cast<uintptr_t>(0x2F8D5E1C6B3A4700ull)));
    EXPECT_EQ(a & 0xFF, 0u) << "the guard's lowest byte stops a string copy";
}

TEST(StackGuard, ABrokenGuardOrAnOvercopyEndsTheProcessAtOnce) {
    for (const char *what : {"smash", "overcopy"}) {
        const ChildRun run = RunSmash(what);
        EXPECT_EQ(run.status, static_cast<DWORD>(STATUS_STACK_BUFFER_OVERRUN)) << what << ": " << run.output;
        EXPECT_EQ(run.output.find("returned"), std::string::npos) << what << " went on: " << run.output;
    }
}

}  // namespace
