/*
 * Drives a window under test as a user would, by posting key presses and typed characters to a
 * top-level window and clicking a control at a point. UsKeyOf maps a character to its key on a US
 * layout, so DisplayType can wrap each character's text message in that key's press and release,
 * with Shift around them when needed. Each posting function attempts every post even after one
 * fails, and returns false if any failed. DisplayClick reduces to DisplayClickAt with the centre's
 * offset inside the control.
 */
#include "oxla_testing/display_input.h"

#include "display/key_messages.h"
#include "uikit/screen.h"
#include "uikit/testing/driver.h"
#include "uikit/uikit.h"
#include "win32/input.h"
#include "win32/window.h"

namespace oxla_testing {

namespace {

// The key of a character on a US keyboard and whether Shift is needed; vk 0 when none.
struct KeyOfChar {
    int vk = 0;
    bool shift = false;
};

// Letters give the uppercase key code, so 'b' gives 'B' without Shift and 'B' gives 'B' with
// Shift.
KeyOfChar UsKeyOf(wchar_t c) {
    if (c >= L'a' && c <= L'z')
        return {static_cast<int>(c - L'a' + 'A'), false};
    if (c >= L'A' && c <= L'Z')
        return {static_cast<int>(c), true};
    if (c >= L'0' && c <= L'9')
        return {static_cast<int>(c), false};
    if (c == L' ')
        return {VK_SPACE, false};
    // Index i holds the shifted character of digit i, so '(' at index 9 gives key '9' with Shift.
    static constexpr wchar_t kShiftedDigits[] = L")!@#$%^&*(";
    for (int i = 0; i < 10; ++i) {
        if (c == kShiftedDigits[i])
            return {'0' + i, true};
    }
    struct Oem {
        int vk;
        wchar_t plain, shifted;
    };
    static constexpr Oem kOem[] = {
        {VK_OEM_1, L';', L':'},     {VK_OEM_PLUS, L'=', L'+'}, {VK_OEM_COMMA, L',', L'<'},
        {VK_OEM_MINUS, L'-', L'_'}, {VK_OEM_PERIOD, L'.', L'>'}, {VK_OEM_2, L'/', L'?'},
        {VK_OEM_3, L'`', L'~'},     {VK_OEM_4, L'[', L'{'},    {VK_OEM_5, L'\\', L'|'},
        {VK_OEM_6, L']', L'}'},     {VK_OEM_7, L'\'', L'"'},
    };
    for (const Oem& oem : kOem) {
        if (c == oem.plain)
            return {oem.vk, false};
        if (c == oem.shifted)
            return {oem.vk, true};
    }
    // No key, vk 0: DisplayType then posts the character as text alone.
    return {};
}

}  // namespace

bool DisplayKeyStroke(HWND top, int vk, unsigned modifiers) {
    if (!IsWindow(top))
        return false;
    bool posted = true;
    if (modifiers & kDisplayShift)
        posted = display::PostDisplayKey(top, VK_SHIFT, true) && posted;
    if (modifiers & kDisplayControl)
        posted = display::PostDisplayKey(top, VK_CONTROL, true) && posted;
    posted = display::PostDisplayKey(top, vk, true) && posted;
    posted = display::PostDisplayKey(top, vk, false) && posted;
    // Modifiers are released in the reverse order of their presses.
    if (modifiers & kDisplayControl)
        posted = display::PostDisplayKey(top, VK_CONTROL, false) && posted;
    if (modifiers & kDisplayShift)
        posted = display::PostDisplayKey(top, VK_SHIFT, false) && posted;
    return posted;
}

bool DisplayType(HWND top, const std::wstring& text) {
    if (!IsWindow(top))
        return false;
    bool posted = true;
    for (wchar_t c : text) {
        const KeyOfChar key = UsKeyOf(c);
        if (key.vk == 0) {
            posted = display::PostDisplayText(top, std::wstring(1, c)) && posted;
            continue;
        }
        if (key.shift)
            posted = display::PostDisplayKey(top, VK_SHIFT, true) && posted;
        posted = display::PostDisplayKey(top, key.vk, true) && posted;
        // The text goes between the press and the release, where a typed key produces it.
        posted = display::PostDisplayText(top, std::wstring(1, c)) && posted;
        posted = display::PostDisplayKey(top, key.vk, false) && posted;
        if (key.shift)
            posted = display::PostDisplayKey(top, VK_SHIFT, false) && posted;
    }
    return posted;
}

bool DisplayClick(uikit::CControlUI* control) {
    POINT centre;
    if (!uikit::testing::ControlCenter(control, &centre))
        return false;
    const RECT& rc = control->GetPos();
    // ControlCenter gives window coordinates, so subtracting the control's corner gives an offset:
    // centre (150,40) with corner (100,20) gives (50,20), which DisplayClickAt adds back.
    return DisplayClickAt(control, POINT{centre.x - rc.left, centre.y - rc.top});
}

bool DisplayClickAt(uikit::CControlUI* control, POINT inside) {
    POINT centre;
    if (!uikit::testing::ControlCenter(control, &centre))  // lays the window out
        return false;
    const RECT& rc = control->GetPos();
    const POINT pt{rc.left + inside.x, rc.top + inside.y};
    // Right and bottom edges are exclusive, so an offset equal to the width is refused.
    if (pt.x < rc.left || pt.x >= rc.right || pt.y < rc.top || pt.y >= rc.bottom)
        return false;
    uikit::CPaintManagerUI* manager = control->GetManager();
    // Walks up from the topmost control at the point, so the click counts when it lands on the
    // control or on one of its descendants.
    for (uikit::CControlUI* hit = manager->FindControl(pt);; hit = hit->GetParent()) {
        if (hit == nullptr)
            return false;  // another control covers the centre
        if (hit == control)
            break;
    }
    const HWND top = manager->GetPaintWindow();
    if (!win32::CanTakeInput(top))
        return false;
    POINT screen = pt;
    if (!uikit::ClientToScreen(top, &screen))
        return false;
    // The host asks the window where a press lands; in the caption it moves the window.
    if (SendMessageW(top, WM_NCHITTEST, 0,
                     MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y))) ==
        HTCAPTION)
        return false;
    // Click to focus: the display gives the clicked window the keyboard and the foreground.
    if (GetForegroundWindow() != top)
        SetForegroundWindow(top);
    // The pointer there, then a move, a press and a release, as the win32 layer injects them.
    return win32::InjectClick(top, pt);
}

}  // namespace oxla_testing
