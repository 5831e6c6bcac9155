// Chinese typed through a real input method server (fcitx5 with its XIM front end and pinyin)
// on a private Xvfb: the committed text reaches the kit's edit, the candidate window stands at
// the edit's caret and follows it, a server started after the client, or restarted under it, is
// taken up, and a focused password edit takes the keys as typed. Skips where fcitx5's pinyin is
// not installed.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "display/host.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/fcitx5.h"
#include "oxla_testing/scoped_environment.h"
#include "uikit/testing/driver.h"
#include "uikit/uikit.h"
#include "win32/utf16.h"
#include "xvfb_display_testing.h"

// Last: Xlib's macros (None, Bool, Status) would rewrite names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace uikit;
using uikit::testing::PumpUntil;

using display_testing::InlineWindow;

using oxla_testing::Fcitx5;

// The test's own connection to the display, as any other program has.
class Probe {
public:
    explicit Probe(const std::string& display) : m_x(XOpenDisplay(display.c_str())) {}
    ~Probe() {
        if (m_x != nullptr)
            XCloseDisplay(m_x);
    }
    bool Open() const { return m_x != nullptr; }

    // An input method server named `name` runs on the display: registered on the root
    // (XIM_SERVERS), and its selection owned (a server killed leaves its entry behind).
    bool ServerRegistered(const char* name) {
        const Atom servers = XInternAtom(m_x, "XIM_SERVERS", False);
        const Atom wanted = XInternAtom(m_x, (std::string("@server=") + name).c_str(), False);
        if (XGetSelectionOwner(m_x, wanted) == None)
            return false;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = false;
        if (XGetWindowProperty(m_x, DefaultRootWindow(m_x), servers, 0, 1024, False, XA_ATOM,
                               &type, &format, &count, &after, &data) == Success &&
            data != nullptr) {
            for (unsigned long i = 0; i < count; ++i)
                found = found || reinterpret_cast<Atom*>(data)[i] == wanted;
        }
        if (data != nullptr)
            XFree(data);
        return found;
    }

    // The place of the input method's candidate window: the one override-redirect window shown
    // (no window of the test's is one); nullopt while none is shown.
    std::optional<POINT> CandidateWindow() {
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        std::optional<POINT> found;
        if (XQueryTree(m_x, DefaultRootWindow(m_x), &root, &parent, &children, &count) == 0)
            return found;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(m_x, children[i], &attributes) != 0 &&
                attributes.override_redirect && attributes.map_state == IsViewable &&
                attributes.width > 1)
                found = POINT{attributes.x, attributes.y};
        }
        if (children != nullptr)
            XFree(children);
        return found;
    }

private:
    Display* m_x;
};

class InputMethodXvfbTest : public display_testing::XvfbDisplayTest {
protected:
    void SetUp() override {
        if (!Fcitx5::Installed())
            GTEST_SKIP() << "fcitx5 with its pinyin and XIM front end is not installed";
        ASSERT_TRUE(m_env.Set("XMODIFIERS", std::string("@im=fcitx")));
        display_testing::XvfbDisplayTest::SetUp();
    }
    void TearDown() override {
        display_testing::XvfbDisplayTest::TearDown();
        m_env.Restore();
    }

    // Starts the server and waits until it is registered on the display.
    bool StartServer(Fcitx5& server, Probe& probe) {
        if (!server.Start())
            return false;
        return oxla_testing::WaitUntil([&] { return probe.ServerRegistered("fcitx"); },
                                       "fcitx5's XIM server on the display");
    }
    // Types `keys` (xdotool key names) one by one.
    void Keys(const std::vector<std::string>& keys) {
        std::vector<std::string> args{"xdotool", "key", "--delay", "30"};
        args.insert(args.end(), keys.begin(), keys.end());
        m_x.Run(args);
    }
    static std::vector<std::string> Letters(const std::string& word) {
        std::vector<std::string> keys;
        for (char c : word)
            keys.emplace_back(1, c);
        return keys;
    }
    // The edit's caret stands at `at` with nothing selected. Keys go to the server and come
    // back from it: a caret moved by the last key sent tells that every key before it was taken.
    static bool CaretAt(CEditUI* edit, long at) {
        long start = -1, end = -1;
        edit->GetSel(start, end);
        return start == at && end == at;
    }

    oxla_testing::ScopedEnvironment m_env;  // XMODIFIERS
    // Ends after the host (TearDown): a server killed under a call of the host's to it would
    // leave that call waiting in Xlib.
    std::optional<Fcitx5> m_server;
};

// The client starts before the input method server: the server is taken up when it starts;
// pinyin typed into the edit commits Chinese; the candidate window stands at the caret and
// moves with it; the server killed and started again is taken up again.
TEST_F(InputMethodXvfbTest, ChineseTypedThroughAServerStartedLaterReachesTheEditAtItsCaret) {
    Probe probe(m_x.Display());
    ASSERT_TRUE(probe.Open());
    InlineWindow window(L"<Window size=\"400,100\"><VerticalLayout bkcolor=\"#FFFFFFFF\">"
                        L"<Edit name=\"edit\" height=\"40\"/></VerticalLayout></Window>");
    HWND hwnd = window.Create(nullptr, L"typing", WS_POPUP, 0, 0, 0, 0, 0);
    ASSERT_NE(hwnd, nullptr);
    MoveWindow(hwnd, 100, 100, 400, 100, TRUE);
    ShowWindow(hwnd, SW_SHOW);
    ASSERT_TRUE(PumpUntil([&] { return m_host->FramesPresented(hwnd) > 0; }, "the window"));
    auto* edit = static_cast<CEditUI*>(window.Manager().FindControl(L"edit"));
    ASSERT_NE(edit, nullptr);

    Fcitx5& server = m_server.emplace(m_x.Display());
    ASSERT_TRUE(StartServer(server, probe)) << server.Output();
    m_x.Click(150, 120);
    ASSERT_TRUE(PumpUntil([&] { return edit->IsFocused(); }, "the edit focused by the click"));

    // The candidates of an empty field stand at its left, under the text line.
    Keys(Letters("zhong"));
    std::optional<POINT> atStart;
    ASSERT_TRUE(PumpUntil([&] { return (atStart = probe.CandidateWindow()).has_value(); },
                          "the candidate window"))
        << server.Output();
    EXPECT_GE(atStart->x, 100 - 2);
    EXPECT_LE(atStart->x, 100 + 30);
    EXPECT_GE(atStart->y, 100 + 20);
    EXPECT_LE(atStart->y, 100 + 40 + 20);
    Keys({"Escape"});
    ASSERT_TRUE(PumpUntil([&] { return !probe.CandidateWindow().has_value(); },
                          "the candidate window closed"));
    EXPECT_EQ(edit->GetText(), L"");

    Keys(Letters("zhongwen"));
    Keys({"space"});
    ASSERT_TRUE(PumpUntil([&] { return edit->GetText() == L"中文"; }, "the committed 中文"))
        << win32::Utf16ToUtf8Lenient(edit->GetText());

    // After the text, the candidates stand after it; with the caret home, at the left again.
    Keys(Letters("zhong"));
    std::optional<POINT> afterText;
    ASSERT_TRUE(PumpUntil(
        [&] {
            afterText = probe.CandidateWindow();
            return afterText.has_value() && afterText->x >= atStart->x + 20;
        },
        "the candidate window after the text"))
        << (afterText ? afterText->x : -1) << " vs " << atStart->x;
    Keys({"Escape", "Home"});
    Keys(Letters("zhong"));
    std::optional<POINT> home;
    ASSERT_TRUE(PumpUntil(
        [&] {
            home = probe.CandidateWindow();
            return home.has_value() && home->x <= atStart->x + 2;
        },
        "the candidate window at the caret moved home"))
        << (home ? home->x : -1) << " vs " << atStart->x;
    Keys({"Escape", "End"});
    // Keys go to the server and come back from it: the End must be back (the caret after the
    // text) before the server is killed, or it dies with the server and "ab" lands at the start.
    ASSERT_TRUE(PumpUntil([&] { return CaretAt(edit, 2); }, "the caret at the end"));

    // The server goes away: plain keys type on; started again, it is taken up again.
    server.Kill();
    ASSERT_TRUE(PumpUntil([&] { return !probe.ServerRegistered("fcitx"); }, "the server gone"));
    Keys({"a", "b"});
    ASSERT_TRUE(PumpUntil([&] { return edit->GetText() == L"中文ab"; }, "keys without it"))
        << win32::Utf16ToUtf8Lenient(edit->GetText());
    ASSERT_TRUE(StartServer(server, probe)) << server.Output();
    m_x.Click(300, 120);
    Keys(Letters("zhongwen"));
    Keys({"space"});
    EXPECT_TRUE(PumpUntil([&] { return edit->GetText() == L"中文ab中文"; }, "中文 once more"))
        << win32::Utf16ToUtf8Lenient(edit->GetText()) << "\n" << server.Output();
    DestroyWindow(hwnd);
}

// A focused password edit turns the input method off for its window: the keys pinyin would
// compose or select candidates with type as they are, and no candidate window shows; the plain
// edit beside it composes Chinese before and after.
TEST_F(InputMethodXvfbTest, PasswordEditTakesKeysAsTypedWhilePinyinServesThePlainEditBesideIt) {
    Probe probe(m_x.Display());
    ASSERT_TRUE(probe.Open());
    Fcitx5& server = m_server.emplace(m_x.Display());
    ASSERT_TRUE(StartServer(server, probe)) << server.Output();
    InlineWindow window(L"<Window size=\"400,100\"><VerticalLayout bkcolor=\"#FFFFFFFF\">"
                        L"<Edit name=\"plain\" height=\"40\"/>"
                        L"<Edit name=\"password\" height=\"40\" password=\"true\"/>"
                        L"</VerticalLayout></Window>");
    HWND hwnd = window.Create(nullptr, L"sign in", WS_POPUP, 0, 0, 0, 0, 0);
    ASSERT_NE(hwnd, nullptr);
    MoveWindow(hwnd, 100, 100, 400, 100, TRUE);
    ShowWindow(hwnd, SW_SHOW);
    ASSERT_TRUE(PumpUntil([&] { return m_host->FramesPresented(hwnd) > 0; }, "the window"));
    auto* plain = static_cast<CEditUI*>(window.Manager().FindControl(L"plain"));
    auto* password = static_cast<CEditUI*>(window.Manager().FindControl(L"password"));
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(password, nullptr);
    const auto typed = [](CEditUI* edit) { return win32::Utf16ToUtf8Lenient(edit->GetText()); };

    m_x.Click(150, 120);
    ASSERT_TRUE(PumpUntil([&] { return plain->IsFocused(); }, "the plain edit focused"));
    Keys(Letters("shuxue"));
    Keys({"space"});
    ASSERT_TRUE(PumpUntil([&] { return plain->GetText() == L"数学"; }, "the committed 数学"))
        << typed(plain) << "\n" << server.Output();

    m_x.Click(150, 160);
    ASSERT_TRUE(PumpUntil([&] { return password->IsFocused(); }, "the password edit focused"));
    // Home last: with the caret back at the start, every key before it has been taken.
    Keys({"s", "h", "u", "numbersign", "1", "Home"});
    ASSERT_TRUE(PumpUntil([&] { return !password->GetText().empty() && CaretAt(password, 0); },
                          "the keys typed into the password edit"));
    // Compared only: a field's password is never printed.
    EXPECT_TRUE(password->GetText() == L"shu#1") << "the password is not the keys typed";
    EXPECT_FALSE(probe.CandidateWindow().has_value());
    EXPECT_EQ(plain->GetText(), L"数学");

    m_x.Click(150, 120);
    ASSERT_TRUE(PumpUntil([&] { return plain->IsFocused(); }, "the plain edit focused again"));
    Keys(Letters("yingyu"));
    Keys({"space", "Home"});
    ASSERT_TRUE(PumpUntil([&] { return CaretAt(plain, 0); }, "the keys typed into the plain edit"));
    EXPECT_EQ(plain->GetText(), L"数学英语") << typed(plain) << "\n" << server.Output();
    EXPECT_TRUE(password->GetText() == L"shu#1") << "the password changed";
    DestroyWindow(hwnd);
}

}  // namespace
