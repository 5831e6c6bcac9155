// Modules by their Windows names: the program folder, the name rule, and registered names.
#include "win32/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "win32/testing/temp_dir.h"
#include "win32/last_error.h"
#include "win32/system_calls.h"

namespace {

using AnswerFunction = int (*)();

// The test module sits next to this test program, in its program folder.
const std::string kModulePath = OXLA_TEST_MODULE;
const std::string kProgramFolder = kModulePath.substr(0, kModulePath.find_last_of('/') + 1);

TEST(ModuleTest, WindowsNameLoadsTheModuleBesideTheProgram) {
    HMODULE module = LoadLibraryW(L"OxlaShellTestModule.dll");
    ASSERT_NE(module, nullptr) << GetLastError();
    auto answer = reinterpret_cast<AnswerFunction>(GetProcAddress(module, "OxlaTestModuleAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(GetProcAddress(module, "NoSuchFunction"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(1))),
              nullptr);  // ordinals are not exported here
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

    // The same module under other spellings: counted, and found without loading.
    HMODULE again = LoadLibraryW((L"oxlashelltestmodule" + std::wstring()).c_str());
    EXPECT_EQ(again, nullptr);  // file names on Linux keep their case
    std::wstring absolute;
    ASSERT_TRUE(win32::Utf8ToUtf16(kModulePath, absolute));
    again = LoadLibraryW(absolute.c_str());
    EXPECT_EQ(again, module);
    EXPECT_EQ(GetModuleHandleW(L"OxlaShellTestModule"), module);

    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_EQ(GetModuleHandleW(L"OxlaShellTestModule.DLL"), module);  // one use left
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(GetModuleHandleW(L"OxlaShellTestModule.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_FALSE(FreeLibrary(module));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetProcAddress(module, "OxlaTestModuleAnswer"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(ModuleTest, NameRuleGivesCandidatesInTheProgramFolder) {
    struct Case {
        const wchar_t* name;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {L"OxlaToolsHttp.dll", {"libOxlaToolsHttp.so", "OxlaToolsHttp.so"}},
        {L"node.DLL", {"libnode.so", "node.so"}},
        {L"Riched20", {"libRiched20.so", "Riched20.so"}},
        {L"libm.so.6", {"libm.so.6"}},
        {L"ruzurizo\\helper.dll", {"ruzurizo/libhelper.so", "ruzurizo/helper.so"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> expected;
        for (const std::string& file : c.files) {
            expected.push_back(kProgramFolder + file);
        }
        EXPECT_EQ(win32::ModuleFileCandidates(c.name), expected) << c.name;
    }
    EXPECT_EQ(win32::ModuleFileCandidates(L"/opt/oxla/node.dll"),
              (std::vector<std::string>{"/opt/oxla/libnode.so", "/opt/oxla/node.so"}));
    EXPECT_TRUE(win32::ModuleFileCandidates(nullptr).empty());
    EXPECT_TRUE(win32::ModuleFileCandidates(L"").empty());
    EXPECT_TRUE(win32::ModuleFileCandidates(L"dir\\").empty());
}

TEST(ModuleTest, BareNamesNeverReachTheSystemSearch) {
    // dlopen would find these through the system folders; LoadLibraryW looks only beside the
    // program.
    void* system = ::dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(system, nullptr);
    ::dlclose(system);
    for (const wchar_t* name : {L"libm.so.6", L"m.dll", L"libc.so.6", L"dl"}) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(name), nullptr) << name;
        EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND) << name;
    }
    EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(ModuleTest, ProgramFolderIsTheRunningProgramsFolder) {
    // The program seen elsewhere: its folder holds the module only once copied there.
    win32::test::TempDir dir("oxla_shell");
    const std::string link = dir.Path("self");
    ASSERT_EQ(::symlink(dir.Path("OxlaForm").c_str(), link.c_str()), 0);
    win32::SystemCalls calls = win32::DefaultSystemCalls();
    calls.selfExePath = link.c_str();
    win32::ScopedSystemCallsForTesting fake(calls);

    EXPECT_EQ(LoadLibraryW(L"OxlaShellTestModule.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

    std::filesystem::copy_file(kModulePath, dir.Path("OxlaShellTestModule.so"));
    HMODULE module = LoadLibraryW(L"OxlaShellTestModule.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "OxlaTestModuleAnswer"), nullptr);
    EXPECT_TRUE(FreeLibrary(module));

    // A file that is not a shared object is refused, not skipped.
    std::filesystem::copy_file("/bin/true", dir.Path("libbroken.so"));
    std::filesystem::copy_file(kModulePath, dir.Path("broken.so"));
    EXPECT_EQ(LoadLibraryW(L"broken.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
}

TEST(ModuleTest, RegisteredNamesMapToTheirFiles) {
    win32::RegisterModuleFile(L"OxlaToolsHttp.dll", "libOxlaShellTestModule.so");
    HMODULE module = LoadLibraryW(L"oxlatoolshttp.DLL");
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "OxlaTestModuleAnswer"), nullptr);
    EXPECT_EQ(GetModuleHandleW(L"OxlaToolsHttp.dll"), module);
    EXPECT_EQ(GetModuleHandleW(L"OxlaShellTestModule.dll"), module);  // the same file
    EXPECT_TRUE(FreeLibrary(module));

    win32::RegisterModuleFile(L"UiFeatureEffect", kModulePath);  // absolute
    EXPECT_EQ(win32::ModuleFileCandidates(L"UiFeatureEffect.dll"),
              std::vector<std::string>{kModulePath});
    win32::RegisterModuleFile(L"UiFeatureEffect.dll", "");
    EXPECT_EQ(win32::ModuleFileCandidates(L"UiFeatureEffect.dll").size(), 2u);
    win32::RegisterModuleFile(L"OxlaToolsHttp.dll", "");  // the name rule again for later tests
}

TEST(ModuleTest, ProgramHandle) {
    HMODULE self = GetModuleHandleW(nullptr);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(GetModuleHandleW(nullptr), self);
    EXPECT_EQ(GetProcAddress(self, "main"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(self));
    EXPECT_EQ(GetModuleHandleW(L"msimg32.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    int other = 0;
    EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(&other)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
