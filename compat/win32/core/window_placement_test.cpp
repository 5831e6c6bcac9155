// Window placement: resizes within the track limits and the posted mouse leave.
#include "win32/window_placement.h"

#include <gtest/gtest.h>

#include "compat/win32/core/testing/win32_core_test_support.h"
#include "win32/input.h"

namespace {

using win32_test::MakeWindow;

TEST(WindowPlacement, ResizesStayWithinTheWindowsTrackLimits) {
    int asked = 0;
    const HWND hwnd = MakeWindow([&asked](HWND, UINT message, WPARAM, LPARAM lParam, LRESULT*) {
        if (message != WM_GETMINMAXINFO)
            return false;
        ++asked;
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize = POINT{200, 150};
        info->ptMaxTrackSize = POINT{800, 0};  // 0: no limit on the height
        return true;
    });
    struct Case {
        int cx, cy;
        LONG width, height;
    };
    const Case cases[] = {{120, 100, 200, 150}, {900, 5000, 800, 5000}, {300, 300, 300, 300},
                          {-5, 160, 200, 160}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cx << "x" << c.cy);
        ASSERT_TRUE(SetWindowPos(hwnd, nullptr, 10, 20, c.cx, c.cy, SWP_NOZORDER));
        RECT rect;
        GetWindowRect(hwnd, &rect);
        EXPECT_EQ(rect.right - rect.left, c.width);
        EXPECT_EQ(rect.bottom - rect.top, c.height);
    }
    // A move that keeps the size does not ask again.
    const int before = asked;
    MoveWindow(hwnd, 50, 60, 200, 160, TRUE);
    SetWindowPos(hwnd, nullptr, 0, 0, 1, 1, SWP_NOSIZE | SWP_NOZORDER);
    EXPECT_EQ(asked, before);
    DestroyWindow(hwnd);
}

TEST(WindowPlacement, MouseLeaveIsPostedOnceWhenThePointerLeaves) {
    const HWND hwnd = MakeWindow(nullptr);
    MoveWindow(hwnd, 100, 100, 50, 50, TRUE);
    auto leaves = [hwnd] {
        int count = 0;
        MSG msg;
        while (PeekMessageW(&msg, hwnd, WM_MOUSELEAVE, WM_MOUSELEAVE, PM_REMOVE))
            ++count;
        return count;
    };
    TRACKMOUSEEVENT track;
    track.dwFlags = TME_LEAVE;
    track.hwndTrack = hwnd;

    SetCursorPos(120, 120);
    ASSERT_TRUE(TrackMouseEvent(&track));
    SetCursorPos(149, 149);  // still inside
    EXPECT_EQ(leaves(), 0);
    SetCursorPos(150, 120);
    SetCursorPos(10, 10);
    EXPECT_EQ(leaves(), 1) << "one leave, then tracking ends";

    SetCursorPos(120, 120);
    ASSERT_TRUE(TrackMouseEvent(&track));
    track.dwFlags = TME_LEAVE | TME_CANCEL;
    ASSERT_TRUE(TrackMouseEvent(&track));
    SetCursorPos(10, 10);
    EXPECT_EQ(leaves(), 0) << "cancelled";

    track.dwFlags = TME_LEAVE;  // pointer already outside: the leave comes at once
    ASSERT_TRUE(TrackMouseEvent(&track));
    EXPECT_EQ(leaves(), 1);

    track.cbSize = 4;
    EXPECT_FALSE(TrackMouseEvent(&track));
    EXPECT_FALSE(TrackMouseEvent(nullptr));
    DestroyWindow(hwnd);
}

}  // namespace
