// The display's edges on a real X server (a private Xvfb): screens whose visual is not 24-bit
// (16 as remote desktops give, 30), a work area written off the screen or overflowing by another
// client, a window manager's check window left behind by one that died, the X error log that
// keeps telling a few errors a minute, a toolkit's error trap on another thread that the
// display thread never swaps out, and the host's records bounded by the windows that live.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diag/diag.h"
#include "display/host.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/temp_dir.h"
#include "oxla_testing/xvfb.h"
#include "uikit/testing/driver.h"
#include "uikit/uikit.h"
#include "win32/desktop.h"
#include "win32/shell.h"
#include "win32/tray.h"
#include "win32/utf16.h"
#include "oxla_testing/scoped_environment.h"
#include "xim_standin_testing.h"
#include "xvfb_display_testing.h"
// Last: Xlib's macros (None, Bool, Status) would rewrite names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using uikit::testing::PumpUntil;
using namespace uikit;
using oxla_testing::XImageRgb;

class EdgeWindow : public WindowImplBase {
public:
    explicit EdgeWindow(std::wstring skin) : m_skin(std::move(skin)) {}
    LPCWSTR GetWindowClassName() const override { return L"EdgeTestWindow"; }
    std::wstring GetSkinFile() override { return m_skin; }
    UILIB_RESOURCETYPE GetResourceType() const override { return UILIB_FILE; }

private:
    std::wstring m_skin;
};

constexpr const wchar_t* kPlainSkin =
    L"<Window size=\"300,100\"><VerticalLayout bkcolor=\"#FFFFFFFF\"/></Window>";

HWND ShowAt(EdgeWindow& window, const wchar_t* title, RECT place) {
    HWND hwnd = window.Create(nullptr, title, WS_POPUP, 0, 0, 0, 0, 0);
    if (hwnd == nullptr)
        return nullptr;
    MoveWindow(hwnd, place.left, place.top, place.right - place.left, place.bottom - place.top,
               TRUE);
    ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

// The test's own connection to the server, as another program of the desktop.
class OtherClient {
public:
    explicit OtherClient(const std::string& display) : m_x(XOpenDisplay(display.c_str())) {}
    ~OtherClient() {
        if (m_x != nullptr)
            XCloseDisplay(m_x);
    }
    Display* X() const { return m_x; }
    Atom AtomOf(const char* name) const { return XInternAtom(m_x, name, False); }
    void SetCardinals(Window window, const char* property, const std::vector<long>& values) {
        XChangeProperty(m_x, window, AtomOf(property), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values.data()),
                        static_cast<int>(values.size()));
        XSync(m_x, False);
    }
    void SetWindowProperty(Window window, const char* property, Window value) {
        const long data = static_cast<long>(value);
        XChangeProperty(m_x, window, AtomOf(property), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&data), 1);
        XSync(m_x, False);
    }

private:
    Display* m_x;
};

// Near enough for a channel rounded to its bits and back (8: 5 or 6 bits; 45: 2 or 3).
bool Near(uint32_t shown, uint32_t wanted, int tolerance) {
    for (int shift : {0, 8, 16}) {
        const int a = static_cast<int>((shown >> shift) & 0xFF);
        const int b = static_cast<int>((wanted >> shift) & 0xFF);
        if (std::abs(a - b) > tolerance)
            return false;
    }
    return true;
}

// On a screen of 16 or 30 bits a pixel (a true-colour visual of other masks than 24-bit's),
// the window is drawn in its own colours, as on a 24-bit one; on an 8-bit indexed screen it is
// drawn through the true-colour visual the screen offers beside (3-3-2 bits: near enough).
TEST(DisplayEdgesXvfbTest, WindowsAreDrawnInTheirColoursOnScreensOf8_16And30Bits) {
    if (!oxla_testing::XvfbServer::Installed())
        GTEST_SKIP() << "Xvfb, xdotool or xwd is not installed";
    oxla_testing::TempDir dir("display_depths");
    for (const int depth : {16, 30, 8}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        const int tolerance = depth == 8 ? 45 : 8;
        oxla_testing::XvfbServer x;
        std::string error;
        ASSERT_TRUE(x.Start(&error, 800, 600, depth)) << error;
        std::unique_ptr<display::DisplayHost> host = display::DisplayHost::Start(x.Display(),
                                                                                  &error);
        ASSERT_NE(host, nullptr) << error;
        EdgeWindow window(
            L"<Window size=\"300,90\"><VerticalLayout>"
            L"<Control height=\"30\" bkcolor=\"#FFCC3322\"/>"
            L"<Control height=\"30\" bkcolor=\"#FF22AA44\"/>"
            L"<Control height=\"30\" bkcolor=\"#FF3355DD\"/></VerticalLayout></Window>");
        HWND hwnd = ShowAt(window, L"colours", RECT{100, 100, 400, 190});
        ASSERT_NE(hwnd, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return host->XWindowOf(hwnd) != 0; }, "the window shown"));
        const uint32_t xid = host->XWindowOf(hwnd);
        XImageRgb shot;
        const bool drawn = PumpUntil(
            [&] {
                return x.Screenshot(xid, &shot, dir.Path("depth.xwd")) && shot.width == 300 &&
                       Near(shot.At(150, 15), 0xCC3322, tolerance) &&
                       Near(shot.At(150, 45), 0x22AA44, tolerance) &&
                       Near(shot.At(150, 75), 0x3355DD, tolerance);
            },
            "the window's three colours on the screen");
        EXPECT_TRUE(drawn) << std::hex << (shot.width > 0 ? shot.At(150, 15) : 0);
        DestroyWindow(hwnd);
        host.reset();
    }
}

// Whether the screen's installed colormaps include `colormap`, as another client reads them.
bool IsColormapInstalled(Display* x, Colormap colormap) {
    int count = 0;
    Colormap* installed = XListInstalledColormaps(x, DefaultRootWindow(x), &count);
    bool found = false;
    for (int i = 0; i < count; ++i)
        found = found || installed[i] == colormap;
    if (installed != nullptr)
        XFree(installed);
    return found;
}

// On an 8-bit indexed screen the windows are drawn through its true-colour visual, in a
// colormap of their own, which the window manager is told of (WM_COLORMAP_WINDOWS). Without a
// window manager the host installs it when a window takes the focus (nothing did: the screen
// showed the window through the default colormap, in wrong colours); under one (here another
// client naming its check window, and giving the focus as a window manager does) the host
// leaves the installing to it.
TEST(DisplayEdgesXvfbTest, OnAn8BitScreenTheWindowsColormapIsInstalledWithTheFocusWithoutAWindowManager) {
    if (!oxla_testing::XvfbServer::Installed())
        GTEST_SKIP() << "Xvfb, xdotool or xwd is not installed";
    for (const bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "under a window manager" : "without a window manager");
        oxla_testing::XvfbServer x;
        std::string error;
        ASSERT_TRUE(x.Start(&error, 800, 600, 8)) << error;
        OtherClient other(x.Display());
        ASSERT_NE(other.X(), nullptr);
        const Window root = DefaultRootWindow(other.X());
        ASSERT_EQ(DefaultVisual(other.X(), DefaultScreen(other.X()))->c_class, PseudoColor);
        if (managed) {
            const Window check = XCreateSimpleWindow(other.X(), root, -10, -10, 1, 1, 0, 0, 0);
            other.SetWindowProperty(check, "_NET_SUPPORTING_WM_CHECK", check);
            other.SetWindowProperty(root, "_NET_SUPPORTING_WM_CHECK", check);
        }
        std::unique_ptr<display::DisplayHost> host = display::DisplayHost::Start(x.Display(),
                                                                                  &error);
        ASSERT_NE(host, nullptr) << error;
        ASSERT_EQ(win32::DesktopWindowManagerPresent(), managed);
        EdgeWindow window(kPlainSkin);
        HWND hwnd = ShowAt(window, L"indexed", RECT{100, 100, 400, 200});
        ASSERT_NE(hwnd, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return host->FramesPresented(hwnd) > 0; }, "shown"));
        const auto xid = static_cast<Window>(host->XWindowOf(hwnd));
        XWindowAttributes attributes{};
        ASSERT_NE(XGetWindowAttributes(other.X(), xid, &attributes), 0);
        const Colormap own = attributes.colormap;
        EXPECT_NE(own, DefaultColormap(other.X(), DefaultScreen(other.X())));
        EXPECT_FALSE(IsColormapInstalled(other.X(), own));
        Window* named = nullptr;
        int count = 0;
        ASSERT_NE(XGetWMColormapWindows(other.X(), xid, &named, &count), 0);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(count > 0 ? named[0] : None, xid);
        if (named != nullptr)
            XFree(named);
        if (managed) {
            XSetInputFocus(other.X(), xid, RevertToParent, CurrentTime);
            XSync(other.X(), False);
        }
        // A later change of the root: once the host has taken it, it has taken the focus too.
        other.SetCardinals(root, "_NET_WORKAREA", {0, 30, 800, 570});
        ASSERT_TRUE(PumpUntil([] { return win32::WorkArea().top == 30; }, "the later change"));
        Window focus = None;
        int revert = 0;
        XGetInputFocus(other.X(), &focus, &revert);
        EXPECT_EQ(focus, xid);
        if (managed) {
            EXPECT_FALSE(IsColormapInstalled(other.X(), own));
        } else {
            EXPECT_TRUE(PumpUntil([&] { return IsColormapInstalled(other.X(), own); },
                                  "the window's colormap installed"));
        }
        DestroyWindow(hwnd);
        host.reset();
    }
}

std::atomic<int> g_lostTold{0};

// The connection to the X server breaks while the display thread waits inside Xlib for an input
// method server's answer, a wait of Xlib's own that would go on forever on the broken connection:
// the program is told to end, once, and the host still stops (here: within the bound).
TEST(DisplayEdgesXvfbTest, AConnectionBrokenWhileAnInputMethodServerIsAwaitedLetsTheHostStop) {
    if (!oxla_testing::XvfbServer::Installed())
        GTEST_SKIP() << "Xvfb, xdotool or xwd is not installed";
    oxla_testing::XvfbServer x;
    std::string error;
    ASSERT_TRUE(x.Start(&error, 800, 600)) << error;
    display_testing::StandInInputMethodServer server(x.Display());
    ASSERT_TRUE(server.Register());
    oxla_testing::ScopedEnvironment environment;
    ASSERT_TRUE(environment.Set("XMODIFIERS", std::string("@im=stand-in")));
    g_lostTold = 0;
    display::DisplayHost::SetDisplayLostActionForTesting([] { ++g_lostTold; });
    std::unique_ptr<display::DisplayHost> host = display::DisplayHost::Start(x.Display(), &error);
    ASSERT_NE(host, nullptr) << error;
    EdgeWindow window(kPlainSkin);
    HWND hwnd = ShowAt(window, L"awaiting", RECT{100, 100, 400, 200});
    ASSERT_NE(hwnd, nullptr);
    // The window shows although the server will never answer: the input method opens after the
    // first frame. Then the server is asked, and never answers.
    ASSERT_TRUE(PumpUntil([&] { return host->FramesPresented(hwnd) > 0; }, "the window shown"));
    ASSERT_TRUE(server.OpenAsked());
    server.KillClientOf(host->XWindowOf(hwnd));
    EXPECT_TRUE(PumpUntil([] { return g_lostTold.load() > 0; }, "the program told to end"));
    DestroyWindow(hwnd);
    std::atomic<bool> stopped{false};
    std::thread watchdog([&] {
        if (!oxla_testing::WaitUntil([&] { return stopped.load(); }, "the host stopped")) {
            std::fprintf(stderr, "the host did not stop after the broken connection\n");
            std::_Exit(1);  // the program ends failed instead of waiting for ever
        }
    });
    host.reset();
    stopped = true;
    watchdog.join();
    EXPECT_EQ(g_lostTold.load(), 1);
    display::DisplayHost::SetDisplayLostActionForTesting(nullptr);
}

class DisplayEdgesTest : public display_testing::XvfbDisplayTest {};

// Any client may write the root's _NET_WORKAREA: a work area off the screen, or one whose
// numbers overflow (0x80000000), is not taken; windows are centred on the screen.
TEST_F(DisplayEdgesTest, AWorkAreaOffTheScreenOrOverflowingCentresWindowsOnTheScreen) {
    OtherClient other(m_x.Display());
    ASSERT_NE(other.X(), nullptr);
    const Window root = DefaultRootWindow(other.X());
    const std::vector<std::vector<long>> hostile = {
        {5000, 5000, 800, 600},           // off the screen
        {0x80000000L, 0, 100, 100},       // left overflows a signed 32-bit coordinate
        {0, 0, 0x80000000L, 0x80000000L}, // sizes that overflow
        {100, 100, 1900, 1000},           // overhangs the screen's right edge
    };
    for (const auto& area : hostile) {
        SCOPED_TRACE(std::to_string(area[0]) + "," + std::to_string(area[1]) + " " +
                     std::to_string(area[2]) + "x" + std::to_string(area[3]));
        // A sane area first, so that the hostile one's arrival is seen.
        other.SetCardinals(root, "_NET_WORKAREA", {0, 30, 1920, 1000});
        ASSERT_TRUE(PumpUntil([] { return win32::WorkArea().top == 30; }, "the sane work area"));
        other.SetCardinals(root, "_NET_WORKAREA", area);
        EXPECT_TRUE(PumpUntil(
            [] {
                const RECT area = win32::WorkArea();
                return area.left == 0 && area.top == 0 && area.right == 1920 &&
                       area.bottom == 1080;
            },
            "the screen taken as the work area"));
        EdgeWindow window(kPlainSkin);
        HWND hwnd = window.Create(nullptr, L"centred", WS_POPUP, 0, 0, 0, 0, 0);
        ASSERT_NE(hwnd, nullptr);
        window.CenterWindow();
        RECT placed{};
        GetWindowRect(hwnd, &placed);
        EXPECT_EQ(placed.left, (1920 - 300) / 2);
        EXPECT_EQ(placed.top, (1080 - 100) / 2);
        DestroyWindow(hwnd);
    }
}

// EWMH: a window manager names its check window on the root and the window names itself. One
// that died leaves the root's property naming a window that is gone: no window manager runs,
// and the kit is told so (nothing can bring a minimised window back).
TEST_F(DisplayEdgesTest, AWindowManagersCheckLeftBehindIsNoWindowManager) {
    OtherClient other(m_x.Display());
    ASSERT_NE(other.X(), nullptr);
    const Window root = DefaultRootWindow(other.X());
    EXPECT_TRUE(PumpUntil([] { return !win32::DesktopWindowManagerPresent(); },
                          "no window manager on a bare server"));
    // A check window that does not name itself is no window manager's.
    const Window check = XCreateSimpleWindow(other.X(), root, -10, -10, 1, 1, 0, 0, 0);
    other.SetWindowProperty(root, "_NET_SUPPORTING_WM_CHECK", check);
    // Naming itself: a window manager runs.
    other.SetWindowProperty(check, "_NET_SUPPORTING_WM_CHECK", check);
    ASSERT_TRUE(PumpUntil([] { return win32::DesktopWindowManagerPresent(); },
                          "the window manager seen"));
    // It dies: its check window goes, the root's property stays.
    XDestroyWindow(other.X(), check);
    XSync(other.X(), False);
    EXPECT_TRUE(PumpUntil([] { return !win32::DesktopWindowManagerPresent(); },
                          "the stale check taken for no window manager"));
    // The host's own window shows and takes the keyboard as without a window manager.
    EdgeWindow window(kPlainSkin);
    HWND hwnd = ShowAt(window, L"after", RECT{100, 100, 400, 200});
    ASSERT_TRUE(PumpUntil([&] { return m_host->FramesPresented(hwnd) > 0; }, "shown"));
    EXPECT_FALSE(win32::DesktopWindowManagerPresent());
    DestroyWindow(hwnd);
}

// The other client of the test below, and the check window it names once the host reaches
// the step between watching that window and reading it.
std::atomic<Display*> g_namingClient{nullptr};
std::atomic<unsigned long> g_namedCheck{0};
std::atomic<bool> g_namedInTheGap{false};

void NameCheckWindowItself(unsigned long checkWindow) {
    Display* other = g_namingClient.load();
    if (other == nullptr || checkWindow != g_namedCheck.load() || g_namedInTheGap.exchange(true))
        return;
    const long data = static_cast<long>(checkWindow);
    XChangeProperty(other, checkWindow, XInternAtom(other, "_NET_SUPPORTING_WM_CHECK", False),
                    XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&data),
                    1);
    XSync(other, False);
}

// A window manager starting beside the client (as a session does at log-in) names its check
// window on the root and then the window itself; here the self-naming lands while the host is
// between reading the root's naming and reading the check window's. It is seen (it used to be
// read before the check window was watched: a naming in between went unheard, and the window
// manager was taken for none until the root's property changed again).
TEST_F(DisplayEdgesTest, AWindowManagerNamingItselfWhileItsCheckIsReadIsSeen) {
    OtherClient other(m_x.Display());
    ASSERT_NE(other.X(), nullptr);
    const Window root = DefaultRootWindow(other.X());
    EXPECT_TRUE(PumpUntil([] { return !win32::DesktopWindowManagerPresent(); },
                          "no window manager on a bare server"));
    const Window check = XCreateSimpleWindow(other.X(), root, -10, -10, 1, 1, 0, 0, 0);
    XSync(other.X(), False);
    g_namingClient = other.X();
    g_namedCheck = check;
    g_namedInTheGap = false;
    display::DisplayHost::SetWindowManagerCheckStepForTesting(&NameCheckWindowItself);
    struct Unhook {
        ~Unhook() {
            display::DisplayHost::SetWindowManagerCheckStepForTesting(nullptr);
            g_namingClient = nullptr;
        }
    } unhook;
    other.SetWindowProperty(root, "_NET_SUPPORTING_WM_CHECK", check);
    ASSERT_TRUE(PumpUntil([] { return g_namedInTheGap.load(); },
                          "the check window named itself in the host's step"));
    // A later change of the root, after every event the naming brought: once the host has
    // taken it, it has taken those too.
    other.SetCardinals(root, "_NET_WORKAREA", {0, 30, 1920, 1000});
    ASSERT_TRUE(PumpUntil([] { return win32::WorkArea().top == 30; }, "the later change taken"));
    EXPECT_TRUE(win32::DesktopWindowManagerPresent());
    XDestroyWindow(other.X(), check);
    XSync(other.X(), False);
    EXPECT_TRUE(PumpUntil([] { return !win32::DesktopWindowManagerPresent(); },
                          "its going heard of"));
}

std::atomic<int64_t> g_errorClockMs{0};
std::chrono::steady_clock::time_point ErrorClock() {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(g_errorClockMs.load()));
}

// X errors are told a few a minute, and go on being told minute after minute (the log once
// stopped for good after 20); those not told are counted with the next one told.
TEST_F(DisplayEdgesTest, TheXErrorLogTellsAFewErrorsEveryMinuteForGood) {
    std::mutex mutex;
    std::vector<std::string> told;  // guarded by mutex
    diag::SetSink([&](std::string_view area, std::string_view text) {
        if (area != "display")
            return;
        std::lock_guard<std::mutex> lock(mutex);
        told.emplace_back(text);
    });
    auto count = [&](const std::string& words) {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const std::string& line : told)
            n += line.find(words) != std::string::npos;
        return n;
    };
    g_errorClockMs = 1000000;
    display::DisplayHost::SetErrorLogClockForTesting(&ErrorClock);
    EdgeWindow window(kPlainSkin);
    HWND hwnd = ShowAt(window, L"errors", RECT{100, 100, 400, 200});
    ASSERT_TRUE(PumpUntil([&] { return m_host->XWindowOf(hwnd) != 0; }, "shown"));
    // Another program destroys the window under the host: each move the host asks of it is
    // an error now.
    OtherClient other(m_x.Display());
    ASSERT_NE(other.X(), nullptr);
    XDestroyWindow(other.X(), m_host->XWindowOf(hwnd));
    XSync(other.X(), False);
    for (int minute = 0; minute < 4; ++minute) {
        SCOPED_TRACE("minute " + std::to_string(minute));
        const int before = count("X error:");
        for (int i = 0; i < 30; ++i)
            MoveWindow(hwnd, 110 + i, 100 + minute, 300, 100, FALSE);
        // A few are told in each minute, however many come (those of the minute before that
        // came late among them), and no more until the clock moves on.
        EXPECT_TRUE(PumpUntil([&] { return count("X error:") - before >= 5; }, "a few told"));
        EXPECT_LE(count("X error:") - before, 5);
        g_errorClockMs += 61000;
    }
    EXPECT_GE(count("were not told"), 2);
    DestroyWindow(hwnd);
    display::DisplayHost::SetErrorLogClockForTesting(nullptr);
    diag::SetSink({});
}

// Scenario: every start on a display put "X error: GLXBadWindow" in the error log: the web
// engine's GL windows, on the toolkit's own connection, met an error the toolkit goes on from.
// An error of another connection of the program is a note; the host's own stay errors.
TEST_F(DisplayEdgesTest, AnErrorOnAnotherConnectionOfTheProgramIsANoteNotAnError) {
    std::mutex mutex;
    std::vector<std::string> errors, notes;  // guarded by mutex
    diag::SetSink([&](std::string_view area, std::string_view text) {
        std::lock_guard<std::mutex> lock(mutex);
        if (area == "display")
            errors.emplace_back(text);
    });
    diag::SetNoteSink([&](std::string_view area, std::string_view text) {
        std::lock_guard<std::mutex> lock(mutex);
        if (area == "display")
            notes.emplace_back(text);
    });
    // A minute of its own for the error log's few tells (earlier tests' errors count too).
    g_errorClockMs += 3600000;
    display::DisplayHost::SetErrorLogClockForTesting(&ErrorClock);
    auto holds = [&](const std::vector<std::string>& lines, const std::string& words) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string& line : lines)
            if (line.find(words) != std::string::npos)
                return true;
        return false;
    };
    EdgeWindow window(kPlainSkin);
    HWND hwnd = ShowAt(window, L"errors", RECT{100, 100, 400, 200});
    ASSERT_TRUE(PumpUntil([&] { return m_host->XWindowOf(hwnd) != 0; }, "shown"));
    {
        // Another connection of this process (as the toolkit's is) asks about a window that
        // does not exist.
        OtherClient other(m_x.Display());
        ASSERT_NE(other.X(), nullptr);
        XMapWindow(other.X(), 0x1fffff);
        XSync(other.X(), False);
    }
    EXPECT_TRUE(holds(notes, "X error: BadWindow"));
    EXPECT_FALSE(holds(errors, "X error:"));
    // The host's own error is still one.
    OtherClient other(m_x.Display());
    XDestroyWindow(other.X(), m_host->XWindowOf(hwnd));
    XSync(other.X(), False);
    MoveWindow(hwnd, 120, 100, 300, 100, FALSE);
    EXPECT_TRUE(PumpUntil([&] { return holds(errors, "X error: BadWindow"); },
                          "the host's own error told"));
    DestroyWindow(hwnd);
    display::DisplayHost::SetErrorLogClockForTesting(nullptr);
    diag::SetSink({});
    diag::SetNoteSink({});
}

std::atomic<Display*> g_trapDisplay{nullptr};
std::atomic<int> g_trapped{0};
int TrapError(Display* display, XErrorEvent* /*error*/) {
    if (display == g_trapDisplay.load())
        ++g_trapped;
    return 0;
}

// A toolkit on another thread traps its errors through Xlib's one process-wide handler (GTK's
// error traps do) while the starting pointer looks for a started program's window: the display
// thread never swaps that handler, so every error of the toolkit reaches its trap and its
// handler is still in place after.
TEST_F(DisplayEdgesTest, AToolkitsErrorTrapIsNeverSwappedOutByTheStartingPointer) {
    OtherClient other(m_x.Display());
    ASSERT_NE(other.X(), nullptr);
    // Many windows on the root (no window manager lists its clients): the starting pointer's
    // look for the program's window takes a while each time.
    std::vector<Window> windows;
    for (int i = 0; i < 300; ++i)
        windows.push_back(XCreateSimpleWindow(other.X(), DefaultRootWindow(other.X()), 0, 0, 10,
                                              10, 0, 0, 0));
    XSync(other.X(), False);
    oxla_testing::TempDir dir("trap");
    const std::string pidFile = dir.Path("started.pid");
    const std::wstring parameters = L"-c \"echo $$ > " +
                                    std::wstring(pidFile.begin(), pidFile.end()) +
                                    L"; exec sleep 60\"";
    display::DisplayHost::SetStartingPointerBoundForTesting(std::chrono::minutes(10));
    ASSERT_GT(reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, L"open", L"/bin/sh",
                                                       parameters.c_str(), nullptr, SW_SHOW)),
              32);
    pid_t pid = 0;
    ASSERT_TRUE(PumpUntil(
        [&] { return (pid = std::atoi(oxla_testing::ReadFileOrEmpty(pidFile).c_str())) > 0; },
        "the started program's pid"));
    // The trap, as a toolkit pushes one, and its errors: a window that is gone.
    g_trapDisplay = other.X();
    g_trapped = 0;
    const XErrorHandler before = XSetErrorHandler(TrapError);
    const Window gone = XCreateSimpleWindow(other.X(), DefaultRootWindow(other.X()), 0, 0, 1, 1,
                                            0, 0, 0);
    XDestroyWindow(other.X(), gone);
    XSync(other.X(), False);
    constexpr int kErrors = 3000;
    for (int i = 0; i < kErrors; ++i) {
        XMapWindow(other.X(), gone);
        XSync(other.X(), False);
    }
    const XErrorHandler after = XSetErrorHandler(before);
    EXPECT_EQ(g_trapped.load(), kErrors);
    EXPECT_EQ(after, &TrapError);
    ::kill(pid, SIGKILL);
    display::DisplayHost::SetStartingPointerBoundForTesting(std::chrono::seconds(5));
    win32::WaitForLaunchedChildrenForTesting();
    g_trapDisplay = nullptr;
}

// The host keeps a record (title, frames presented, last frame) of the windows that live only:
// shown and destroyed one after another, none stays.
TEST_F(DisplayEdgesTest, TheHostsRecordsGoWithTheirWindows) {
    for (int i = 0; i < 40; ++i) {
        EdgeWindow window(kPlainSkin);
        HWND hwnd = ShowAt(window, (L"window " + std::to_wstring(i)).c_str(),
                           RECT{100 + i, 100, 400 + i, 200});
        ASSERT_NE(hwnd, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return m_host->FramesPresented(hwnd) > 0; }, "shown"));
        DestroyWindow(hwnd);
    }
    EXPECT_TRUE(PumpUntil([&] { return m_host->WindowsKnownForTesting() == 0; },
                          "no record left of the windows that went"))
        << m_host->WindowsKnownForTesting();
}

}  // namespace
