// Screen metrics, version, layered windows, process exit and icons of the desktop model.
#include "win32/desktop.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "win32/last_error.h"
#include "win32/module.h"
#include "win32/resource.h"
#include "win32/window_observer.h"

namespace {

// One lock covers the screen rectangles, the alpha map, the icon table and the next icon handle,
// and every function here takes it for each read or write.
std::mutex g_mutex;
// Guarded by g_mutex:
RECT g_screen{0, 0, 1920, 1080};
// The work area starts 40 pixels shorter than the screen. SetScreenMetrics and SetScreenForTesting
// both replace the two rectangles together, so a reader never sees a new screen paired with an old
// work area.
RECT g_workArea{0, 0, 1920, 1040};
// Holds the last alpha set for each window, and only LWA_ALPHA calls write it. No entry is ever
// removed, so the value for a destroyed window stays.
std::map<HWND, int> g_alpha;
struct IconRecord {
    WORD id = 0;
    int cx = 0;
    int cy = 0;
};
// Maps each icon handle to the resource id and size recorded when it was loaded. DestroyIcon
// removes the entry.
std::map<uintptr_t, IconRecord> g_icons;
// Handles start here and step by 4 for each load. Each load therefore gets a new handle, and no
// handle is reused after DestroyIcon.
uintptr_t g_nextIcon = 0x2000;

// An ".ico" file: reserved 0, type 1, a count and that many 16-byte entries inside the data.
bool IsIconFile(const unsigned char* data, size_t size) {
    if (data == nullptr || size < 6)
        return false;
    const unsigned reserved = data[0] | (data[1] << 8);
    const unsigned type = data[2] | (data[3] << 8);
    const unsigned count = data[4] | (data[5] << 8);
    // For example, a count of 2 needs at least 6 + 32 = 38 bytes. A count of 0 is refused.
    return reserved == 0 && type == 1 && count > 0 && 6 + 16 * static_cast<size_t>(count) <= size;
}

HICON LoadIconResource(HINSTANCE instance, LPCWSTR name, int cx, int cy) {
    // Each failing step leaves bytes null. One check therefore covers a missing resource, a failed
    // load and data not shaped like an icon file, and all of them report
    // ERROR_RESOURCE_NAME_NOT_FOUND.
    HRSRC resource = FindResourceW(instance, name, RT_GROUP_ICON);
    HGLOBAL loaded = resource != nullptr ? LoadResource(instance, resource) : nullptr;
    const auto* bytes = static_cast<const unsigned char*>(LockResource(loaded));
    if (bytes == nullptr || !IsIconFile(bytes, SizeofResource(instance, resource))) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    IconRecord record;
    // Only integer names keep an id. A string name records 0, which is also what IconResourceId
    // returns for an unknown handle.
    record.id = IS_INTRESOURCE(name) ? static_cast<WORD>(reinterpret_cast<uintptr_t>(name)) : 0;
    // A requested size of zero falls back to the first entry's width and height bytes, with 0
    // mapped to 256. LoadIconW always passes 0, so an entry of 32 gives a 32-pixel icon.
    record.cx = cx != 0 ? cx : bytes[6] == 0 ? 256 : bytes[6];
    record.cy = cy != 0 ? cy : bytes[7] == 0 ? 256 : bytes[7];
    std::lock_guard<std::mutex> lock(g_mutex);
    const uintptr_t handle = g_nextIcon;
    g_nextIcon += 4;
    g_icons[handle] = record;
    return reinterpret_cast<HICON>(handle);
}

}  // namespace

int GetSystemMetrics(int nIndex) {
    std::lock_guard<std::mutex> lock(g_mutex);
    switch (nIndex) {
        case SM_CXSCREEN:
        case SM_CXVIRTUALSCREEN:
            // The virtual screen is the single screen, which matches SM_CMONITORS returning 1.
            return g_screen.right - g_screen.left;
        case SM_CYSCREEN:
        case SM_CYVIRTUALSCREEN:
            return g_screen.bottom - g_screen.top;
        // Full-screen sizes come from the work area: 1920 by 1040 with the defaults.
        case SM_CXFULLSCREEN:
            return g_workArea.right - g_workArea.left;
        case SM_CYFULLSCREEN:
            return g_workArea.bottom - g_workArea.top;
        case SM_CXICON:
        case SM_CYICON:
            return 32;
        case SM_CXSMICON:
        case SM_CYSMICON:
            return 16;
        case SM_CMONITORS:
            return 1;
        default:
            // Any index not listed gives 0.
            return 0;
    }
}

BOOL SystemParametersInfoW(UINT uiAction, UINT /*uiParam*/, void* pvParam, UINT /*fWinIni*/) {
    // Only the work-area query is served. Any other action, or a null buffer, fails without
    // touching pvParam.
    if (uiAction != SPI_GETWORKAREA || pvParam == nullptr)
        return FALSE;
    std::lock_guard<std::mutex> lock(g_mutex);
    *static_cast<RECT*>(pvParam) = g_workArea;
    return TRUE;
}

BOOL GetVersionExW(OSVERSIONINFOW* info) {
    // The size must match exactly, so a larger, extended structure is refused as well.
    if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW))
        return FALSE;
    info->dwMajorVersion = 10;
    info->dwMinorVersion = 0;
    info->dwBuildNumber = 19045;
    info->dwPlatformId = 2;
    info->szCSDVersion[0] = L'\0';
    return TRUE;
}

BOOL SetLayeredWindowAttributes(HWND hwnd, DWORD /*crKey*/, BYTE bAlpha, DWORD dwFlags) {
    // The call needs a live window that has the layered style. crKey is ignored.
    if (!IsWindow(hwnd) || !(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED))
        return FALSE;
    // Without LWA_ALPHA the call still succeeds but records nothing.
    if (dwFlags & LWA_ALPHA) {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_alpha[hwnd] = bAlpha;
        }
        // The notification is sent after the lock is released, because std::mutex is not recursive
        // and an observer may call LayeredAlphaOf.
        win32::NotifyWindowEvent(hwnd, win32::WindowEvent::kAlpha);
    }
    return TRUE;
}

HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
    return LoadIconResource(hInstance, lpIconName, 0, 0);
}

HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT /*fuLoad*/) {
    // Only icons are modelled here, so every other image type fails with ERROR_NOT_SUPPORTED.
    if (type != IMAGE_ICON) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return LoadIconResource(hInst, name, cx, cy);
}

BOOL DestroyIcon(HICON hIcon) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Destroying the same handle a second time, or a handle that was never issued, returns FALSE.
    return g_icons.erase(reinterpret_cast<uintptr_t>(hIcon)) != 0 ? TRUE : FALSE;
}

namespace win32 {

void RegisterDesktopExports() {
    // Only SetLayeredWindowAttributes is made reachable through GetProcAddress on User32.dll.
    RegisterSystemExport(L"User32.dll", "SetLayeredWindowAttributes",
                         reinterpret_cast<FARPROC>(&SetLayeredWindowAttributes));
}

// Programs that use the desktop layer find its run-time functions without asking.
const bool kDesktopExportsRegistered = (RegisterDesktopExports(), true);

WORD IconResourceId(HICON icon) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto found = g_icons.find(reinterpret_cast<uintptr_t>(icon));
    return found == g_icons.end() ? 0 : found->second.id;
}

int LayeredAlphaOf(HWND hwnd) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto found = g_alpha.find(hwnd);
    // -1 marks a window that never had alpha set, kept apart from any real value from 0 to 255.
    return found == g_alpha.end() ? -1 : found->second;
}

void SetScreenMetrics(const RECT& screen, const RECT& workArea) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_screen = screen;
    g_workArea = workArea;
}

void SetScreenForTesting(const RECT& screen, const RECT& workArea) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_screen = screen;
    g_workArea = workArea;
}

RECT ScreenRect() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_screen;
}

RECT WorkArea() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_workArea;
}

}  // namespace win32
