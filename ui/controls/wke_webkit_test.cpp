// The web view control in a kit window over the real engine: keys only while the view has the
// focus, a press elsewhere takes it away, the cursor follows the page, new-window links go to
// the desktop only for web addresses, and the paint path. The test thread is the UI thread.
#include <cerrno>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/client_log.h"
#include "oxla_testing/display_for_process.h"
#include "uikit/render.h"
#include "uikit/screen.h"
#include "uikit/testing/driver.h"
#include "uikit/uikit.h"
#include "win32/cursor.h"
#include "win32/recording_launcher.h"
#include "win32/utf16.h"
#include "wke_webkit.h"

namespace oxla_ui {
namespace {

namespace drv = uikit::testing;

const ::testing::Environment* const g_display =
    ::testing::AddGlobalTestEnvironment(new oxla_testing::DisplayForProcessEnvironment);

// Links placed where the tests click: the first at (10, 10), the second at (10, 60), each
// 120 x 30 pixels of the view.
std::wstring PlacedLinks(const std::wstring& first, const std::wstring& second) {
    const std::wstring style =
        L"position:absolute;left:10px;width:120px;height:30px;display:block;font-size:20px";
    return L"<body style=\"margin:0\">" + first.substr(0, first.size() - 1) + L" style=\"" +
           style + L";top:10px\">a</a>" +
           (second.empty() ? L"" : second.substr(0, second.size() - 1) + L" style=\"" + style +
                                       L";top:60px\">b</a>") +
           L"</body>";
}

std::wstring EnginePath() {
    return win32::Utf8ToUtf16Lenient(std::string(OXLA_WEB_ENGINE_DIR) + "/node.dll");
}

TEST(WkeWebkitRules, CursorKindsMapOntoTheSystemCursors) {
    const std::vector<std::pair<int, WORD>> table = {
        {0, IDC_ARROW_ID},     {1, IDC_ARROW_ID},     {2, IDC_HAND_ID},     {3, IDC_IBEAM_ID},
        {4, IDC_WAIT_ID},      {5, IDC_HELP_ID},      {6, IDC_SIZEWE_ID},   {7, IDC_SIZENS_ID},
        {8, IDC_SIZENESW_ID},  {9, IDC_SIZENWSE_ID},  {10, IDC_SIZENS_ID},  {11, IDC_SIZENWSE_ID},
        {12, IDC_SIZENESW_ID}, {13, IDC_SIZEWE_ID},   {14, IDC_SIZENS_ID},  {15, IDC_SIZEWE_ID},
        {16, IDC_SIZEALL_ID},  {17, IDC_SIZEALL_ID},  {18, IDC_ARROW_ID},   {-1, IDC_ARROW_ID},
    };
    for (const auto& [kind, id] : table)
        EXPECT_EQ(CursorIdForKind(kind), id) << "kind " << kind;
}

TEST(WkeWebkitRules, KeyAndMouseFlags) {
    EXPECT_EQ(WkeKeyFlags(0), 0u);
    EXPECT_EQ(WkeKeyFlags(1 << 30), 0x4000u);
    EXPECT_EQ(WkeKeyFlags(1 << 24), 0x0100u);
    EXPECT_EQ(WkeKeyFlags((1 << 30) | (1 << 24) | 0x1E0001), 0x4100u);
    EXPECT_EQ(WkeMouseFlags(MK_CONTROL | MK_SHIFT | MK_LBUTTON | MK_MBUTTON | MK_RBUTTON),
              static_cast<UINT>(MK_CONTROL | MK_SHIFT | MK_LBUTTON | MK_MBUTTON | MK_RBUTTON));
    EXPECT_EQ(WkeMouseFlags(MK_XBUTTON1 | 0x00780000), 0u);  // x buttons and the high word
}

TEST(WkeWebkitRules, OnlyWebAddressesGoToTheDesktop) {
    win32::ScopedRecordingLauncher launcher;
    const std::vector<std::pair<std::wstring, std::string>> cases = {
        {L"https://example.test/a?b=1", "https://example.test/a?b=1"},
        {L" \t\x01http://example.test/x \r\n", "http://example.test/x"},
        {L"HTTPS://Example.test/", "HTTPS://Example.test/"},
        {L"file:///etc/passwd", ""},
        {L"javascript:alert(1)", ""},
        {L"mailto:a@example.test", ""},
        {L"/usr/bin/xterm", ""},
        {L"http://", ""},
        {L"", ""},
    };
    size_t launched = 0;
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(OpenWebAddressOutside(url), !expected.empty()) << expected;
        const auto commands = launcher->Commands();
        if (expected.empty()) {
            EXPECT_EQ(commands.size(), launched) << win32::Utf16ToUtf8Lenient(url);
            continue;
        }
        ASSERT_EQ(commands.size(), ++launched);
        EXPECT_EQ(commands.back().argv, (std::vector<std::string>{"xdg-open", expected}));
    }
}

// When the desktop's opener cannot start, nothing else is started (a program found by name in
// the working folder could be anything): the person is told instead.
TEST(WkeWebkitRules, NoOtherProgramOpensALinkTheDesktopCannot) {
    win32::ScopedRecordingLauncher launcher;
    launcher->FailWith(ENOENT);
    std::vector<std::wstring> told;
    SetNoBrowserNotice([&](const std::wstring& url) { told.push_back(url); });
    EXPECT_FALSE(OpenWebAddressOutside(L" https://example.test/notice "));
    SetNoBrowserNotice(nullptr);
    const auto commands = launcher->Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].argv, (std::vector<std::string>{"xdg-open", "https://example.test/notice"}));
    EXPECT_EQ(told, (std::vector<std::wstring>{L"https://example.test/notice"}));
}

// A link the desktop's opener takes but cannot open (xdg-open runs and ends with 3 when no
// browser will start) is told through the host's opener outcome, as the opener's end comes;
// a good end is told as opened.
TEST(WkeWebkitRules, TheOpenersEndIsToldToTheHost) {
    win32::ScopedRecordingLauncher launcher;
    std::vector<bool> outcomes;
    SetOpenerOutcome([&] { return [&](bool opened) { outcomes.push_back(opened); }; });
    EXPECT_TRUE(OpenWebAddressOutside(L"https://example.test/a"));
    EXPECT_TRUE(OpenWebAddressOutside(L"https://example.test/b"));
    SetOpenerOutcome(nullptr);
    const auto commands = launcher->Commands();
    ASSERT_EQ(commands.size(), 2u);
    ASSERT_TRUE(commands[0].ended && commands[1].ended);
    EXPECT_GT(commands[0].endBoundMs, 0);
    commands[0].ended(3 << 8);
    commands[1].ended(0);
    EXPECT_EQ(outcomes, (std::vector<bool>{false, true}));
}

// Records what the view reports.
struct RecordingListener : IWkeEvent {
    bool OnNavigation(wkeWebView, int type, wkeString url) override {
        navigations.emplace_back(type, WkeApi().wkeGetString(url));
        return true;
    }
    void OnLoadingFinish(wkeWebView, wkeString, int, wkeString) override { ++finished; }
    void OnTitleChanged(wkeWebView, wkeString) override {}
    void OnURLChanged(wkeWebView, wkeString) override {}
    wkeWebView OnCreateView(wkeWebView, void*, int, wkeString, const wkeWindowFeatures*) override {
        ADD_FAILURE() << "the control never calls OnCreateView";
        return nullptr;
    }
    std::vector<std::pair<int, std::string>> navigations;
    int finished = 0;
};

class HostWindow : public uikit::WindowImplBase {
public:
    LPCWSTR GetWindowClassName() const override { return L"WkeWebkitHost"; }
    std::wstring GetSkinFile() override {
        return L"<Window size=\"400,300\"><HorizontalLayout>"
               L"<VerticalLayout name=\"holder\" width=\"300\">"
               L"<WkeWebkit name=\"web\" width=\"300\" alpha=\"" + alpha + L"\"/>"
               L"</VerticalLayout>"
               L"<Button name=\"other\" width=\"100\"/></HorizontalLayout></Window>";
    }
    uikit::CControlUI* CreateControl(LPCWSTR tag) override {
        if (std::wstring(tag) != L"WkeWebkit") return nullptr;
        web = new CWkeWebkitUI();
        return web;
    }
    std::wstring alpha = L"255";
    CWkeWebkitUI* web = nullptr;
};

class WkeWebkitWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        uikit::SetScreenForTesting(RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040});
        ASSERT_TRUE(InitWkeEngineAt(EnginePath()));
        m_inputs = reinterpret_cast<OxlaWkeInputEventsForTesting_fn>(
            GetProcAddress(WkeModule(), kWkeInputEventsForTestingName));
        ASSERT_NE(m_inputs, nullptr);
        win32::ResetCursorForTesting();
    }
    void Open(const wchar_t* alpha = L"255") {
        m_window.alpha = alpha;
        ASSERT_NE(m_window.Create(nullptr, L"web", WS_POPUP | WS_VISIBLE, 0, 0, 0, 400, 300),
                  nullptr);
        ASSERT_NE(m_window.web, nullptr);
        ASSERT_NE(m_window.web->GetWebView(), nullptr);
        drv::Pump();
    }
    void TearDown() override {
        if (m_window.GetHWND() != nullptr) DestroyWindow(m_window.GetHWND());
        drv::Pump();
    }
    void LoadAndWait(const std::wstring& html) {
        const int before = m_listener.finished;
        m_window.web->LoadHtml(html);
        ASSERT_TRUE(drv::PumpAdvancingClockUntil([&] { return m_listener.finished > before; }, 20000))
            << "the HTML load to finish";
    }
    std::vector<WkeInputRecord> Inputs() {
        std::vector<WkeInputRecord> records(256);
        const int n = m_inputs(m_window.web->GetWebView(), records.data(), 256);
        records.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return records;
    }
    size_t Count(WkeInputRecord::Kind kind) {
        size_t count = 0;
        for (const WkeInputRecord& r : Inputs()) count += r.kind == kind ? 1 : 0;
        return count;
    }
    // Where the i-th placed link is (view coordinates).
    RECT TextRect(size_t index) {
        const LONG top = index == 0 ? 10 : 60;
        return RECT{10, top, 130, top + 30};
    }
    HWND Hwnd() { return m_window.GetHWND(); }
    // What the page says of its own visibility.
    std::string VisibilityState() {
        wkeWebView view = m_window.web->GetWebView();
        return WkeApi().jsToTempString(WkeApi().wkeGlobalExec(view),
                                       WkeApi().wkeRunJS(view, "document.visibilityState"));
    }
    // Pixels of the view's top-left 100 x 100 near the colour (RGB).
    int ViewPixelsNear(DWORD rgb) {
        HDC dc = WkeApi().wkeGetViewDC(m_window.web->GetWebView());
        int count = 0;
        for (int y = 0; y < 100; ++y) {
            for (int x = 0; x < 100; ++x) {
                const DWORD p = uikit::GetPixelARGB(dc, x, y);
                int off = 0;
                for (int shift : {16, 8, 0})
                    off = std::max(off, std::abs(static_cast<int>((p >> shift) & 0xFF) -
                                                 static_cast<int>((rgb >> shift) & 0xFF)));
                count += off < 40 ? 1 : 0;
            }
        }
        return count;
    }

    HostWindow m_window;
    RecordingListener m_listener;
    OxlaWkeInputEventsForTesting_fn m_inputs = nullptr;
};

TEST_F(WkeWebkitWindowTest, KeysAndWheelReachTheViewOnlyWhileItHasTheFocus) {
    Open();
    CWkeWebkitUI* web = m_window.web;
    // Not focused yet: keys and the wheel stay with the window.
    ASSERT_TRUE(drv::KeyDown(Hwnd(), 'A'));
    SendMessageW(Hwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), MAKELPARAM(50, 60));
    EXPECT_EQ(Count(WkeInputRecord::kKeyDown), 0u);
    EXPECT_EQ(Count(WkeInputRecord::kMouseWheel), 0u);

    // A click inside focuses the view; the press reaches it relative to the control.
    ASSERT_TRUE(drv::Click(web));
    EXPECT_TRUE(web->IsFocused());
    std::vector<WkeInputRecord> inputs = Inputs();
    bool pressed = false;
    for (const WkeInputRecord& r : inputs)
        pressed = pressed || (r.kind == WkeInputRecord::kMouse && r.message == WM_LBUTTONDOWN);
    EXPECT_TRUE(pressed);
    ASSERT_TRUE(drv::KeyDown(Hwnd(), 'B'));
    EXPECT_EQ(Count(WkeInputRecord::kKeyDown), 1u);
    EXPECT_EQ(Count(WkeInputRecord::kKeyUp), 1u);
    EXPECT_EQ(Inputs().back().code, static_cast<UINT>('B'));
    SendMessageW(Hwnd(), WM_MOUSEWHEEL, MAKEWPARAM(MK_CONTROL, static_cast<WORD>(-120)),
                 MAKELPARAM(50, 60));
    ASSERT_EQ(Count(WkeInputRecord::kMouseWheel), 1u);
    const WkeInputRecord wheel = Inputs().back();
    EXPECT_EQ(wheel.delta, -120);
    EXPECT_EQ(wheel.flags, static_cast<UINT>(MK_CONTROL));
    EXPECT_EQ(wheel.x, 50);

    // A press on the button beside it takes the focus away and never reaches the view.
    const size_t mouseBefore = Count(WkeInputRecord::kMouse);
    ASSERT_TRUE(drv::Click(drv::FindControl(Hwnd(), L"other")));
    EXPECT_FALSE(web->IsFocused());
    EXPECT_EQ(Count(WkeInputRecord::kMouse), mouseBefore);
    ASSERT_TRUE(drv::KeyDown(Hwnd(), 'C'));
    SendMessageW(Hwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, 120), MAKELPARAM(50, 60));
    EXPECT_EQ(Count(WkeInputRecord::kKeyDown), 1u);
    EXPECT_EQ(Count(WkeInputRecord::kMouseWheel), 1u);

    // The window's own focus changes reach the view whatever the control's focus.
    const size_t kills = Count(WkeInputRecord::kKillFocus);
    SendMessageW(Hwnd(), WM_KILLFOCUS, 0, 0);
    EXPECT_EQ(Count(WkeInputRecord::kKillFocus), kills + 1);
}

TEST_F(WkeWebkitWindowTest, CursorFollowsWhatThePageAsksFor) {
    Open();
    m_window.web->m_pListener = &m_listener;
    LoadAndWait(PlacedLinks(L"<a href=\"https://example.test/\">", L""));
    const RECT link = TextRect(0);
    // The page says what it wants after the move: the control shows it at the next move.
    const auto cursorAfterMoves = [&](POINT at, WORD wanted) {
        return drv::PumpAdvancingClockUntil([&] {
            drv::MoveMouse(Hwnd(), at);
            const std::vector<WORD> history = win32::CursorHistoryForTesting();
            return !history.empty() && history.back() == wanted;
        }, 20000);
    };
    EXPECT_TRUE(cursorAfterMoves(POINT{link.left + 5, link.top + 10}, IDC_HAND_ID));
    EXPECT_TRUE(cursorAfterMoves(POINT{290, 290}, IDC_ARROW_ID));
}

TEST_F(WkeWebkitWindowTest, NewWindowLinksOpenOnTheDesktopOnlyForWebAddresses) {
    win32::ScopedRecordingLauncher launcher;
    Open();
    m_window.web->m_pListener = &m_listener;
    LoadAndWait(PlacedLinks(L"<a href=\" https://example.test/notice \" target=\"_blank\">",
                            L"<a href=\"file:///etc/passwd\" target=\"_blank\">"));
    // The file link first: its refusal is queued before the web link's hand-over.
    for (size_t i : {1u, 0u}) {
        const RECT r = TextRect(i);
        const LPARAM at = MAKELPARAM(r.left + 5, r.top + 10);
        SendMessageW(Hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageW(Hwnd(), WM_LBUTTONUP, 0, at);
        if (i == 0) {
            EXPECT_TRUE(drv::PumpAdvancingClockUntil([&] { return !launcher->Commands().empty(); }, 20000))
                << "the web link to reach the desktop";
        }
    }
    const auto commands = launcher->Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].argv, (std::vector<std::string>{"xdg-open", "https://example.test/notice"}));
    // No view of the engine's own was opened: the page never navigated.
    EXPECT_EQ(m_listener.navigations.size(), 1u)
        << "only the HTML load itself; then " << m_listener.navigations.back().second;

    // Without a listener nothing goes to the desktop.
    m_window.web->m_pListener = nullptr;
    const RECT r = TextRect(0);
    SendMessageW(Hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.left + 5, r.top + 10));
    SendMessageW(Hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(r.left + 5, r.top + 10));
    // A script run behind the click: its answer comes from the page after whatever the
    // click asked for, which the control then has in its queue.
    WkeApi().wkeRunJS(m_window.web->GetWebView(), "1");
    drv::Pump();
    EXPECT_EQ(launcher->Commands().size(), 1u);
}

TEST_F(WkeWebkitWindowTest, OpaqueViewIsCopiedAndATranslucentOneBlended) {
    for (const auto& [alpha, expected] :
         std::vector<std::pair<std::wstring, int>>{{L"255", 255}, {L"128", 128}, {L"x", 0}}) {
        Open(alpha.c_str());
        EXPECT_EQ(m_window.web->GetAlpha(), expected);
        HDC dc = drv::Paint(Hwnd());
        const uikit::DrawOp* blit = nullptr;
        for (const uikit::DrawOp& op : uikit::GetDisplayList(dc))
            if (op.kind == uikit::DrawOp::kBlit) blit = &op;
        ASSERT_NE(blit, nullptr);
        EXPECT_EQ(blit->rect.left, 0);
        EXPECT_EQ(blit->rect.right, 300);
        EXPECT_EQ(blit->alpha, expected);
        DestroyWindow(Hwnd());
        drv::Pump();
        m_window.web = nullptr;
    }
}

// A hidden control hides its page, whether the control itself or a layout around it is
// hidden: the page is told (it draws nothing and its animations wait). Shown again, the view
// shows the page as it is now, with what changed while it was hidden.
TEST_F(WkeWebkitWindowTest, AHiddenControlHidesItsPageAndShowsItsCurrentStateWhenShown) {
    Open();
    m_window.web->m_pListener = &m_listener;
    LoadAndWait(L"<body style=\"margin:0;background:#00c000\">");
    drv::Paint(Hwnd());
    ASSERT_TRUE(drv::PumpAdvancingClockUntil([&] { return ViewPixelsNear(0x00C000) > 9000; }, 20000))
        << "the page shown";
    const std::vector<std::pair<const wchar_t*, DWORD>> rounds = {{L"web", 0x0000C0},
                                                                   {L"holder", 0xC00000}};
    for (const auto& [name, colour] : rounds) {
        SCOPED_TRACE(win32::Utf16ToUtf8Lenient(name));
        uikit::CControlUI* hidden = drv::FindControl(Hwnd(), name);
        ASSERT_NE(hidden, nullptr);
        hidden->SetVisible(false);
        EXPECT_TRUE(drv::PumpAdvancingClockUntil([&] { return VisibilityState() == "hidden"; }, 10000))
            << VisibilityState();
        char script[96];
        std::snprintf(script, sizeof(script), "document.body.style.background = '#%06lx'; 0",
                      static_cast<unsigned long>(colour));
        WkeApi().wkeRunJS(m_window.web->GetWebView(), script);
        hidden->SetVisible(true);
        drv::Paint(Hwnd());
        EXPECT_TRUE(drv::PumpAdvancingClockUntil(
            [&] { return VisibilityState() == "visible" && ViewPixelsNear(colour) > 9000; },
            20000))
            << VisibilityState();
    }
}

// A window minimised, or hidden (to the tray), hides its page although its control stays
// visible: the page is told (its animations wait, the engine draws nothing for nobody);
// restored or shown again, the page is visible again.
TEST_F(WkeWebkitWindowTest, AMinimisedOrHiddenWindowHidesItsPageUntilItIsBack) {
    Open();
    m_window.web->m_pListener = &m_listener;
    LoadAndWait(L"<body style=\"margin:0;background:#00c000\">");
    ASSERT_TRUE(drv::PumpAdvancingClockUntil([&] { return VisibilityState() == "visible"; }, 10000))
        << VisibilityState();
    const std::vector<std::pair<int, int>> rounds = {{SW_MINIMIZE, SW_RESTORE},
                                                     {SW_HIDE, SW_SHOW}};
    for (const auto& [away, back] : rounds) {
        SCOPED_TRACE(away == SW_MINIMIZE ? "minimised" : "hidden");
        ShowWindow(Hwnd(), away);
        EXPECT_TRUE(m_window.web->IsVisible());
        EXPECT_TRUE(drv::PumpAdvancingClockUntil([&] { return VisibilityState() == "hidden"; }, 10000))
            << VisibilityState();
        ShowWindow(Hwnd(), back);
        EXPECT_TRUE(drv::PumpAdvancingClockUntil([&] { return VisibilityState() == "visible"; }, 10000))
            << VisibilityState();
    }
}

TEST(WkeEngineBinding, MissingEntryPointsAreLoggedOnceAndBindingGoesOn) {
    std::vector<std::string> records;
    oxla_log::SetRecordObserverForTesting(
        [&](const oxla_log::RecordForTesting& r) { records.push_back(r.message); },
        oxla_log::error);
    const std::wstring missingOne = win32::Utf8ToUtf16Lenient(
        std::string(OXLA_WEB_ENGINE_MISSING_ONE_DIR) + "/OxlaWebEngineMissingOne.dll");
    EXPECT_TRUE(InitWkeEngineAt(missingOne));
    EXPECT_EQ(WkeApi().wkeGetCursorInfoType, nullptr);
    EXPECT_NE(WkeApi().wkeCreateWebView, nullptr);
    EXPECT_FALSE(InitWkeEngineAt(L"/nonexistent/folder/node.dll"));
    oxla_log::SetRecordObserverForTesting({});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].find("wke api not found"), std::string::npos) << records[0];
    EXPECT_NE(records[0].find("wkeGetCursorInfoType"), std::string::npos) << records[0];
    EXPECT_NE(records[1].find("请把node.dll放exe目录下"), std::string::npos) << records[1];
    ASSERT_TRUE(InitWkeEngineAt(EnginePath()));
}

}  // namespace
}  // namespace oxla_ui
