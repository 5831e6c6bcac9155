// Fuzz harness of the INI profile reader and writer: each input is a profile file; every
// section and key it lists is read, then a new key is written into its first section. Besides
// crashes and sanitizer reports it stops on broken promises: a list or text past its buffer, a
// write reported as done that does not read back, or one that changes another key's value.
// One thread.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "locked_file.h"
#include "oxla_testing/fuzz_harness.h"
#include "text_utf.h"
#include "win32/profile.h"

namespace {

std::string g_folder;
std::wstring g_file;

constexpr DWORD kBuffer = 16384;  // characters; inputs are kept below it

// The real calls but fsync: the harness's temporary file needs no crash safety, and the sync
// would be most of each run's time.
int OpenFile(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
int NoSync(int) {
    return 0;
}
constexpr compat_win32::FileSysCalls kCalls = {&OpenFile, &::write, &NoSync, &::rename, &::flock};
constexpr wchar_t kProbeKey[] = L"zz_fuzz_probe_key";

// The null-separated names of a list read into a buffer with guard characters after it.
std::vector<std::wstring> ReadList(DWORD (*read)(std::wstring*, DWORD)) {
    std::wstring buffer(kBuffer + 4, L'#');
    const DWORD length = read(&buffer, kBuffer);
    FUZZ_CHECK(length < kBuffer && buffer.compare(kBuffer, 4, L"####") == 0);
    std::vector<std::wstring> names;
    for (size_t at = 0; at < length;) {
        const size_t end = buffer.find(L'\0', at);
        names.push_back(buffer.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

// Every (section, key) -> value the file shows, first section of a name only.
std::map<std::pair<std::wstring, std::wstring>, std::wstring> ReadEverything() {
    std::map<std::pair<std::wstring, std::wstring>, std::wstring> values;
    const std::vector<std::wstring> sections = ReadList([](std::wstring* out, DWORD size) {
        return GetPrivateProfileSectionNamesW(out->data(), size, g_file.c_str());
    });
    for (size_t s = 0; s < sections.size() && s < 16; ++s) {
        const std::wstring& section = sections[s];
        std::wstring entries(kBuffer, L'\0');
        GetPrivateProfileSectionW(section.c_str(), entries.data(), kBuffer, g_file.c_str());
        static std::wstring current;
        current = section;
        const std::vector<std::wstring> keys = ReadList([](std::wstring* out, DWORD size) {
            return GetPrivateProfileStringW(current.c_str(), nullptr, L"", out->data(), size,
                                            g_file.c_str());
        });
        for (size_t k = 0; k < keys.size() && k < 32; ++k) {
            std::wstring value(kBuffer, L'\0');
            const DWORD length = GetPrivateProfileStringW(section.c_str(), keys[k].c_str(), L"",
                                                          value.data(), kBuffer, g_file.c_str());
            GetPrivateProfileIntW(section.c_str(), keys[k].c_str(), 0, g_file.c_str());
            values.emplace(std::make_pair(compat_win32::FoldCase(section),
                                          compat_win32::FoldCase(keys[k])),
                           value.substr(0, length));
        }
    }
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_folder = oxla_testing::MakeFuzzFolderOrAbort("oxla_profile_fuzz");
    g_file = compat_win32::Utf8ToWide(g_folder + "/fuzz.ini");
    compat_win32::SetFileSysCallsForTesting(&kCalls);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8 * 1024)
        return 0;
    const std::string path = g_folder + "/fuzz.ini";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    const auto before = ReadEverything();
    std::wstring section = L"FuzzSection";
    if (!before.empty()) {
        section = before.begin()->first.first;
    }
    if (WritePrivateProfileStringW(section.c_str(), kProbeKey, L"probe value", g_file.c_str())) {
        wchar_t back[64] = L"";
        GetPrivateProfileStringW(section.c_str(), kProbeKey, L"", back, 64, g_file.c_str());
        FUZZ_CHECK(std::wstring(back) == L"probe value");
        const auto after = ReadEverything();
        for (const auto& [name, value] : before) {
            if (name.second == compat_win32::FoldCase(kProbeKey))
                continue;
            const auto found = after.find(name);
            FUZZ_CHECK(found != after.end() && found->second == value);
        }
    }
    std::filesystem::remove(path);
    return 0;
}
