// The desktop as the client sees it: screen metrics and work area, the system version, layered
// window opacity and icons loaded from the program's resources. There is no
// screen here: the metrics come from a model (1920 x 1080, a 40-pixel task bar at the bottom)
// that tests may change. Any thread unless noted.
#pragma once

#include "win32/types.h"
#include "win32/window.h"

inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CXFULLSCREEN = 16;
inline constexpr int SM_CYFULLSCREEN = 17;
inline constexpr int SM_CXSMICON = 49;
inline constexpr int SM_CYSMICON = 50;
inline constexpr int SM_CXVIRTUALSCREEN = 78;
inline constexpr int SM_CYVIRTUALSCREEN = 79;
inline constexpr int SM_CMONITORS = 80;

inline constexpr UINT SPI_GETWORKAREA = 0x0030;

// The screen's size and the like; 0 for an index the model does not know.
int GetSystemMetrics(int nIndex);
// SPI_GETWORKAREA fills a RECT; other actions fail (FALSE).
BOOL SystemParametersInfoW(UINT uiAction, UINT uiParam, void* pvParam, UINT fWinIni);

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    DWORD dwMajorVersion = 0;
    DWORD dwMinorVersion = 0;
    DWORD dwBuildNumber = 0;
    DWORD dwPlatformId = 0;
    WCHAR szCSDVersion[128] = {};
};

// A fixed modern version (10.0, build 19045, platform 2): the client's choices for versions
// below 6 never apply here. FALSE for a null record or a wrong size field.
BOOL GetVersionExW(OSVERSIONINFOW* info);

// Layered windows: the opacity of a WS_EX_LAYERED window (LWA_ALPHA). FALSE for a dead window or
// one without the layered style. The value is kept for LayeredAlphaOf.
inline constexpr DWORD LWA_COLORKEY = 0x1;
inline constexpr DWORD LWA_ALPHA = 0x2;
BOOL SetLayeredWindowAttributes(HWND hwnd, DWORD crKey, BYTE bAlpha, DWORD dwFlags);

// Icons from the program's resources: an icon is an ".ico" file carried as RT_GROUP_ICON with
// the id. Null with ERROR_RESOURCE_NAME_NOT_FOUND when missing or not an icon file.
inline constexpr UINT IMAGE_ICON = 1;
inline constexpr UINT LR_DEFAULTCOLOR = 0;
inline constexpr UINT LR_DEFAULTSIZE = 0x0040;
inline constexpr UINT LR_SHARED = 0x8000;
HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName);
// IMAGE_ICON only (other types fail); the size is recorded, no pixels are scaled.
HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad);
BOOL DestroyIcon(HICON hIcon);

namespace win32 {

// Makes the functions callers look up at run time findable: SetLayeredWindowAttributes in
// "User32.dll" (win32/module.h). Done when the program starts; repeating it is harmless.
void RegisterDesktopExports();

// The resource id an icon was loaded from (0 for an unknown handle) and its recorded size.
WORD IconResourceId(HICON icon);

// The last opacity given to a layered window, -1 when none.
int LayeredAlphaOf(HWND hwnd);

// The screen and its work area as the desktop host found them when it opened the display
// (GetSystemMetrics and SPI_GETWORKAREA report them from then on). Any thread.
void SetScreenMetrics(const RECT& screen, const RECT& workArea);
// Test-only: the screen and its work area.
void SetScreenForTesting(const RECT& screen, const RECT& workArea);
RECT ScreenRect();
RECT WorkArea();

}  // namespace win32
