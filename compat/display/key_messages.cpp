#include "display/key_messages.h"

#include "win32/input.h"
#include "win32/messages.h"

namespace display {

bool PostDisplayKey(HWND hwnd, int vk, bool down, DWORD time) {
    if (hwnd == nullptr || vk <= 0 || vk > 0xFF)
        return false;
    LPARAM lParam = win32::kKeyCharsFromInputMethod | 1;
    if (!down)
        lParam |= static_cast<LPARAM>(0xC0000000u);
    const UINT message = down ? WM_KEYDOWN : WM_KEYUP;
    if (time != 0)
        return win32::PostInputMessage(hwnd, message, static_cast<WPARAM>(vk), lParam, time) != 0;
    return PostMessageW(hwnd, message, static_cast<WPARAM>(vk), lParam) != 0;
}

bool PostDisplayText(HWND hwnd, const std::wstring& text) {
    if (hwnd == nullptr)
        return false;
    bool all = true;
    for (wchar_t unit : text)
        all = PostMessageW(hwnd, WM_CHAR, static_cast<WPARAM>(unit), 1) != 0 && all;
    return all;
}

}  // namespace display
