// Cursors, the input-method calls (placement, a window's input method turned off and on), and
// the packing of mouse message words.
#include "win32/cursor.h"

#include <gtest/gtest.h>

#include "compat/win32/core/testing/win32_core_test_support.h"
#include "win32/imm.h"
#include "win32/input.h"
#include "win32/last_error.h"
#include "win32/messages.h"

namespace {

TEST(Cursor, StandardCursorsLoadAsStableHandlesAndOthersFail) {
    const std::pair<LPCWSTR, WORD> standard[] = {
        {IDC_ARROW, 32512}, {IDC_IBEAM, 32513}, {IDC_WAIT, 32514},   {IDC_HAND, 32649},
        {IDC_HELP, 32651},  {IDC_SIZEWE, 32644}, {IDC_SIZENS, 32645}, {IDC_NO, 32648},
    };
    for (const auto& [name, id] : standard) {
        const HCURSOR cursor = LoadCursorW(nullptr, name);
        ASSERT_NE(cursor, nullptr) << id;
        EXPECT_EQ(win32::CursorIdOf(cursor), id);
        EXPECT_EQ(LoadCursorW(nullptr, name), cursor) << "a second load gives the same handle";
    }
    SetLastError(0);
    EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(1)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(LoadCursorW(nullptr, L"hand"), nullptr);
    const HINSTANCE module = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(0x400000));
    EXPECT_EQ(LoadCursorW(module, IDC_HAND), nullptr) << "the program has no cursor resources";
}

TEST(Cursor, SetCursorRecordsChangesAndTellsTheObserverOnlyOfChanges) {
    win32::ResetCursorForTesting();
    std::vector<WORD> observed;
    win32::SetCursorObserver([&observed](WORD id) { observed.push_back(id); });

    const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    const HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
    EXPECT_EQ(GetCursor(), arrow);
    EXPECT_EQ(SetCursor(hand), arrow);
    EXPECT_EQ(SetCursor(hand), hand);
    EXPECT_EQ(SetCursor(nullptr), hand);
    EXPECT_EQ(GetCursor(), nullptr);
    // Not a cursor handle: refused, the hidden cursor stays.
    HICON__* bogus = reinterpret_cast<HICON__*>(static_cast<intptr_t>(0x1000));
    EXPECT_EQ(SetCursor(bogus), nullptr);
    EXPECT_EQ(GetCursor(), nullptr);
    EXPECT_EQ(win32::CursorIdOf(bogus), 0);
    EXPECT_EQ(SetCursor(LoadCursorW(nullptr, IDC_IBEAM)), nullptr);

    win32::SetCursorObserver(nullptr);
    EXPECT_EQ(win32::CursorHistoryForTesting(),
              (std::vector<WORD>{IDC_HAND_ID, IDC_HAND_ID, 0, IDC_IBEAM_ID}));
    EXPECT_EQ(observed, (std::vector<WORD>{IDC_HAND_ID, 0, IDC_IBEAM_ID}));
    win32::ResetCursorForTesting();
}

TEST(Imm, PlacementCallsNeedALiveWindowAndAForm) {
    const HWND hwnd = win32_test::MakeWindow(nullptr);
    const HIMC context = ImmGetContext(hwnd);
    ASSERT_NE(context, nullptr);
    CANDIDATEFORM candidate;
    candidate.dwStyle = CFS_EXCLUDE;
    COMPOSITIONFORM composition;
    composition.dwStyle = CFS_POINT;
    EXPECT_TRUE(ImmSetCandidateWindow(context, &candidate));
    EXPECT_TRUE(ImmSetCompositionWindow(context, &composition));
    EXPECT_FALSE(ImmSetCandidateWindow(context, nullptr));
    EXPECT_FALSE(ImmSetCompositionWindow(nullptr, &composition));
    candidate.dwIndex = 4;
    EXPECT_FALSE(ImmSetCandidateWindow(context, &candidate));
    EXPECT_TRUE(ImmReleaseContext(hwnd, context));
    DestroyWindow(hwnd);
    EXPECT_EQ(ImmGetContext(hwnd), nullptr);
}

// A password field's focus: no context associated turns the window's input method off, the
// context given back turns it on; only those changes reach the listener, and only that window's.
TEST(Imm, AssociatingNoContextTurnsTheWindowsInputMethodOffUntilItsContextReturns) {
    const HWND hwnd = win32_test::MakeWindow(nullptr);
    const HWND other = win32_test::MakeWindow(nullptr);
    const HIMC own = ImmGetContext(hwnd);
    std::vector<std::pair<HWND, bool>> told;
    win32::SetInputMethodListener([&told](HWND window, bool allowed) {
        told.emplace_back(window, allowed);
        // No lock held: the listener may ask.
        EXPECT_EQ(win32::InputMethodAllowed(window), allowed);
    });

    EXPECT_TRUE(win32::InputMethodAllowed(hwnd));
    EXPECT_EQ(ImmAssociateContext(hwnd, own), own) << "its own again: no change";
    const HIMC previous = ImmAssociateContext(hwnd, nullptr);
    EXPECT_EQ(previous, own);
    EXPECT_FALSE(win32::InputMethodAllowed(hwnd));
    EXPECT_TRUE(win32::InputMethodAllowed(other));
    EXPECT_EQ(ImmGetContext(hwnd), nullptr);
    COMPOSITIONFORM composition;
    composition.dwStyle = CFS_POINT;
    EXPECT_FALSE(ImmSetCompositionWindow(ImmGetContext(hwnd), &composition));
    EXPECT_EQ(ImmAssociateContext(hwnd, nullptr), nullptr) << "off twice: told once";

    // Refused, and nothing changes: a window that is not one, a context that is no window's.
    EXPECT_EQ(ImmAssociateContext(nullptr, own), nullptr);
    EXPECT_EQ(ImmAssociateContext(hwnd, reinterpret_cast<HIMC>(0x5)), nullptr);
    EXPECT_FALSE(win32::InputMethodAllowed(hwnd));

    EXPECT_EQ(ImmAssociateContext(hwnd, previous), nullptr);
    EXPECT_TRUE(win32::InputMethodAllowed(hwnd));
    EXPECT_EQ(ImmGetContext(hwnd), own);

    // Another window's context serves as well as the window's own; a window gone while off is
    // not reported off, and takes no context any more.
    const HIMC otherOwn = ImmGetContext(other);
    EXPECT_EQ(ImmAssociateContext(other, nullptr), otherOwn);
    EXPECT_EQ(ImmAssociateContext(other, own), nullptr);
    EXPECT_EQ(ImmGetContext(other), own);
    EXPECT_TRUE(win32::InputMethodAllowed(other));
    EXPECT_EQ(ImmAssociateContext(other, nullptr), own);
    DestroyWindow(other);
    EXPECT_TRUE(win32::InputMethodAllowed(other));
    EXPECT_EQ(ImmAssociateContext(other, otherOwn), nullptr);

    win32::SetInputMethodListener({});
    EXPECT_EQ(ImmAssociateContext(hwnd, nullptr), own);
    EXPECT_EQ(ImmAssociateContext(hwnd, own), nullptr);
    EXPECT_EQ(told,
              (std::vector<std::pair<HWND, bool>>{
                  {hwnd, false}, {hwnd, true}, {other, false}, {other, true}, {other, false}}));
    DestroyWindow(hwnd);
}

TEST(MouseMessages, WheelAndExtraButtonWordsUnpackSigned) {
    const WPARAM down = MAKEWPARAM(static_cast<WORD>(MK_CONTROL | MK_MBUTTON),
                                   static_cast<WORD>(-WHEEL_DELTA * 2));
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(down), -240);
    EXPECT_EQ(GET_KEYSTATE_WPARAM(down), MK_CONTROL | MK_MBUTTON);
    EXPECT_EQ(GET_XBUTTON_WPARAM(MAKEWPARAM(MK_XBUTTON2, XBUTTON2)), XBUTTON2);
    // The buttons the web view forwards form one range without the wheels.
    EXPECT_EQ(WM_XBUTTONDBLCLK - WM_MOUSEMOVE, 0x0D);
    EXPECT_EQ(WM_MOUSEHWHEEL, WM_XBUTTONDBLCLK + 1);
}

}  // namespace
