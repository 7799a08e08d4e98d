// The plug-in only reads the files it plays, so while one plays it stays the
// user's: other programs may rename, move or delete it, and playback goes on
// to the end from the open handle. A file that another program holds without
// sharing is refused as any unreadable file is. Each test works on a copy of
// its own, since the suite's tests run side by side on one fixture folder.

#include "Harness.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::wstring Wide(const std::string &utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), n);
    wide.resize(wide.size() - 1);
    return wide;
}

// Whether nothing, not even a file waiting for its last handle to close
// before it goes, is left under the name.
bool Gone(const std::wstring &path) {
    return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND;
}

// A copy of a fixture for one test, named after the test and the fixture.
class ScratchCopy {
public:
    explicit ScratchCopy(const std::string &fixture) {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char &c : name) {
            if (c == '/') c = '_';
        }
        path_ = Fixture("sharing-" + name + "-" + fixture);
        wide_ = Wide(path_);
        copied_ = CopyFileW(Wide(Fixture(fixture)).c_str(), wide_.c_str(), FALSE) != 0;
    }
    ~ScratchCopy() { DeleteFileW(wide_.c_str()); }
    ScratchCopy(const ScratchCopy &) = delete;
    ScratchCopy &operator=(const ScratchCopy &) = delete;

    bool copied() const { return copied_; }
    // The name as the host passes it (the fixture folder's path is ASCII).
    const std::string &path() const { return path_; }
    const std::wstring &wide() const { return wide_; }

    bool MoveTo(const std::wstring &to) {
        if (!MoveFileExW(wide_.c_str(), to.c_str(), 0)) return false;
        wide_ = to;
        return true;
    }

private:
    std::string path_;
    std::wstring wide_;
    bool copied_ = false;
};

// Another process with a file open: kmp_hold_file, which keeps it until its
// standard input, our pipe, is closed. It inherits whatever handles of this
// process can be inherited, as a child of the player would.
class FileHolder {
public:
    FileHolder() = default;
    ~FileHolder() { Release(); }
    FileHolder(const FileHolder &) = delete;
    FileHolder &operator=(const FileHolder &) = delete;

    // Returns once the holder has the file open: empty, or what went wrong.
    std::string Hold(const std::wstring &path, DWORD access, DWORD share) {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        HANDLE child_in = nullptr, child_out = nullptr, said = nullptr;
        if (!CreatePipe(&child_in, &input_, &inheritable, 0)) return "no pipe";
        if (!CreatePipe(&said, &child_out, &inheritable, 0)) {
            CloseHandle(child_in);
            return "no pipe";
        }
        SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(said, HANDLE_FLAG_INHERIT, 0);

        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = child_in;
        startup.hStdOutput = child_out;
        startup.hStdError = child_out;
        wchar_t modes[32];
        std::swprintf(modes, 32, L" %lx %lx", access, share);
        const std::wstring program = Wide(KMP_HOLD_FILE_PATH);
        std::wstring command = L"\"" + program + L"\" \"" + path + L"\"" + modes;
        PROCESS_INFORMATION process{};
        const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                            nullptr, &startup, &process);
        CloseHandle(child_in);
        CloseHandle(child_out);
        if (!started) {
            CloseHandle(said);
            return "cannot start " KMP_HOLD_FILE_PATH ": error " + std::to_string(GetLastError());
        }
        CloseHandle(process.hThread);
        process_ = process.hProcess;

        // One line; the pipe breaks instead if the holder ends without one.
        std::string line;
        char c = 0;
        DWORD got = 0;
        while (ReadFile(said, &c, 1, &got, nullptr) && got == 1 && c != '\n') line += c;
        CloseHandle(said);
        return line == "held" ? "" : "the holder said: " + line;
    }

    void Release() {
        if (input_ != nullptr) CloseHandle(input_);
        input_ = nullptr;
        if (process_ == nullptr) return;
        if (WaitForSingleObject(process_, 30000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
        CloseHandle(process_);
        process_ = nullptr;
    }

private:
    HANDLE input_ = nullptr;
    HANDLE process_ = nullptr;
};

class PlayingFileTest : public ::testing::TestWithParam<const char *> {};

// The copy is renamed between two blocks and deleted before a seek, which
// makes the library read at a new place; a second handle on the untouched
// fixture takes the same steps, and every result must match it.
TEST_P(PlayingFileTest, IsRenamedAndDeletedAndPlaysOnToTheEnd) {
    const char *fixture = GetParam();
    ScratchCopy copy(fixture);
    ASSERT_TRUE(copy.copied());
    const std::wstring first_name = copy.wide();
    SoundFormat f{};
    Handle playing = OpenHandle(copy.path(), &f);
    const Handle undisturbed = OpenHandle(Fixture(fixture));
    ASSERT_TRUE(playing);
    ASSERT_TRUE(undisturbed);
    Bytes ours(f.block_bytes), theirs(f.block_bytes);
    const auto next_blocks_match = [&] {
        const uint32_t got = Module().decode(playing.get(), ours.data(), f.block_bytes);
        return got != 0 && got == Module().decode(undisturbed.get(), theirs.data(), f.block_bytes) && ours == theirs;
    };
    ASSERT_TRUE(next_blocks_match());

    ASSERT_TRUE(copy.MoveTo(first_name + L".renamed")) << "MoveFileExW: error " << GetLastError();
    EXPECT_TRUE(Gone(first_name));
    EXPECT_TRUE(next_blocks_match());
    ASSERT_TRUE(DeleteFileW(copy.wide().c_str())) << "DeleteFileW: error " << GetLastError();
    EXPECT_EQ(Module().seek(playing.get(), f.length_ms / 2), Module().seek(undisturbed.get(), f.length_ms / 2));
    const Bytes rest = DecodeAll(playing.get(), f.block_bytes);
    EXPECT_FALSE(rest.empty());
    EXPECT_TRUE(rest == DecodeAll(undisturbed.get(), f.block_bytes));

    // The handle was the last thing keeping the file; closing lets it go.
    playing.reset();
    EXPECT_TRUE(Gone(copy.wide()));
}

INSTANTIATE_TEST_SUITE_P(Files, PlayingFileTest, ::testing::Values("stereo.opus", "chained.opus"),
                         [](const auto &p) {
                             std::string name = p.param;
                             return name.substr(0, name.find('.'));
                         });

// However an open or a tag query ends, nothing of the plug-in holds the file
// afterwards: deleted, it is gone at once, where a handle left open would
// keep it waiting.
struct WayOut {
    const char *label;
    const char *fixture;
    bool opens;
};

const WayOut kWaysOut[] = {
    {"played_and_closed", "tags_all.opus", true},
    // Opened, then refused by the library: the stream it was handed is ours to close.
    {"not_ogg_opus", "vorbis.ogg", false},
    {"empty", "empty.opus", false},
};

void PrintTo(const WayOut &w, std::ostream *os) { *os << w.label; }

class WayOutTest : public ::testing::TestWithParam<WayOut> {};

TEST_P(WayOutTest, LeavesTheFileFree) {
    const WayOut &w = GetParam();
    ScratchCopy copy(w.fixture);
    ASSERT_TRUE(copy.copied());
    {
        const Handle h = OpenHandle(copy.path());
        EXPECT_EQ(static_cast<bool>(h), w.opens);
        if (h) DecodeAll(h.get(), 46080);
    }
    RecordingSink sink;
    EXPECT_EQ(Plugin().tag_info()(copy.path().c_str(), &sink), w.opens ? 1 : 0);
    ASSERT_TRUE(DeleteFileW(copy.wide().c_str())) << "DeleteFileW: error " << GetLastError();
    EXPECT_TRUE(Gone(copy.wide()));
}

INSTANTIATE_TEST_SUITE_P(Files, WayOutTest, ::testing::ValuesIn(kWaysOut),
                         [](const auto &p) { return std::string(p.param.label); });

// A program the player starts while a file plays, with handle inheritance
// on (as any that redirects a child's output must), does not get the file:
// once the player closes it, it can go, though the child still runs.
TEST(ChildProcessTest, DoesNotInheritAFileThatPlays) {
    ScratchCopy playing_copy("stereo.opus");
    ScratchCopy other("mono.opus");
    ASSERT_TRUE(playing_copy.copied());
    ASSERT_TRUE(other.copied());
    Handle playing = OpenHandle(playing_copy.path());
    ASSERT_TRUE(playing);
    FileHolder child;
    ASSERT_EQ(child.Hold(other.wide(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE), "");
    playing.reset();
    ASSERT_TRUE(DeleteFileW(playing_copy.wide().c_str())) << "DeleteFileW: error " << GetLastError();
    EXPECT_TRUE(Gone(playing_copy.wide())) << "the child process holds the file the player closed";
}

// Programs holding the file as editors and file managers do. Whether the
// plug-in can read it meanwhile is decided by the share mode against the
// plug-in's own: it asks for reading only, and lets others do anything.
struct Holder {
    const char *label;
    DWORD access;
    DWORD share;
    bool opens;
};

const Holder kHolders[] = {
    {"shares_nothing", GENERIC_READ | GENERIC_WRITE, 0, false},
    {"shares_reading_only", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, true},
    // Open with the right to delete or rename it: a plug-in that would not
    // share that could not read the file meanwhile.
    {"may_delete_it", GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
};

void PrintTo(const Holder &h, std::ostream *os) { *os << h.label; }

class HeldFileTest : public ::testing::TestWithParam<Holder> {};

TEST_P(HeldFileTest, OpensOrIsRefusedCleanlyByItsShareMode) {
    const Holder &holder = GetParam();
    ScratchCopy copy("tags_all.opus");
    ASSERT_TRUE(copy.copied());
    const Bytes undisturbed = DecodeFile(Fixture("tags_all.opus"), 46080);
    ASSERT_FALSE(undisturbed.empty());
    FileHolder other;
    ASSERT_EQ(other.Hold(copy.wide(), holder.access, holder.share), "");

    SoundFormat f;
    std::memset(&f, 0xA5, sizeof f);
    const SoundFormat before = f;
    const Handle h(Module().open(copy.path().c_str(), &f));
    RecordingSink sink;
    const int32_t tags = Plugin().tag_info()(copy.path().c_str(), &sink);
    if (holder.opens) {
        ASSERT_TRUE(h);
        EXPECT_TRUE(DecodeAll(h.get(), f.block_bytes) == undisturbed);
        EXPECT_EQ(tags, 1);
        EXPECT_EQ(sink.pairs.size(), 6u);
        return;
    }
    EXPECT_FALSE(h);
    EXPECT_EQ(std::memcmp(&f, &before, sizeof f), 0) << "a refused open wrote the host's format";
    EXPECT_EQ(tags, 0);
    EXPECT_TRUE(sink.pairs.empty());

    // The holder's doing, not the file's: once it lets go, both succeed.
    other.Release();
    EXPECT_TRUE(OpenHandle(copy.path()));
    RecordingSink after;
    EXPECT_EQ(Plugin().tag_info()(copy.path().c_str(), &after), 1);
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldFileTest, ::testing::ValuesIn(kHolders),
                         [](const auto &p) { return std::string(p.param.label); });

}  // namespace
