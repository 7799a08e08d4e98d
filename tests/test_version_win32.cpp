// The DLL's version resource, read back as Explorer's Properties and the
// tools that take stock of plug-ins read it: from the file, through
// version.dll. The DLL is the one the tests loaded.

#include "Harness.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

std::wstring Widen(const char *text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), n);
    wide.resize(static_cast<size_t>(n - 1));
    return wide;
}

HMODULE LoadedPlugin() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&Module()), &module);
    return module;
}

// The resource as GetFileVersionInfoW copies it out of the file; empty when
// the file has none.
std::vector<BYTE> VersionInfo() {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(LoadedPlugin(), path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    DWORD unused = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &unused);
    std::vector<BYTE> info(size);
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, info.data())) info.clear();
    return info;
}

// The value under a sub-block, or null; *bytes is its size as stored.
const void *Query(std::vector<BYTE> &info, const wchar_t *sub_block, UINT *bytes) {
    void *value = nullptr;
    *bytes = 0;
    if (info.empty() || !VerQueryValueW(info.data(), sub_block, &value, bytes)) return nullptr;
    return value;
}

BOOL CALLBACK AddLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR languages) {
    reinterpret_cast<std::vector<LANGID> *>(languages)->push_back(language);
    return TRUE;
}

TEST(VersionResource, IsOneResourceInTheNeutralLanguage) {
    std::vector<LANGID> languages;
    EXPECT_TRUE(EnumResourceLanguagesW(LoadedPlugin(), MAKEINTRESOURCEW(16) /* RT_VERSION */,
                                       MAKEINTRESOURCEW(VS_VERSION_INFO), AddLanguage,
                                       reinterpret_cast<LONG_PTR>(&languages)));
    EXPECT_EQ(languages, std::vector<LANGID>{MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)});
}

// The numbers Explorer shows as file and product version are the release's,
// counted in decimals: 1.01 is 1.1.0.0, 1.10 would be 1.10.0.0.
TEST(VersionResource, FixedPartCarriesTheReleasesVersion) {
    std::vector<BYTE> info = VersionInfo();
    UINT bytes = 0;
    const auto *fixed = static_cast<const VS_FIXEDFILEINFO *>(Query(info, L"\\", &bytes));
    ASSERT_NE(fixed, nullptr) << "no version resource";
    ASSERT_EQ(bytes, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    const std::string version = KMP_RELEASE_VERSION;
    const size_t dot = version.find('.');
    ASSERT_NE(dot, std::string::npos) << version;
    const DWORD major_minor = std::stoul(version.substr(0, dot)) << 16 | std::stoul(version.substr(dot + 1));
    EXPECT_EQ(fixed->dwFileVersionMS, major_minor);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, major_minor);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileFlagsMask, static_cast<DWORD>(VS_FFI_FILEFLAGSMASK));
    EXPECT_EQ(fixed->dwFileFlags, 0u) << "neither a debug nor a pre-release build";
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    EXPECT_EQ(fixed->dwFileSubtype, 0u);
    EXPECT_EQ(fixed->dwFileDateMS, 0u) << "a date would make each build different";
    EXPECT_EQ(fixed->dwFileDateLS, 0u);
}

// One string table, U.S. English in UTF-16, and the translation list naming
// exactly it, so that every reader finds the strings below.
TEST(VersionResource, NamesOneEnglishUnicodeTable) {
    std::vector<BYTE> info = VersionInfo();
    UINT bytes = 0;
    const auto *pairs = static_cast<const WORD *>(Query(info, L"\\VarFileInfo\\Translation", &bytes));
    ASSERT_NE(pairs, nullptr);
    ASSERT_EQ(bytes, 2 * sizeof(WORD));
    EXPECT_EQ(pairs[0], MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    EXPECT_EQ(pairs[1], 1200u);
}

struct StringField {
    const char *name;
    std::string (*expected)();
};

const StringField kStringFields[] = {
    {"FileDescription", [] { return std::string("Opus decoder plugin for KbMedia Player"); }},
    {"FileVersion", [] { return std::string(KMP_RELEASE_VERSION); }},
    {"ProductVersion", [] { return std::string(KMP_RELEASE_VERSION); }},
    {"ProductName", [] { return std::string("kmp-opus"); }},
    {"OriginalFilename", [] { return std::string("kmp_opus.kpi"); }},
    // Ours and the libraries' holders, as the record credits them.
    {"LegalCopyright", [] { return std::string(Module().credits); }},
};

void PrintTo(const StringField &field, std::ostream *os) { *os << field.name; }

class VersionStringTest : public ::testing::TestWithParam<StringField> {};

TEST_P(VersionStringTest, HoldsTheReleasesText) {
    std::vector<BYTE> info = VersionInfo();
    const std::wstring sub_block = L"\\StringFileInfo\\040904B0\\" + Widen(GetParam().name);
    UINT chars = 0;
    const auto *value = static_cast<const wchar_t *>(Query(info, sub_block.c_str(), &chars));
    ASSERT_NE(value, nullptr) << GetParam().name << " is missing";
    // The length counts the terminating NUL, which a reader relies on.
    ASSERT_GE(chars, 1u);
    EXPECT_EQ(value[chars - 1], L'\0');
    EXPECT_EQ(std::wstring(value), Widen(GetParam().expected().c_str()));
}

INSTANTIATE_TEST_SUITE_P(Fields, VersionStringTest, ::testing::ValuesIn(kStringFields),
                         [](const auto &p) { return std::string(p.param.name); });

}  // namespace
