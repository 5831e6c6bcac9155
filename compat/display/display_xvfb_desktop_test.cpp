// The desktop's shared pieces on a real X server (a private Xvfb): the pointer's shape over the
// kit's controls, read back from the server (XFixes) and compared with the server's own cursors;
// the starting pointer while a program the client started has no window yet; and copy and
// paste between a kit edit and another X client through the CLIPBOARD selection.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "diag/diag.h"
#include "display/host.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"
#include "oxla_testing/xvfb.h"
#include "uikit/testing/driver.h"
#include "uikit/uikit.h"
#include "win32/clipboard.h"
#include "win32/cursor.h"
#include "win32/shell.h"
#include "win32/tray.h"
#include "xvfb_display_testing.h"

// After the win32 headers (GLib's TRUE and FALSE macros).
#include "session_bus_testing.h"

// Last: Xlib's macros (None, Bool, Status) would rewrite names in the headers above.
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>

namespace {

using uikit::testing::PumpUntil;

using namespace uikit;
namespace drv = uikit::testing;
using oxla_testing::XvfbServer;

using display_testing::InlineWindow;

// The cursor the server shows now: its size, hot spot and pixels.
struct PointerImage {
    int width = 0;
    int height = 0;
    int xhot = 0;
    int yhot = 0;
    std::vector<unsigned long> pixels;
    bool operator==(const PointerImage& other) const {
        return width == other.width && height == other.height && xhot == other.xhot &&
               yhot == other.yhot && pixels == other.pixels;
    }
};

// A connection of the test's own to the server, as any other program on the desktop has.
class XProbe {
public:
    explicit XProbe(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {}
    ~XProbe() {
        if (m_display != nullptr)
            XCloseDisplay(m_display);
    }
    bool Open() const { return m_display != nullptr; }

    PointerImage Current() const {
        PointerImage shape;
        XFixesCursorImage* image = XFixesGetCursorImage(m_display);
        if (image == nullptr)
            return shape;
        shape.width = image->width;
        shape.height = image->height;
        shape.xhot = image->xhot;
        shape.yhot = image->yhot;
        shape.pixels.assign(image->pixels, image->pixels + image->width * image->height);
        XFree(image);
        return shape;
    }

    // The server's own cursor of the font shape, shown by a window of the probe's under the
    // pointer (moved there by `moveTo`). `slot` places each reference apart: a move to where
    // the pointer already is never ends (xdotool's --sync waits for the motion).
    PointerImage Reference(unsigned shape, int slot,
                          const std::function<void(int, int)>& moveTo) const {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        const int left = 1500 + slot * 100;
        const Window window = XCreateWindow(m_display, DefaultRootWindow(m_display), left, 1000,
                                            60, 60, 0, CopyFromParent, InputOutput,
                                            CopyFromParent, CWOverrideRedirect, &attributes);
        const Cursor cursor = XCreateFontCursor(m_display, shape);
        XDefineCursor(m_display, window, cursor);
        XMapRaised(m_display, window);
        XSync(m_display, False);
        moveTo(left + 30, 1030);
        PointerImage result;
        oxla_testing::WaitUntil(
            [&] {
                result = Current();
                return result.width > 0;
            },
            "the reference cursor");
        XDestroyWindow(m_display, window);
        XFreeCursor(m_display, cursor);
        XSync(m_display, False);
        return result;
    }

private:
    Display* m_display;
};

class DisplayDesktopXvfbTest : public display_testing::XvfbDisplayTest {
protected:
    HWND OpenAt(InlineWindow& window, const wchar_t* title, RECT place) {
        HWND hwnd = window.Create(nullptr, title, WS_POPUP, 0, 0, 0, 0, 0);
        if (hwnd == nullptr)
            return nullptr;
        MoveWindow(hwnd, place.left, place.top, place.right - place.left,
                   place.bottom - place.top, TRUE);
        ShowWindow(hwnd, SW_SHOW);
        PumpUntil([&] { return m_host->FramesPresented(hwnd) > 0; }, "the window on the display");
        return hwnd;
    }
    // A window holding one edit, shown on the display, the edit focused with `text` all
    // selected; null when it could not be shown.
    CEditUI* OpenEdit(InlineWindow& window, const wchar_t* text, HWND* hwnd) {
        *hwnd = OpenAt(window, L"clipboard", RECT{100, 100, 400, 200});
        auto* edit = *hwnd != nullptr
                         ? static_cast<CEditUI*>(window.Manager().FindControl(L"edit"))
                         : nullptr;
        if (edit != nullptr) {
            edit->SetFocus();
            edit->SetText(text);
            edit->SetSelAll();
        }
        return edit;
    }
    static constexpr const wchar_t* kEditSkin =
        L"<Window size=\"300,100\"><VerticalLayout bkcolor=\"#FFFFFFFF\">"
        L"<Edit name=\"edit\" height=\"40\"/></VerticalLayout></Window>";
};

TEST_F(DisplayDesktopXvfbTest, PointerShowsTheHandOverALinkTheBeamOverAnEditAndTheArrowElsewhere) {
    XProbe probe(m_x.Display());
    ASSERT_TRUE(probe.Open());
    auto moveTo = [&](int x, int y) { m_x.MoveTo(x, y); };
    const PointerImage hand = probe.Reference(XC_hand2, 0, moveTo);
    const PointerImage beam = probe.Reference(XC_xterm, 1, moveTo);
    const PointerImage arrow = probe.Reference(XC_left_ptr, 2, moveTo);
    ASSERT_FALSE(hand == arrow);

    InlineWindow window(L"<Window size=\"400,200\"><VerticalLayout bkcolor=\"#FFFFFFFF\">"
                        L"<Button name=\"link\" text=\"打开主页\" width=\"120\" height=\"40\"/>"
                        L"<Edit name=\"edit\" width=\"200\" height=\"40\"/>"
                        L"<Control height=\"60\"/></VerticalLayout></Window>");
    HWND hwnd = OpenAt(window, L"cursors", RECT{100, 100, 500, 300});
    ASSERT_NE(hwnd, nullptr);

    const struct {
        POINT at;
        const PointerImage* shape;
        const char* what;
    } cases[] = {
        {{160, 120}, &hand, "the hand over the link button"},
        {{200, 160}, &beam, "the text beam over the edit"},
        {{300, 250}, &arrow, "the arrow over the window's plain background"},
        {{150, 115}, &hand, "the hand again, back over the link"},
    };
    for (const auto& c : cases) {
        m_x.MoveTo(c.at.x, c.at.y);
        PointerImage shown;
        EXPECT_TRUE(PumpUntil(
            [&] {
                shown = probe.Current();
                return shown == *c.shape;
            },
            c.what))
            << "shown " << shown.width << "x" << shown.height;
    }
}

// A program started through the shell (as the client starts the replay player) gives the
// pointer over the client's windows the watch until a window of that program is on the screen,
// or until the program ends without one (a second start that hands its work to the running
// one); then the arrow is back.
TEST_F(DisplayDesktopXvfbTest, PointerShowsTheWatchUntilAStartedProgramShowsItsWindow) {
    XProbe probe(m_x.Display());
    ASSERT_TRUE(probe.Open());
    auto moveTo = [&](int x, int y) { m_x.MoveTo(x, y); };
    const PointerImage arrow = probe.Reference(XC_left_ptr, 1, moveTo);
    // The cursor theme may animate the watch and draw it at any size: it is known by its hot
    // spot at its middle (the arrow's is at its tip), not by one frame's pixels.
    const auto isWatch = [&](const PointerImage& shown) {
        return shown.width > 1 && std::abs(2 * shown.xhot - shown.width) <= 2 &&
               std::abs(2 * shown.yhot - shown.height) <= 2;
    };
    ASSERT_FALSE(isWatch(arrow));
    // Where the cursor library is in the process, the theme's arrow with the watch: another
    // image than the arrow, with its hot spot at the arrow's tip.
    const auto isStarting = [&](const PointerImage& shown) {
        return isWatch(shown) || (shown.width > 1 && !(shown == arrow) &&
                                  2 * shown.xhot < shown.width && 2 * shown.yhot < shown.height);
    };

    InlineWindow window(L"<Window size=\"400,200\"><VerticalLayout bkcolor=\"#FFFFFFFF\">"
                        L"<Control/></VerticalLayout></Window>");
    HWND hwnd = OpenAt(window, L"starting", RECT{100, 100, 500, 300});
    ASSERT_NE(hwnd, nullptr);
    m_x.MoveTo(300, 200);
    auto shows = [&](const std::function<bool(const PointerImage&)>& shape, const char* what) {
        PointerImage shown;
        const bool seen = PumpUntil(
            [&] {
                shown = probe.Current();
                return shape(shown);
            },
            what);
        if (!seen)
            ADD_FAILURE() << "shown " << shown.width << "x" << shown.height << " hot " << shown.xhot
                          << "," << shown.yhot;
        return seen;
    };
    const auto isArrow = [&](const PointerImage& shown) { return shown == arrow; };
    // The window's own arrow (made current afresh: the display is told of changes only), so that
    // the server's bare cursor, centred too, is never what is read over it.
    SetCursor(LoadCursorW(nullptr, IDC_IBEAM));
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    ASSERT_TRUE(shows(isArrow, "the window's arrow before anything is started"));

    oxla_testing::TempDir dir("starting");
    // A program that says who it is and waits: its pid is what its window would carry.
    auto start = [&](const std::string& name) -> pid_t {
        const std::string pidFile = dir.Path(name);
        const std::wstring parameters = L"-c \"echo $$ > " +
                                        std::wstring(pidFile.begin(), pidFile.end()) +
                                        L"; exec sleep 60\"";
        if (reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, L"open", L"/bin/sh",
                                                     parameters.c_str(), nullptr, SW_SHOW)) <= 32)
            return 0;
        pid_t pid = 0;
        PumpUntil(
            [&] { return (pid = std::atoi(oxla_testing::ReadFileOrEmpty(pidFile).c_str())) > 0; },
            "the started program's pid");
        return pid;
    };
    // Slow runs (sanitizers, a busy machine) stay within the bound.
    display::DisplayHost::SetStartingPointerBoundForTesting(std::chrono::minutes(10));
    for (const bool windowShown : {true, false}) {
        SCOPED_TRACE(windowShown ? "the program's window shown" : "the program ended");
        const pid_t pid = start(windowShown ? "shown.pid" : "ended.pid");
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(shows(isStarting, "the watch while the program starts"));
        m_x.MoveTo(320, 210);  // the window sets its arrow again: still the watch
        EXPECT_TRUE(shows(isStarting, "the watch after a move over the window"));
        if (windowShown) {
            // Its window, away from the pointer, as a program's toolkit maps it.
            Display* x = XOpenDisplay(m_x.Display().c_str());
            ASSERT_NE(x, nullptr);
            const Window shown = XCreateSimpleWindow(x, DefaultRootWindow(x), 1200, 600, 200,
                                                     100, 0, 0, 0);
            const unsigned long owner = static_cast<unsigned long>(pid);
            XChangeProperty(x, shown, XInternAtom(x, "_NET_WM_PID", False), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&owner), 1);
            XMapWindow(x, shown);
            XSync(x, False);
            EXPECT_TRUE(shows(isArrow, "the arrow once the program's window is shown"));
            XCloseDisplay(x);
            ::kill(pid, SIGKILL);
        } else {
            ::kill(pid, SIGKILL);
            EXPECT_TRUE(shows(isArrow, "the arrow once the program has ended"));
        }
    }
    // A program that shows no window and runs on: the pointer gives up after the bound.
    display::DisplayHost::SetStartingPointerBoundForTesting(std::chrono::milliseconds(200));
    const pid_t silent = start("silent.pid");
    ASSERT_GT(silent, 0);
    EXPECT_TRUE(shows(isArrow, "the arrow once the bound has passed"));
    EXPECT_EQ(::kill(silent, 0), 0) << "the program still runs";
    ::kill(silent, SIGKILL);
    display::DisplayHost::SetStartingPointerBoundForTesting(std::chrono::seconds(5));
    win32::WaitForLaunchedChildrenForTesting();
    DestroyWindow(hwnd);
}

// Another program on the desktop, as far as the CLIPBOARD selection goes: it reads the
// selection's text, and it can own the selection and answer requests for it on a thread of its
// own (the test's thread is busy being the kit's UI thread meanwhile).
class ClipboardClient {
public:
    explicit ClipboardClient(const std::string& display) : m_name(display) {}
    ~ClipboardClient() { StopOwning(); }

    // The selection's text as UTF8_STRING (or `targetName`); nullopt when no owner answers in
    // the bound or the owner refuses the target. `type` gets the answer's type name.
    std::optional<std::string> Read(const char* targetName = "UTF8_STRING",
                                    std::string* typeName = nullptr) {
        Display* display = XOpenDisplay(m_name.c_str());
        if (display == nullptr)
            return std::nullopt;
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1,
                                                  1, 0, 0, 0);
        const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
        const Atom target = XInternAtom(display, targetName, False);
        const Atom property = XInternAtom(display, "OXLA_TEST_PASTE", False);
        XConvertSelection(display, clipboard, target, property, window, CurrentTime);
        XFlush(display);
        XEvent event{};
        bool answered = oxla_testing::WaitUntil(
            [&] { return XCheckTypedWindowEvent(display, window, SelectionNotify, &event); },
            "the selection owner's answer");
        std::optional<std::string> text;
        if (answered && event.xselection.property != None) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType,
                               &type, &format, &count, &after, &data);
            if (data != nullptr) {
                if (format == 32) {  // atoms: their names, one a line
                    text.emplace();
                    for (unsigned long i = 0; i < count; ++i) {
                        char* name = XGetAtomName(display, reinterpret_cast<Atom*>(data)[i]);
                        *text += std::string(name != nullptr ? name : "?") + "\n";
                        XFree(name);
                    }
                } else {
                    text = std::string(reinterpret_cast<char*>(data), count);
                }
                XFree(data);
            }
            if (typeName != nullptr && type != None) {
                char* name = XGetAtomName(display, type);
                *typeName = name;
                XFree(name);
            }
        }
        XDestroyWindow(display, window);
        XCloseDisplay(display);
        return text;
    }

    // Owns the selection with `text` until StopOwning, answering UTF8_STRING requests; with
    // `answer` false it never answers any.
    bool Own(const std::string& text, bool answer = true) {
        m_owner = XOpenDisplay(m_name.c_str());
        if (m_owner == nullptr)
            return false;
        m_window = XCreateSimpleWindow(m_owner, DefaultRootWindow(m_owner), 0, 0, 1, 1, 0, 0, 0);
        const Atom clipboard = XInternAtom(m_owner, "CLIPBOARD", False);
        XSetSelectionOwner(m_owner, clipboard, m_window, CurrentTime);
        XSync(m_owner, False);
        if (XGetSelectionOwner(m_owner, clipboard) != m_window)
            return false;
        if (!answer)
            return true;
        m_serving = true;
        m_thread = std::thread([this, text] { Serve(text); });
        return true;
    }
    void StopOwning() {
        m_serving = false;
        if (m_thread.joinable())
            m_thread.join();
        if (m_owner != nullptr)
            XCloseDisplay(m_owner);
        m_owner = nullptr;
    }
    int Answered() const { return m_answered.load(); }

private:
    void Serve(const std::string& text) {
        const Atom utf8 = XInternAtom(m_owner, "UTF8_STRING", False);
        const Atom targets = XInternAtom(m_owner, "TARGETS", False);
        pollfd fd{ConnectionNumber(m_owner), POLLIN, 0};
        while (m_serving) {
            if (XPending(m_owner) == 0) {
                poll(&fd, 1, 20);  // wakes on the server's next event, or looks at the flag
                continue;
            }
            XEvent event{};
            XNextEvent(m_owner, &event);
            if (event.type != SelectionRequest)
                continue;
            XSelectionRequestEvent& request = event.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.time = request.time;
            reply.xselection.property = request.property;
            if (request.target == utf8) {
                XChangeProperty(m_owner, request.requestor, request.property, utf8, 8,
                                PropModeReplace,
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
                ++m_answered;
            } else if (request.target == targets) {
                Atom offered[2] = {targets, utf8};
                XChangeProperty(m_owner, request.requestor, request.property, XA_ATOM, 32,
                                PropModeReplace, reinterpret_cast<unsigned char*>(offered), 2);
            } else {
                reply.xselection.property = None;
            }
            XSendEvent(m_owner, request.requestor, False, 0, &reply);
            XFlush(m_owner);
        }
    }

    std::string m_name;
    Display* m_owner = nullptr;  // the owning connection; used by the serving thread
    Window m_window = 0;
    std::thread m_thread;
    std::atomic<bool> m_serving{false};
    std::atomic<int> m_answered{0};
};

TEST_F(DisplayDesktopXvfbTest, TextCopiedInAnEditReachesOtherProgramsAndTheirTextPastesIn) {
    InlineWindow window(kEditSkin);
    HWND hwnd = nullptr;
    CEditUI* edit = OpenEdit(window, L"奥啦 copy", &hwnd);
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(drv::KeyDown(hwnd, 'C', drv::kControl));
    ClipboardClient other(m_x.Display());
    EXPECT_EQ(other.Read(), std::optional<std::string>("奥啦 copy"));

    ASSERT_TRUE(other.Own("粘贴 pasted"));
    edit->SetText(L"");
    ASSERT_TRUE(drv::KeyDown(hwnd, 'V', drv::kControl));
    EXPECT_EQ(edit->GetText(), L"粘贴 pasted");
    EXPECT_GE(other.Answered(), 1);
    other.StopOwning();
}

// Other programs ask for the copied text in the forms a desktop's programs use: UTF-8, Latin-1
// (characters beyond it as '?'), the list of forms; any other form is refused.
TEST_F(DisplayDesktopXvfbTest, CopiedTextIsOfferedAsUtf8Latin1AndItsTargetsAndNothingElse) {
    InlineWindow window(kEditSkin);
    HWND hwnd = nullptr;
    ASSERT_NE(OpenEdit(window, L"caf\u00E9 奥啦", &hwnd), nullptr);
    ASSERT_TRUE(drv::KeyDown(hwnd, 'C', drv::kControl));

    ClipboardClient other(m_x.Display());
    struct Case {
        const char* target;
        std::optional<std::string> text;
        const char* type;
    };
    const Case cases[] = {
        {"UTF8_STRING", "caf\u00E9 奥啦", "UTF8_STRING"},
        {"TEXT", "caf\u00E9 奥啦", "UTF8_STRING"},
        {"STRING", std::string("caf\xE9 ??"), "STRING"},
        {"TARGETS", "TARGETS\nUTF8_STRING\nSTRING\nTEXT\nTIMESTAMP\n", "ATOM"},
        {"image/png", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        std::string type;
        EXPECT_EQ(other.Read(c.target, &type), c.text) << c.target;
        EXPECT_EQ(type, c.type) << c.target;
    }
}

// A paste while another program owns the clipboard and never answers ends at its bound with
// nothing pasted; the display serves on, and the next owner's text pastes.
TEST_F(DisplayDesktopXvfbTest, APasteFromAnOwnerThatNeverAnswersEndsAtItsBound) {
    InlineWindow window(kEditSkin);
    HWND hwnd = nullptr;
    CEditUI* edit = OpenEdit(window, L"kept", &hwnd);
    ASSERT_NE(edit, nullptr);

    // Which bound ended the wait is told by what the display reports, not by the wall clock: the
    // display's own bound for an owner that never answers reports it; the caller's (for a
    // display thread that is stuck) ends silently.
    std::mutex mutex;
    int ownerSilent = 0;  // guarded by mutex
    diag::SetSink([&](std::string_view area, std::string_view text) {
        std::lock_guard<std::mutex> lock(mutex);
        ownerSilent += area == "display" && text.find("did not answer in time") != text.npos;
    });
    ClipboardClient silent(m_x.Display());
    ASSERT_TRUE(silent.Own("never sent", false));
    ASSERT_TRUE(drv::KeyDown(hwnd, 'V', drv::kControl));
    EXPECT_EQ(edit->GetText(), L"kept");
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(ownerSilent, 1);
    }
    diag::SetSink({});
    silent.StopOwning();

    ClipboardClient other(m_x.Display());
    ASSERT_TRUE(other.Own("next"));
    ASSERT_TRUE(drv::KeyDown(hwnd, 'V', drv::kControl));
    EXPECT_EQ(edit->GetText(), L"next");
    other.StopOwning();
}

// The host started on a desktop with a session bus: the client's tray icon reaches the panel
// without anything else being started.
class DisplayTrayXvfbTest : public DisplayDesktopXvfbTest {
protected:
    void SetUp() override {
        if (!display_testing::Installed("dbus-daemon"))
            GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(m_bus.Start());
        m_desktop.Start(m_bus.Address());
        ASSERT_TRUE(m_env.Set("DBUS_SESSION_BUS_ADDRESS", m_bus.Address()));
        DisplayDesktopXvfbTest::SetUp();
    }
    void TearDown() override {
        DisplayDesktopXvfbTest::TearDown();
        m_env.Restore();
    }

    oxla_testing::ScopedEnvironment m_env;  // DBUS_SESSION_BUS_ADDRESS
    display_testing::PrivateBus m_bus;
    display_testing::FakeDesktop m_desktop;
};

TEST_F(DisplayTrayXvfbTest, TheHostPutsTheTrayIconOnThePanelOfTheSessionBus) {
    std::vector<LPARAM> clicks;
    HWND tray = win32::CreateWindowWithProcedure(
        0, L"CTrayIconWnd", L"CTrayIconWindow", WS_POPUP | WS_CHILD, 0, 0, 0, 0, nullptr,
        [&](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == 1034 && wParam == 1)
                clicks.push_back(lParam);
            return DefWindowProcW(window, message, wParam, lParam);
        });
    ASSERT_NE(tray, nullptr);
    NOTIFYICONDATAW data;
    data.hWnd = tray;
    data.uID = 1;
    data.uFlags = NIF_MESSAGE | NIF_TIP;
    data.uCallbackMessage = 1034;
    std::wcscpy(data.szTip, L"奥啦直播课堂");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return !m_desktop.Registered().empty(); },
                                        "the item's registration with the panel"));
    const std::string item = m_desktop.Registered()[0];
    EXPECT_EQ(m_desktop.ItemString(item, "Title"), "奥啦直播课堂");
    ASSERT_TRUE(m_desktop.CallItem(item, "Activate", 5, 5));
    EXPECT_TRUE(PumpUntil(
        [&] { return std::find(clicks.begin(), clicks.end(), WM_LBUTTONDBLCLK) != clicks.end(); },
        "the panel's Activate as the icon's double click"));
    Shell_NotifyIconW(NIM_DELETE, &data);
    DestroyWindow(tray);
}

}  // namespace
