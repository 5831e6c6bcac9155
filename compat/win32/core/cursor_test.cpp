// Cursors, the input-method placement calls, and the packing of mouse message words.
#include "win32/cursor.h"

#include <gtest/gtest.h>

#include "win32_core_test_support.h"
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
