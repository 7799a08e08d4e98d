// Holds a file open as another program would, for the sharing tests: with
// the access and share mode given, until its standard input ends.
//   kmp_hold_file PATH ACCESS SHARE    (ACCESS and SHARE in hexadecimal)
// Writes "held\n" once the file is open, or "error N\n" with the system's
// error code and exits 1. The parent holds the write end of our input, so
// the file is let go when the parent says so or when the parent ends.

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

void Say(HANDLE out, const char *text) {
    DWORD written = 0;
    WriteFile(out, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

}  // namespace

int main() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 4) {
        Say(out, "usage: kmp_hold_file PATH ACCESS SHARE\n");
        return 2;
    }
    const DWORD access = std::wcstoul(argv[2], nullptr, 16);
    const DWORD share = std::wcstoul(argv[3], nullptr, 16);
    const HANDLE file = CreateFileW(argv[1], access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        char message[32];
        std::snprintf(message, sizeof message, "error %lu\n", GetLastError());
        Say(out, message);
        return 1;
    }
    Say(out, "held\n");
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char c;
    DWORD got = 0;
    while (ReadFile(in, &c, 1, &got, nullptr) && got != 0) {
    }
    CloseHandle(file);
    LocalFree(argv);
    return 0;
}
