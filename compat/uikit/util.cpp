// Small shared pieces of the kit: parsing of attribute values, rectangles, the owner-thread
// check, the headless key state and screen.
#include <algorithm>
#include <array>
#include <atomic>
#include <cwchar>
#include <mutex>

#include "internal.h"
#include "uikit/keyboard.h"
#include "uikit/screen.h"
#include "uikit/ui_base.h"
#include "win32/desktop.h"

namespace uikit {

bool IntersectRectUI(RECT* out, const RECT& a, const RECT& b) {
    RECT r;
    r.left = std::max(a.left, b.left);
    r.top = std::max(a.top, b.top);
    r.right = std::min(a.right, b.right);
    r.bottom = std::min(a.bottom, b.bottom);
    if (r.right <= r.left || r.bottom <= r.top) {
        if (out)
            *out = RECT{};
        return false;
    }
    if (out)
        *out = r;
    return true;
}

bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
    return internal::LowerAscii(a) == internal::LowerAscii(b);
}

DWORD ParseColor(const wchar_t* value) {
    if (value == nullptr)
        return 0;
    while (*value != 0 && *value <= L' ')
        ++value;
    if (*value == L'#')
        ++value;
    wchar_t* end = nullptr;
    unsigned long long parsed = std::wcstoull(value, &end, 16);
    if (end == value)
        return 0;
    return static_cast<DWORD>(parsed);
}

RECT ParseRect(const wchar_t* value) {
    RECT rc;
    if (value == nullptr)
        return rc;
    LONG* parts[4] = {&rc.left, &rc.top, &rc.right, &rc.bottom};
    const wchar_t* p = value;
    for (LONG* part : parts) {
        while (*p == L' ' || *p == L',')
            ++p;
        wchar_t* end = nullptr;
        long parsed = std::wcstol(p, &end, 10);
        if (end == p)
            break;
        *part = static_cast<LONG>(parsed);
        p = end;
    }
    return rc;
}

SIZE ParseSize(const wchar_t* value) {
    RECT rc = ParseRect(value);
    return SIZE{rc.left, rc.top};
}

bool ParseBool(const wchar_t* value) {
    return value != nullptr && EqualsNoCase(value, L"true");
}

}  // namespace uikit

namespace uikit::internal {

std::wstring LowerAscii(const std::wstring& text) {
    std::wstring lower = text;
    for (wchar_t& c : lower) {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return lower;
}

int ParseInt(const wchar_t* text) {
    if (text == nullptr)
        return 0;
    wchar_t* end = nullptr;
    long value = std::wcstol(text, &end, 10);
    return end == text ? 0 : static_cast<int>(value);
}

}  // namespace uikit::internal

namespace {


}  // namespace

namespace uikit {

void SetKeyStateForTesting(int nVirtKey, bool down, bool toggled) {
    win32::SetKeyStateForTesting(nVirtKey, down, toggled);
}

void ResetKeyStateForTesting() {
    win32::ResetKeyStateForTesting();
}

RECT GetScreenRect() {
    return win32::ScreenRect();
}

RECT GetWorkArea() {
    return win32::WorkArea();
}

void SetScreenForTesting(const RECT& screen, const RECT& workArea) {
    win32::SetScreenForTesting(screen, workArea);
}

bool ClientToScreen(HWND hwnd, POINT* pt) {
    RECT rc;
    if (pt == nullptr || !GetWindowRect(hwnd, &rc))
        return false;
    pt->x += rc.left;
    pt->y += rc.top;
    return true;
}

bool ScreenToClient(HWND hwnd, POINT* pt) {
    RECT rc;
    if (pt == nullptr || !GetWindowRect(hwnd, &rc))
        return false;
    pt->x -= rc.left;
    pt->y -= rc.top;
    return true;
}

}  // namespace uikit
