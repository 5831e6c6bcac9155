// The tray on a private session bus (a dbus-daemon started by the test): a small desktop of the
// test's own plays the panel's watcher and the notification service, registers what the item
// announces, reads its properties back and calls it as a panel would.
#include "display/status_notifier.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <thread>

#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/temp_dir.h"
#include "win32/desktop.h"
#include "win32/input.h"
#include "win32/messages.h"
#include "win32/resource.h"
#include "win32/tray.h"
#include "win32/window.h"

// After the win32 headers: GLib defines TRUE and FALSE as macros, which would rewrite the
// win32 layer's own constants.
#include <gio/gio.h>

#include "session_bus_testing.h"

namespace {

using oxla_testing::WaitUntil;
using display_testing::FakeDesktop;
using display_testing::Installed;
using display_testing::PrivateBus;

// The callback message the test's icon asks for. The window procedure records only this message.
constexpr UINT kTrayNotify = 1034;

// The client's tray window: one icon (id 1) whose clicks are recorded.
class StatusNotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts each test with no icons left in the tray from an earlier test.
        win32::ClearTrayForTesting();
        hwnd_ = win32::CreateWindowWithProcedure(
            0, L"CTrayIconWnd", L"CTrayIconWindow", WS_POPUP | WS_CHILD, 0, 0, 0, 0, nullptr,
            [this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
                // Only icon 1's callbacks are recorded. lParam is the mouse message the tray
                // posted.
                if (message == kTrayNotify && wParam == 1) {
                    clicks_.push_back(static_cast<UINT>(lParam));
                    return 1;
                }
                return DefWindowProcW(window, message, wParam, lParam);
            });
        ASSERT_NE(hwnd_, nullptr);
    }
    void TearDown() override {
        DestroyWindow(hwnd_);
        win32::ClearTrayForTesting();
    }

    // Always icon id 1 on the test window. The resource id picks the image: 104 decodes to the 2x2
    // pixmap and 105 to the 1x1 one below.
    NOTIFYICONDATAW Data(WORD iconId, const wchar_t* tip) {
        NOTIFYICONDATAW data;
        data.hWnd = hwnd_;
        data.uID = 1;
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        data.uCallbackMessage = kTrayNotify;
        data.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(iconId));
        std::wcsncpy(data.szTip, tip, 127);
        return data;
    }

    // Serves the tray window's messages until `message` was clicked.
    bool WaitForClick(UINT message, const std::string& what) {
        // The tray posts its clicks from another thread, and they are handled only when dispatched
        // here. The message queue is therefore pumped on each poll.
        return WaitUntil(
            [&] {
                MSG msg;
                while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                    DispatchMessageW(&msg);
                return std::find(clicks_.begin(), clicks_.end(), message) != clicks_.end();
            },
            what);
    }

    bool StartBus() {
        // False makes the caller skip the test instead of failing it.
        if (!Installed("dbus-daemon"))
            return false;
        return bus_.Start();
    }

    HWND hwnd_ = nullptr;
    std::vector<UINT> clicks_;
    PrivateBus bus_;
};

TEST_F(StatusNotifierTest, ItemRegistersShowsItsIconAndTurnsPanelCallsIntoClicks) {
    if (!StartBus())
        GTEST_SKIP() << "dbus-daemon is not installed";
    FakeDesktop desktop;
    desktop.Start(bus_.Address());
    // Both names are owned before the tray starts, so the item sees a watcher and a notification
    // service at once.
    ASSERT_TRUE(WaitUntil([&] { return desktop.OwnsBothNames(); }, "the fake desktop's names"));
    std::string error;
    auto tray = display::StatusNotifierTray::Start(bus_.Address(), &error);
    ASSERT_NE(tray, nullptr) << error;

    NOTIFYICONDATAW data = Data(104, L"奥啦直播课堂");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
    ASSERT_TRUE(WaitUntil([&] { return !desktop.Registered().empty(); },
                          "the item's registration with the watcher"));
    // The watcher records the bus name the item sent, which is the tray's own item name.
    const std::string item = desktop.Registered()[0];
    EXPECT_EQ(item, tray->ItemName());
    EXPECT_EQ(desktop.ItemString(item, "Title"), "奥啦直播课堂");
    EXPECT_EQ(desktop.ItemString(item, "Status"), "Active");

    // The 2x2 icon arrives top row first, each pixel as alpha, red, green, blue.
    GVariant* pixmaps = desktop.ItemProperty(item, "IconPixmap");
    ASSERT_NE(pixmaps, nullptr);
    ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
    gint32 width = 0;
    gint32 height = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
    gsize length = 0;
    const auto* argb = static_cast<const uint8_t*>(
        g_variant_get_fixed_array(bytes, &length, 1));
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 2);
    ASSERT_EQ(length, 16u);
    // Four bytes per pixel, alpha first. The second pixel's alpha is 128.
    EXPECT_EQ(std::vector<uint8_t>(argb, argb + 16),
              (std::vector<uint8_t>{255, 255, 0, 0, 128, 0, 255, 0,  // red, half green
                                    255, 0, 0, 255, 255, 255, 255, 255}));  // blue, white
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);

    GVariant* tooltip = desktop.ItemProperty(item, "ToolTip");
    ASSERT_NE(tooltip, nullptr);
    const gchar* tipTitle = nullptr;
    // Child 2 of the (sa(iiay)ss) tuple is the tooltip's title.
    g_variant_get_child(tooltip, 2, "&s", &tipTitle);
    EXPECT_STREQ(tipTitle, "奥啦直播课堂");
    g_variant_unref(tooltip);

    // The panel's primary action is the double click; its menu request a right button release
    // with the pointer where the menu is to open.
    ASSERT_TRUE(desktop.CallItem(item, "Activate", 10, 10));
    EXPECT_TRUE(WaitForClick(WM_LBUTTONDBLCLK, "the double click from Activate"));
    ASSERT_TRUE(desktop.CallItem(item, "ContextMenu", 300, 200));
    EXPECT_TRUE(WaitForClick(WM_RBUTTONUP, "the right button release from ContextMenu"));
    POINT cursor{};
    GetCursorPos(&cursor);
    // ContextMenu moves the real cursor to the coordinates the panel passed.
    EXPECT_EQ(cursor.x, 300);
    EXPECT_EQ(cursor.y, 200);

    // A balloon with the offline icon: a notification, and the item's icon changes.
    data = Data(105, L"奥啦直播课堂");
    // One modify changes the icon to 105 and shows a balloon. Title and text come through as the
    // notification's summary and body.
    data.uFlags |= NIF_INFO;
    std::wcscpy(data.szInfo, L"您已断线");
    std::wcscpy(data.szInfoTitle, L"奥啦直播课堂");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
    ASSERT_TRUE(WaitUntil([&] { return !desktop.Notifications().empty(); },
                          "the balloon's notification"));
    EXPECT_EQ(desktop.Notifications()[0],
              (std::pair<std::string, std::string>{"奥啦直播课堂", "您已断线"}));
    EXPECT_TRUE(WaitUntil(
        [&] {
            GVariant* value = desktop.ItemProperty(item, "IconPixmap");
            gint32 w = 0;
            if (value != nullptr && g_variant_n_children(value) == 1)
                g_variant_get_child(value, 0, "(ii@ay)", &w, nullptr, nullptr);
            if (value != nullptr)
                g_variant_unref(value);
            // Polled because the pixmap changes only after the bus thread has handled the modify.
            return w == 1;
        },
        "the offline icon (1x1) on the item"));

    // A removed icon leaves the bus, so the watcher drops it.
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    // Deleting the icon releases the item's name, which is what the watcher watches for.
    EXPECT_TRUE(WaitUntil([&] { return !desktop.NameHasOwner(item); },
                          "the item's name to leave the bus"));
}

TEST_F(StatusNotifierTest, IconShownBeforeTheTrayAndWatcherArrivingLaterIsRegistered) {
    if (!StartBus())
        GTEST_SKIP() << "dbus-daemon is not installed";
    NOTIFYICONDATAW data = Data(104, L"tip");
    // The icon exists before the tray starts, and the watcher only arrives after the tray is
    // running.
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
    std::string error;
    auto tray = display::StatusNotifierTray::Start(bus_.Address(), &error);
    ASSERT_NE(tray, nullptr) << error;

    FakeDesktop desktop;
    desktop.Start(bus_.Address());
    ASSERT_TRUE(WaitUntil([&] { return !desktop.Registered().empty(); },
                          "registration with a watcher that appeared after the item"));
    EXPECT_EQ(desktop.ItemString(desktop.Registered()[0], "Title"), "tip");
    ASSERT_TRUE(desktop.CallItem(desktop.Registered()[0], "Activate", 0, 0));
    EXPECT_TRUE(WaitForClick(WM_LBUTTONDBLCLK, "the double click from Activate"));
}

TEST_F(StatusNotifierTest, WithoutABusTheModelTrayGoesOn) {
    std::string error;
    // An empty address fails before any thread starts. A path with no socket fails in the connect,
    // with the "cannot reach" error.
    EXPECT_EQ(display::StatusNotifierTray::Start("", &error), nullptr);
    EXPECT_FALSE(error.empty());
    error.clear();
    oxla_testing::TempDir dir;
    const std::string nowhere = "unix:path=" + dir.Path("no-bus");
    EXPECT_EQ(display::StatusNotifierTray::Start(nowhere, &error), nullptr);
    EXPECT_NE(error.find("cannot reach the session bus"), std::string::npos) << error;

    NOTIFYICONDATAW data = Data(104, L"tip");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
    // With no tray on the bus, the tray model still delivers clicks to the client's window.
    ASSERT_TRUE(win32::ClickTrayIconForTesting(hwnd_, 1, WM_LBUTTONDBLCLK));
    EXPECT_TRUE(WaitForClick(WM_LBUTTONDBLCLK, "the model's click"));
}

// Builds an ".ico" holding one image.
std::vector<uint8_t> Ico(const std::vector<uint8_t>& image, int width) {
    // Six header bytes (reserved, type 1, one image), then a 16-byte entry: width, height, no
    // palette, reserved, 1 plane, 32 bits. The entry's 4-byte little-endian size and offset
    // follow.
    std::vector<uint8_t> ico = {0, 0, 1, 0, 1, 0, static_cast<uint8_t>(width),
                                static_cast<uint8_t>(width), 0, 0, 1, 0, 32, 0};
    const auto size = static_cast<uint32_t>(image.size());
    for (int i = 0; i < 4; ++i)
        ico.push_back(static_cast<uint8_t>(size >> (8 * i)));
    // The offset is 22, just after the 6-byte header and the 16-byte entry.
    ico.insert(ico.end(), {22, 0, 0, 0});
    ico.insert(ico.end(), image.begin(), image.end());
    return ico;
}

// A 24-bit DIB entry, 2x1: a red pixel masked out (transparent), a blue one shown.
std::vector<uint8_t> Dib24WithMask() {
    std::vector<uint8_t> dib(40, 0);
    dib[0] = 40;
    dib[4] = 2;   // width
    // The header's height counts the colour rows and the mask rows together, so one visible row is
    // written as 2.
    dib[8] = 2;   // height, colour and mask rows
    dib[12] = 1;  // planes
    dib[14] = 24;
    // Two 3-byte pixels make 6 bytes, padded to 8 because DIB rows are 4-byte aligned.
    const std::vector<uint8_t> row = {0, 0, 255, 255, 0, 0, 0, 0};  // BGR red, BGR blue, pad
    dib.insert(dib.end(), row.begin(), row.end());
    // Set mask bits mean transparent. The high bit covers the first pixel, and the row is padded
    // to 4 bytes.
    dib.insert(dib.end(), {0x80, 0, 0, 0});  // the first pixel is transparent
    return dib;
}

std::vector<uint8_t> PngEntry() {
    const uint8_t rgba[4] = {10, 20, 30, 40};
    std::vector<uint8_t> png;
    // A 1x1 RGBA image with a stride of 4. The decoder should give ARGB 40, 10, 20, 30.
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<std::vector<uint8_t>*>(context);
            out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &png, 1, 1, 4, rgba, 4);
    return png;
}

TEST(DecodeIcoLargestTest, DecodesEachEntryKindAndRefusesBrokenFiles) {
    const std::string bytes =
        oxla_testing::ReadFileOrEmpty(OXLA_DISPLAY_TESTDATA "/two_by_two.ico");
    const std::vector<uint8_t> file(bytes.begin(), bytes.end());
    // The file is a 22-byte directory, a 40-byte header, 16 bytes for 2x2 32-bit pixels and two
    // 4-byte mask rows.
    ASSERT_EQ(file.size(), 22u + 40u + 16u + 8u);
    struct Case {
        const char* what;
        std::vector<uint8_t> ico;
        bool ok;
        std::vector<uint8_t> argb;
    };
    std::vector<uint8_t> outside = Ico(Dib24WithMask(), 2);
    // Byte 18 is the low byte of the entry's offset. 200 is past the end of this small file.
    outside[18] = 200;  // the entry's offset points past the end
    const std::vector<Case> cases = {
        {"32-bit DIB, bottom-up rows", file, true,
         {255, 255, 0, 0, 128, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255}},
        {"24-bit DIB with its mask", Ico(Dib24WithMask(), 2), true, {0, 255, 0, 0, 255, 0, 0, 255}},
        {"PNG entry", Ico(PngEntry(), 1), true, {40, 10, 20, 30}},
        {"entry outside the file", outside, false, {}},
        {"truncated directory", std::vector<uint8_t>(file.begin(), file.begin() + 10), false, {}},
        {"not an icon", std::vector<uint8_t>(64, 0xAB), false, {}},
    };
    for (const auto& c : cases) {
        display::IconPixmap pixmap;
        EXPECT_EQ(display::DecodeIcoLargest(c.ico.data(), c.ico.size(), &pixmap), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(pixmap.argb, c.argb) << c.what;
        }
    }
}

// The client's own tray icons: the 32-pixel image is the one the panel gets, with visible ink.
TEST(DecodeIcoLargestTest, TheClientsTrayIconsDecodeAtTheirLargestSize) {
    for (const char* name : {"icon_104.ico", "icon_105.ico"}) {
        const std::string bytes =
            oxla_testing::ReadFileOrEmpty(std::string(OXLA_SKIN_ICONS "/") + name);
        ASSERT_FALSE(bytes.empty()) << name;
        display::IconPixmap pixmap;
        ASSERT_TRUE(display::DecodeIcoLargest(reinterpret_cast<const uint8_t*>(bytes.data()),
                                              bytes.size(), &pixmap))
            << name;
        EXPECT_EQ(pixmap.width, 32) << name;
        EXPECT_EQ(pixmap.height, 32) << name;
        int opaque = 0;
        for (size_t i = 0; i < pixmap.argb.size(); i += 4)
            opaque += pixmap.argb[i] == 255;
        EXPECT_GT(opaque, 100) << name;
    }
}

}  // namespace
