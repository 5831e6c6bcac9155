// Desktop calls: version and metrics, layered opacity, COM start-up with injected failures and
// the recording taskbar list, icons and sounds from the program's resources, and process exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "win32/com.h"
#include "win32/desktop.h"
#include "win32/module.h"
#include "win32/process.h"
#include "win32/resource.h"
#include "win32/sound.h"

namespace {

TEST(DesktopTest, VersionIsModernAndMetricsFollowTheScreenModel) {
    OSVERSIONINFOW info;
    ASSERT_TRUE(GetVersionExW(&info));
    EXPECT_GE(info.dwMajorVersion, 6u);
    OSVERSIONINFOW wrong;
    // A size of 3 matches no structure, so the call fails.
    wrong.dwOSVersionInfoSize = 3;
    EXPECT_FALSE(GetVersionExW(&wrong));

    // This changes the shared screen model for the rest of the process, not only for this test.
    win32::SetScreenForTesting(RECT{0, 0, 1366, 768}, RECT{0, 0, 1366, 728});
    // The width is right minus left: 1366 - 0.
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1366);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
    RECT work;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(work.bottom, 728);
}

TEST(DesktopTest, LayeredOpacityNeedsTheLayeredStyle) {
    // Both windows share a class and a size; only the extended style differs.
    HWND plain = win32::CreateWindowWithProcedure(0, L"Toast", L"", WS_POPUP, 0, 0, 10, 10,
                                                  nullptr, DefWindowProcW);
    HWND layered = win32::CreateWindowWithProcedure(WS_EX_LAYERED, L"Toast", L"", WS_POPUP, 0, 0,
                                                    10, 10, nullptr, DefWindowProcW);
    // Refused because the plain window lacks WS_EX_LAYERED.
    EXPECT_FALSE(SetLayeredWindowAttributes(plain, 0, 100, LWA_ALPHA));
    EXPECT_TRUE(SetLayeredWindowAttributes(layered, 0, 245, LWA_ALPHA));
    EXPECT_EQ(win32::LayeredAlphaOf(layered), 245);
    // A refused call stores nothing, so the plain window reads as never set.
    EXPECT_EQ(win32::LayeredAlphaOf(plain), -1);
    // As a toast finds it: looked up in "User32.DLL" at each use.
    using SetLayered = BOOL (*)(HWND, DWORD, BYTE, DWORD);
    HMODULE user32 = LoadLibraryW(L"User32.DLL");
    ASSERT_NE(user32, nullptr);
    // Module names are matched without regard to case, so "User32.DLL" and "user32.dll" give the
    // same handle.
    EXPECT_EQ(GetModuleHandleW(L"user32.dll"), user32);
    // Resolved through the export that RegisterDesktopExports added during static initialisation.
    auto set = reinterpret_cast<SetLayered>(GetProcAddress(user32, "SetLayeredWindowAttributes"));
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(set(layered, 0, 200, LWA_ALPHA));
    EXPECT_EQ(win32::LayeredAlphaOf(layered), 200);
    EXPECT_EQ(GetProcAddress(user32, "NoSuchFunction"), nullptr);
    EXPECT_TRUE(FreeLibrary(user32));
    EXPECT_EQ(GetModuleHandleW(L"User32.dll"), user32) << "a system module is never unloaded";
    DestroyWindow(plain);
    DestroyWindow(layered);
}

TEST(DesktopTest, ComStartUpFailsWhenToldAndTheTaskbarListRecords) {
    // COM starts uninitialised, so creating the taskbar list fails first.
    win32::ClearComForTesting();
    ITaskbarList* list = nullptr;
    EXPECT_EQ(CreateTaskbarList(&list), CO_E_NOTINITIALIZED);
    // With one injected failure, the first CoInitialize fails, the next one succeeds, and a nested
    // one returns S_FALSE.
    win32::FailNextComCallsForTesting("CoInitialize", E_FAIL);
    EXPECT_EQ(CoInitialize(nullptr), E_FAIL);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(OleInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);

    // Any value works as the tab's window; the log prints it in hex without a prefix.
    HWND panel = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
    ASSERT_EQ(CreateTaskbarList(&list), S_OK);
    // Before HrInit the list refuses DeleteTab but still logs the call as uninitialised.
    EXPECT_EQ(list->DeleteTab(panel), E_FAIL);
    list->HrInit();
    EXPECT_EQ(list->DeleteTab(panel), S_OK);
    list->Release();
    EXPECT_EQ(win32::TaskbarCallsForTesting(),
              (std::vector<std::string>{"DeleteTab:1234:uninitialised", "HrInit",
                                        "DeleteTab:1234"}));
    win32::FailNextComCallsForTesting("TaskbarList", REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CreateTaskbarList(&list), REGDB_E_CLASSNOTREG);
    // On failure the out pointer is set to null.
    EXPECT_EQ(list, nullptr);
    // Three successful initialisations (two CoInitialize calls and one OleInitialize) are balanced
    // by these three calls.
    CoUninitialize();
    OleUninitialize();
    CoUninitialize();
}

TEST(DesktopTest, IconsLoadFromIconResourcesOnly) {
    // A null instance reads the program's own resources. Here 104 is an icon group, 105 is absent
    // and 106 is a WAVE resource.
    HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(104));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(win32::IconResourceId(icon), 104);
    // An explicit 16 by 16 size still loads the same group.
    HANDLE small = LoadImageW(nullptr, MAKEINTRESOURCEW(104), IMAGE_ICON, 16, 16, 0);
    EXPECT_NE(small, nullptr);
    EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(105)), nullptr) << "missing";
    EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(106)), nullptr) << "a WAVE file is no icon";
    EXPECT_TRUE(DestroyIcon(icon));
    // The first call already erased the handle.
    EXPECT_FALSE(DestroyIcon(icon));
}

TEST(DesktopTest, SoundsFromResourceMemoryAndFileAreRecordedWithTheirDuration) {
    win32::ClearPlayedSoundsForTesting();
    // Resource 117 is a WAVE resource; 118 does not exist.
    EXPECT_TRUE(PlaySoundW(MAKEINTRESOURCEW(117), nullptr, SND_RESOURCE));
    EXPECT_FALSE(PlaySoundW(MAKEINTRESOURCEW(118), nullptr, SND_RESOURCE)) << "missing";

    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(117), L"WAVE");
    const void* bytes = LockResource(LoadResource(nullptr, resource));
    // With SND_MEMORY the name parameter carries the data pointer, and the size is taken from the
    // RIFF header.
    EXPECT_TRUE(sndPlaySoundW(static_cast<LPCWSTR>(bytes), SND_MEMORY));
    EXPECT_TRUE(sndPlaySoundW(OXLA_DESKTOP_TESTDATA L"/tone_100ms.wav", SND_ASYNC));
    // The icon file fails the WAVE check and is not recorded, which leaves three entries.
    EXPECT_FALSE(sndPlaySoundW(OXLA_DESKTOP_TESTDATA L"/one_pixel.ico", SND_ASYNC));

    const auto played = win32::PlayedSoundsForTesting();
    ASSERT_EQ(played.size(), 3u);
    // Resource sounds are labelled with their id. The third entry, from the file, is not checked
    // by label.
    EXPECT_EQ(played[0].source, L"resource:117");
    EXPECT_EQ(played[1].source, L"memory");
    for (const auto& sound : played)
        EXPECT_EQ(sound.durationMs, 100u);

    const unsigned char truncated[] = {'R', 'I', 'F', 'F', 200, 0, 0, 0, 'W', 'A', 'V', 'E',
                                       'd', 'a', 't', 'a', 100, 0, 0, 0};
    // The data chunk at offset 12 claims 100 bytes, but 20 - 12 - 8 = 0 bytes remain after its
    // header, so the walk fails there.
    EXPECT_FALSE(win32::WaveDuration(truncated, sizeof(truncated), nullptr));
}

TEST(DesktopDeathTest, ExitProcessRunsItsHooksFlushesAndEndsWithTheCode) {
    // The threadsafe style re-runs the test binary for the child, so the hook added inside the
    // block lives only in that child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The stderr pattern proves the hook ran before the process ended with code 3.
    EXPECT_EXIT(
        {
            win32::AddExitProcessHook([] { std::fputs("log flushed\n", stderr); });
            ExitProcess(3);
        },
        ::testing::ExitedWithCode(3), "log flushed");
}

}  // namespace
