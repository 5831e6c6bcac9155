// The keyboard as a person meets it, on a private X server as the desktop tests run the program:
// keys pressed on the display (xdotool through the X server) go to the window in front and act
// there. One table of (window in front, key) -> what closes or acts: the sign-in window's order
// of fields, its SMS code page (before and after 获取验证码) and its bind page, the class
// window's first-use hint, a question box, the downloads tab's search field, the calendar's day
// pop-up, two boxes stacked over the class window by a slow desktop opener (with the pointer
// showing the wait while it works), and a box that gets the keys back after the tray menu or
// other windows had them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/db_manager.h"
#include "client/testing/oxla_form_user_database.h"
#include "client/testing/oxla_form_xvfb_fixture.h"
#include "client/testing/pointer_probe.h"
#include <X11/cursorfont.h>

namespace {

using namespace oxla_form_xvfb;

// Where the sign-in window's parts are read (window coordinates, Login_Wnd_UI.xml): the text of
// the account and password fields, and the words of the two check boxes.
constexpr oxla_testing::ShotRect kAccountText{72, 106, 200, 24};
constexpr oxla_testing::ShotRect kPasswordText{72, 142, 200, 24};
constexpr oxla_testing::ShotRect kRememberWords{60, 174, 60, 20};
constexpr oxla_testing::ShotRect kAutoSignInWords{150, 174, 60, 20};

// The skin's green (a focused check box's words, a lesson day's dot), as drawn with its
// anti-aliasing.
bool Green(uint32_t rgb) {
    const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return g > 150 && g > r + 60 && g > b + 30;
}

// Pixels of that green in `rect`.
int GreenPixels(const oxla_testing::XImageRgb& shot, const oxla_testing::ShotRect& rect) {
    int green = 0;
    for (int y = rect.top; y < rect.top + rect.height && y < shot.height; ++y) {
        for (int x = rect.left; x < rect.left + rect.width && x < shot.width; ++x)
            green += Green(shot.At(x, y)) ? 1 : 0;
    }
    return green;
}

// How long a key's effect may take to show (a busy machine's sanitizer build).
constexpr std::chrono::milliseconds kKeyBound{30000};

// A day of the calendar with lessons: the green dot under its number (on a white cell; today's
// cell is green itself). Its number's centre in *x, *y (window coordinates).
bool FindLessonDay(const oxla_testing::XImageRgb& shot, int* x, int* y) {
    const auto green = [&](int px, int py) {
        return px >= 0 && py >= 0 && px < shot.width && py < shot.height && Green(shot.At(px, py));
    };
    for (int py = 130; py < 560 && py < shot.height; ++py) {
        for (int px = 170; px < 880 && px < shot.width; ++px) {
            if (green(px, py) && !green(px - 8, py) && !green(px + 8, py) && !green(px, py - 8)) {
                *x = px;
                *y = py - 18;
                return true;
            }
        }
    }
    return false;
}

class OxlaFormKeyboardTest : public OxlaFormXvfbTest {
protected:
    OxlaFormKeyboardTest() { UseTheDemoClass(); }
    void SetUp() override {
        OxlaFormXvfbTest::SetUp();
        UseFreshHome();
    }

    void Keys(const std::vector<std::string>& keys) {
        std::vector<std::string> args{"xdotool", "key", "--delay", "30"};
        args.insert(args.end(), keys.begin(), keys.end());
        x_.Run(args);
    }

    // The window `xid` as shown now; false (with a failure) when it cannot be read.
    bool Shot(uint32_t xid, oxla_testing::XImageRgb* shot) {
        const bool read = x_.Screenshot(xid, shot, dir_.Path("shot.xwd"));
        EXPECT_TRUE(read) << "window " << xid;
        return read;
    }
    int Ink(uint32_t xid, const oxla_testing::ShotRect& rect) {
        oxla_testing::XImageRgb shot;
        return Shot(xid, &shot) ? oxla_testing::InkPixels(shot, rect) : -1;
    }
    int GreenIn(uint32_t xid, const oxla_testing::ShotRect& rect) {
        oxla_testing::XImageRgb shot;
        return Shot(xid, &shot) ? GreenPixels(shot, rect) : -1;
    }
    // Waits for other ink than `before` in `rect` of window `xid`: a key typed there shows
    // (in place of the field's hint, or beside what it held).
    bool InkChanges(uint32_t xid, const oxla_testing::ShotRect& rect, int before,
                    const std::string& what) {
        return Await([&] { return Ink(xid, rect) != before; }, what, kKeyBound);
    }
    // Waits for the focus's green on the check box words `on` and none on `off`.
    bool FocusOn(uint32_t xid, const oxla_testing::ShotRect& on, const oxla_testing::ShotRect& off,
                 const std::string& what) {
        return Await([&] { return GreenIn(xid, on) > 20 && GreenIn(xid, off) == 0; }, what,
                     kKeyBound);
    }

    // The client's database of the signed-in user (the demo account is user 10001).
    template <typename Work>
    auto WithUserDatabase(Work work) {
        return oxla_form_test::WithUserDatabase(dir_.Path("home/data"), "10001", work);
    }
    // A finished download of a lesson's outline, its file in the download folder.
    void LeaveADownloadedOutline() {
        DownloadRecord record;
        record.uid = "big700000000001";
        record.fileName = "复习提纲.pdf";
        record.fileUrl = standin_->Url("/tupian/classdata/107/outline.pdf");
        record.filePath = dir_.Path("home/download") + "/复习提纲.pdf";
        record.currSize = record.totleSize = 640;
        record.fileStatus = 1;
        record.fileTime = "2026-12-13 9:00:00";
        record.videoProvider = 1;
        ASSERT_TRUE(oxla_testing::WriteFile(record.filePath, std::string(640, 'x')));
        WithUserDatabase([&](CDbManager* db) {
            db->SaveDownloadRecord(record);
            return 0;
        });
    }
    // The downloads tab's first finished row (its 打开, 文件夹 and 删除) is shown.
    bool FinishedRowShown(uint32_t xclass) {
        return Ink(xclass, {800, 97, 150, 26}) > 12;
    }
    // The pointer moved to (x, y) shows the hand: a button there takes a click (the client shows
    // the hand over its buttons once the window has laid them out).
    bool HandAt(const PointerProbe& probe, const PointerFaces& faces, int x, int y) {
        x_.MoveTo(x, y);
        return probe.Current() == faces.hand;
    }
    // Opens the class window on its downloads tab from the panel, shows its finished downloads
    // (已下载: the tab opens on the running ones) and waits, as a person does, until the first
    // finished row is drawn and its 打开 takes a click (the hand over it); the class window's X
    // window (0 with a failure), its place in *window.
    // The window's pixels alone do not tell it: until the class window's first frame the screen
    // shows there what was beneath it (the panel), ink where the row will be.
    uint32_t OpenTheDownloadsTab(const Box& panel, Box* window, const PointerProbe& probe,
                                 const PointerFaces& faces) {
        x_.Click(panel.left + kMyDownloadsX, panel.top + kMyDownloadsY);
        const uint32_t xclass = WaitForWindow(kClassWindowTitle, window);
        if (xclass == 0)
            return 0;
        const int finishedX = window->left + 135, finishedY = window->top + 65;
        if (!Await([&] { return HandAt(probe, faces, finishedX, finishedY); },
                   "the hand over 已下载")) {
            return 0;
        }
        x_.Click(finishedX, finishedY);
        const bool shown = Await(
            [&] {
                return HandAt(probe, faces, window->left + kOpenX, window->top + kRowY) &&
                       FinishedRowShown(xclass);
            },
            "the finished row's 打开 taking a click");
        return shown ? xclass : 0;
    }
    // Where the first finished row's 打开 and 文件夹 are (window coordinates).
    static constexpr int kOpenX = 825, kFolderX = 880, kRowY = 110;

    // Puts first in the client's PATH a slow desktop opener: it notes what it was handed (one
    // line a start), works until the test lets it go (ReleaseTheOpeners), then ends as xdg-open
    // does when nothing will open it (exit 3), after which the client tells the failure in a
    // box. It gives up by itself after a minute.
    void PutASlowFailingOpenerFirst() {
        fs::create_directories(dir_.Path("bin"));
        ASSERT_TRUE(oxla_testing::WriteFile(
            dir_.Path("bin/xdg-open"),
            "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + OpenerRuns() + "'\nn=0\nwhile [ ! -e '" +
                OpenerRelease() + "' ] && [ $n -lt 6000 ]; do n=$((n+1)); sleep 0.01; done\nexit 3\n"));
        fs::permissions(dir_.Path("bin/xdg-open"), fs::perms::owner_all);
        const char* path = getenv("PATH");
        env_.Set("PATH", dir_.Path("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    }
    std::string OpenerRuns() { return dir_.Path("opener-runs.txt"); }
    std::string OpenerRelease() { return dir_.Path("opener-release"); }
    long Runs() {
        const std::string text = oxla_testing::ReadFileOrEmpty(OpenerRuns());
        return std::count(text.begin(), text.end(), '\n');
    }
    void ReleaseTheOpeners() { ASSERT_TRUE(oxla_testing::WriteFile(OpenerRelease(), "go")); }
    // The mapped windows, for a failure's message.
    std::string MappedWindowList() {
        std::vector<oxla_testing::XvfbServer::MappedWindow> windows;
        std::string list;
        if (x_.MappedWindows(&windows)) {
            for (const auto& w : windows)
                list += std::to_string(w.width) + "x" + std::to_string(w.height) + " " + w.title +
                        "\n";
        }
        return list;
    }
    // The client's message boxes on the screen, counted by their own titled windows: under a
    // window manager each box is also listed as the manager's untitled frame windows of its size.
    int BoxesUp() {
        std::vector<oxla_testing::XvfbServer::MappedWindow> windows;
        if (!x_.MappedWindows(&windows))
            return -1;
        return static_cast<int>(std::count_if(windows.begin(), windows.end(), [](const auto& w) {
            return w.width == 340 && w.height == 170 && w.title == "提示";
        }));
    }
    // The window holding the X server's input focus (0 when none can be read).
    uint32_t XFocus() {
        return static_cast<uint32_t>(
            std::strtoul(x_.Run({"xdotool", "getwindowfocus", "-f"}).c_str(), nullptr, 10));
    }
    void TearDown() override {
        wm_.Kill(SIGKILL);
        OxlaFormXvfbTest::TearDown();
    }

    // The class window's rows of the table (below).
    void RunTheClassWindowsTable();
    void RunTheStackedBoxesRows();
    void RunTheBoxAfterOtherWindowsRows();
    // The SMS code page (below).
    void ShowTheSmsCodePage(Box* form, uint32_t* xform);
    std::string SentSmsCode();
    // Where the SMS page's 获取验证码 is (window coordinates, Login_Wnd_UI.xml).
    static constexpr int kGetCodeX = 265, kGetCodeY = 122;
    // Starts openbox on the test's display and waits for it to manage the screen.
    void StartOpenbox() {
        env_.Set("DISPLAY", x_.Display());
        ASSERT_TRUE(wm_.Start({"/usr/bin/openbox", "--sm-disable"}));
        ASSERT_TRUE(oxla_testing::WaitUntil([&] { return x_.WindowManagerRuns(); },
                                            "openbox managing the screen"));
    }

    oxla_testing::ChildProcess wm_;  // openbox, when a test starts it
};

// The sign-in window just shown takes typed letters in its account field; Tab moves through
// account, password, 记住密码, 自动登录 and 登  录, Shift+Tab back, each field then taking what
// is typed; Return on 登  录 signs in.
TEST_F(OxlaFormKeyboardTest, TheSignInWindowTakesKeysInItsFieldsInTabOrder) {
    Box form;
    uint32_t xform = 0;
    ASSERT_NO_FATAL_FAILURE(ShowSignInWindow(&form, &xform));
    const int blank = Ink(xform, kAccountText);

    // (window just shown × letters) -> the account field.
    x_.Type(kAccount);
    ASSERT_TRUE(InkChanges(xform, kAccountText, blank, "the account typed before any click"));
    // (account × Tab) -> the password field.
    const int noPassword = Ink(xform, kPasswordText);
    Keys({"Tab"});
    x_.Type("x");
    ASSERT_TRUE(InkChanges(xform, kPasswordText, noPassword, "a key typed after Tab in the password"));
    // (password × Tab) -> 记住密码, (× Tab) -> 自动登录, (× Tab) -> 登  录.
    Keys({"Tab"});
    EXPECT_TRUE(FocusOn(xform, kRememberWords, kAutoSignInWords, "Tab from the password: 记住密码"));
    Keys({"Tab"});
    EXPECT_TRUE(FocusOn(xform, kAutoSignInWords, kRememberWords, "Tab: 自动登录"));
    Keys({"Tab"});
    EXPECT_TRUE(Await([&] { return GreenIn(xform, kAutoSignInWords) == 0; }, "Tab: 登  录"));
    // Shift+Tab back: 自动登录, 记住密码, the password (its text selected: typing replaces it),
    // the account.
    Keys({"shift+Tab"});
    EXPECT_TRUE(FocusOn(xform, kAutoSignInWords, kRememberWords, "Shift+Tab from 登  录"));
    Keys({"shift+Tab"});
    EXPECT_TRUE(FocusOn(xform, kRememberWords, kAutoSignInWords, "Shift+Tab: 记住密码"));
    Keys({"shift+Tab"});
    EXPECT_TRUE(Await([&] { return GreenIn(xform, kRememberWords) == 0; }, "Shift+Tab: the password"));
    // (typed password × Shift+Tab back, then a key) -> the key goes after what was typed (its
    // stars show no selection: a key replacing it all would lose the password unseen).
    const int oneStar = Ink(xform, kPasswordText);
    x_.Type("y");
    EXPECT_TRUE(Await([&] { return Ink(xform, kPasswordText) > oneStar; },
                      "a key after Shift+Tab added to the typed password", kKeyBound));
    // Both keys taken back; the password typed anew is the one signed in with below.
    Keys({"BackSpace", "BackSpace"});
    x_.Type(kPassword);
    // Back in the account its caret shows; a key typed goes after the account, and BackSpace
    // takes it back.
    const int unfocused = Ink(xform, kAccountText);
    Keys({"shift+Tab"});
    ASSERT_TRUE(InkChanges(xform, kAccountText, unfocused, "the caret in the account"));
    const int account = Ink(xform, kAccountText);
    x_.Type("0");
    EXPECT_TRUE(InkChanges(xform, kAccountText, account, "a key typed after Shift+Tab in the account"));
    Keys({"BackSpace"});
    EXPECT_TRUE(Await([&] { return Ink(xform, kAccountText) == account; }, "the key taken back"));
    // Tab from the account selects the password, which stays; Tab Tab Tab to 登  录 and Return.
    Keys({"Tab", "Tab", "Tab", "Tab", "Return"});
    Box panel;
    ASSERT_NO_FATAL_FAILURE(WaitForThePanel(&panel));
}

// A sign-on the service answers with its SMS check (201) shows the code page
// (您的账号需要进行验证码验证); the sign-in window's place in *form and its X window in *xform.
void OxlaFormKeyboardTest::ShowTheSmsCodePage(Box* form, uint32_t* xform) {
    oxla_standin::ScriptedReply reply;
    reply.body = R"({"status":"201","sessionId":"standin-session-201"})";
    standin_->SetReply("/sso/pc/pc-lg", reply);
    ASSERT_NO_FATAL_FAILURE(ShowSignInWindow(form, xform));
    x_.Type(kAccount);
    Keys({"Tab"});
    x_.Type(kPassword);
    Keys({"Return"});
    std::string words;
    const auto pageShown = [&] {
        oxla_testing::XImageRgb shot;
        return Shot(*xform, &shot) &&
               (words = oxla_testing::ReadWords(shot, {30, 50, 200, 30}, dir_.Path("sms.pgm")))
                       .find("验证码") != std::string::npos;
    };
    ASSERT_TRUE(Await(pageShown, "the SMS code page")) << words;
}

// The code the client sent the service, "" (with a failure) when none was sent.
std::string OxlaFormKeyboardTest::SentSmsCode() {
    if (!Await([&] { return !standin_->RequestsTo("/sso/pc/pc-lg-nx").empty(); },
               "the code sent", kKeyBound)) {
        return "";
    }
    const std::string sent =
        oxla_standin::FormDecode(standin_->RequestsTo("/sso/pc/pc-lg-nx")[0].body);
    EXPECT_NE(sent.find("smsCode="), std::string::npos) << sent;
    return sent;
}

// The code page shows with the focus in its code: (code page × digits typed at once, Return)
// -> the code goes to the service.
TEST_F(OxlaFormKeyboardTest, TheSmsCodePageTakesTypedDigitsBeforeAnyClick) {
    if (!oxla_testing::OcrInstalled())
        GTEST_SKIP() << "tesseract-ocr with tesseract-ocr-chi-sim is not installed";
    Box form;
    uint32_t xform = 0;
    ASSERT_NO_FATAL_FAILURE(ShowTheSmsCodePage(&form, &xform));
    x_.Type("246810");
    Keys({"Return"});
    EXPECT_NE(SentSmsCode().find("smsCode=246810"), std::string::npos);
}

// Scenario: the digits typed after 获取验证码 went nowhere, and Return sent nothing, until the
// code field was clicked. (code page × 获取验证码, the code typed, Return) -> the code the
// service sent goes back to it and the sign-in goes through.
TEST_F(OxlaFormKeyboardTest, TheSmsCodeTypedAfterAskingForItIsSent) {
    if (!oxla_testing::OcrInstalled())
        GTEST_SKIP() << "tesseract-ocr with tesseract-ocr-chi-sim is not installed";
    // A right code hands out the account's own ticket: its user answers the sign-in's road.
    oxla_standin::SignInCodeRouteOptions codes;
    codes.sms_ticket = oxla_standin::DefaultSignInAccounts()[0].ticket;
    oxla_standin::InstallSignInCodeRoutes(*standin_, codes);
    Box form;
    uint32_t xform = 0;
    ASSERT_NO_FATAL_FAILURE(ShowTheSmsCodePage(&form, &xform));
    x_.Click(form.left + kGetCodeX, form.top + kGetCodeY);
    ASSERT_TRUE(Await([&] { return !standin_->RequestsTo("/sso/pc/pc-sms-code").empty(); },
                      "the code asked for"));
    x_.Type("246810");
    Keys({"Return"});
    EXPECT_NE(SentSmsCode().find("smsCode=246810"), std::string::npos);
    Box panel;
    ASSERT_NO_FATAL_FAILURE(WaitForThePanel(&panel));
}

// Scenario: on the bind page a number the check refused ("账号有误") and 获取验证码 moved the
// focus to the code field anyway, so the digits typed to finish the number landed there. (bind
// page × a number the check refuses × 获取验证码) -> the digits typed next finish the number;
// (× a good number × 获取验证码) -> the code typed next, without a click in its field, is sent
// with Return.
TEST_F(OxlaFormKeyboardTest, TheBindPageKeepsTheNumberUntilItIsTakenThenTakesTheCode) {
    if (!oxla_testing::OcrInstalled())
        GTEST_SKIP() << "tesseract-ocr with tesseract-ocr-chi-sim is not installed";
    oxla_standin::InstallSignInCodeRoutes(*standin_);
    oxla_standin::ScriptedReply reply;  // the account has no mobile: bind one
    reply.body = R"({"status":"202","sessionId":"standin-session-201"})";
    standin_->SetReply("/sso/pc/pc-lg", reply);
    Box form;
    uint32_t xform = 0;
    ASSERT_NO_FATAL_FAILURE(ShowSignInWindow(&form, &xform));
    x_.Type(kAccount);
    Keys({"Tab"});
    x_.Type(kPassword);
    Keys({"Return"});
    std::string words;
    ASSERT_TRUE(Await(
        [&] {
            oxla_testing::XImageRgb shot;
            return Shot(xform, &shot) &&
                   (words = oxla_testing::ReadWords(shot, {30, 50, 290, 30}, dir_.Path("bind.pgm")))
                           .find("绑定") != std::string::npos;
        },
        "the bind page"))
        << words;
    // Where the bind page's parts are (window coordinates, Login_Wnd_UI.xml): the refusal under
    // the number (which moves the code row down while it shows) and 获取验证码.
    constexpr int kBindGetCodeY = 134, kRefusalHeight = 20;
    constexpr oxla_testing::ShotRect kRefusal{35, 116, 280, 20};
    const int noRefusal = Ink(xform, kRefusal);

    x_.Type("1380013");  // the page opens with the keys in its number field
    x_.Click(form.left + kGetCodeX, form.top + kBindGetCodeY);
    ASSERT_TRUE(InkChanges(xform, kRefusal, noRefusal, "账号有误 under the number"));
    x_.Type("8000");
    x_.Click(form.left + kGetCodeX, form.top + kBindGetCodeY + kRefusalHeight);
    ASSERT_TRUE(Await([&] { return !standin_->RequestsTo("/sso/pc/send-sms-code").empty(); },
                      "the code asked for the finished number", kKeyBound));
    const std::string validated =
        oxla_standin::FormDecode(standin_->RequestsTo("/sso/pc/validate-mobile").at(0).body);
    EXPECT_NE(validated.find("mobile=13800138000"), std::string::npos) << validated;

    x_.Type("246810");
    Keys({"Return"});
    ASSERT_TRUE(Await([&] { return !standin_->RequestsTo("/sso/pc/bind-m").empty(); },
                      "the code sent", kKeyBound));
    const std::string bound =
        oxla_standin::FormDecode(standin_->RequestsTo("/sso/pc/bind-m")[0].body);
    EXPECT_NE(bound.find("smsCode=246810"), std::string::npos) << bound;
}

// The class window in front of the panel: its first-use hint × Return -> 我知道了 (the hint goes);
// the downloads tab's search field × Escape -> the window stays; the question before a finished
// download is deleted × Escape -> the box closes, the row stays, × Return -> the box closes
// confirmed, the row goes; the calendar's day pop-up × Escape -> the pop-up closes, the class
// window stays.
// On bare X and under openbox (which leaves a new box or pop-up of ours without the X focus:
// the keys still come to the window the person clicked last).
TEST_F(OxlaFormKeyboardTest, KeysActOnTheClassWindowsFrontWindow) {
    if (!oxla_testing::OcrInstalled())
        GTEST_SKIP() << "tesseract-ocr with tesseract-ocr-chi-sim is not installed";
    ASSERT_NO_FATAL_FAILURE(RunTheClassWindowsTable());
}

TEST_F(OxlaFormKeyboardTest, KeysActOnTheClassWindowsFrontWindowUnderOpenbox) {
    if (!oxla_testing::OcrInstalled())
        GTEST_SKIP() << "tesseract-ocr with tesseract-ocr-chi-sim is not installed";
    if (access("/usr/bin/openbox", X_OK) != 0)
        GTEST_SKIP() << "openbox is not installed";
    ASSERT_NO_FATAL_FAILURE(StartOpenbox());
    ASSERT_NO_FATAL_FAILURE(RunTheClassWindowsTable());
}

// Scenario: the pointer showed the wait for 5 s only, while the desktop's opener went on working
// (a file the desktop has no program for, told after 8 s). (the pointer over the class window ×
// a slow opener) -> the wait shows until the opener ends, past the 5 s a program's first window
// is waited for; then the box tells its failure and the hand is back.
TEST_F(OxlaFormKeyboardTest, ThePointerShowsTheWaitUntilASlowOpenerEnds) {
    ASSERT_NO_FATAL_FAILURE(LeaveADownloadedOutline());
    ASSERT_NO_FATAL_FAILURE(PutASlowFailingOpenerFirst());
    Box panel;
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));
    PointerProbe probe(x_.Display());
    ASSERT_TRUE(probe.Open());
    const auto moveTo = [&](int x, int y) { x_.MoveTo(x, y); };
    const PointerFaces faces = probe.Faces(moveTo);
    const auto busy = [&] { return probe.ShowsTheWait(faces); };
    Box window;
    ASSERT_NE(OpenTheDownloadsTab(panel, &window, probe, faces), 0u);
    const int openX = window.left + kOpenX, openY = window.top + kRowY;
    x_.Click(openX, openY);
    ASSERT_TRUE(Await([&] { return Runs() == 1; }, "the opener started")) << Output();
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(Await(busy, "the pointer showing the wait"));
    // The promise is a time: the wait still shows at every look until the opener's seventh
    // second (measured from after it started).
    bool kept = true;
    EXPECT_TRUE(Await(
        [&] {
            kept = kept && busy();
            return !kept || std::chrono::steady_clock::now() - began >= std::chrono::seconds(7);
        },
        "the opener's seventh second"));
    EXPECT_TRUE(kept) << "the pointer stopped showing the wait while the opener worked";
    ASSERT_NO_FATAL_FAILURE(ReleaseTheOpeners());
    Box box;
    ASSERT_TRUE(Await([&] { return MappedWindowSized(340, 170, &box); }, "the failure's box"));
    x_.Click(box.left + 215, box.top + 152);  // 确定
    EXPECT_TRUE(Await([&] { return BoxesUp() == 0; }, "the box closed"));
    x_.MoveTo(openX, openY);
    EXPECT_TRUE(Await([&] { return probe.Current() == faces.hand; }, "the hand back over 打开"));
    EXPECT_EQ(Runs(), 1);
}

// Two boxes stacked over the class window (a slow opener failing on two targets: the row's
// 打开 and its 文件夹) × Escape, Escape and × Return, Return -> the boxes close one by one, the
// class window stays, and no key starts an opener again.
// On bare X (and under openbox, below).
TEST_F(OxlaFormKeyboardTest, StackedBoxesCloseOneByOneUnderKeys) {
    ASSERT_NO_FATAL_FAILURE(RunTheStackedBoxesRows());
}

// Under openbox, which maps the class window itself: on busy cores its first frame may come well
// after it is mapped, the panel beneath still showing where the row will be.
TEST_F(OxlaFormKeyboardTest, StackedBoxesCloseOneByOneUnderKeysUnderOpenbox) {
    if (access("/usr/bin/openbox", X_OK) != 0)
        GTEST_SKIP() << "openbox is not installed";
    ASSERT_NO_FATAL_FAILURE(StartOpenbox());
    ASSERT_NO_FATAL_FAILURE(RunTheStackedBoxesRows());
}

void OxlaFormKeyboardTest::RunTheStackedBoxesRows() {
    ASSERT_NO_FATAL_FAILURE(LeaveADownloadedOutline());
    ASSERT_NO_FATAL_FAILURE(PutASlowFailingOpenerFirst());
    Box panel;
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));
    PointerProbe probe(x_.Display());
    ASSERT_TRUE(probe.Open());
    const PointerFaces faces = probe.Faces([&](int x, int y) { x_.MoveTo(x, y); });
    Box window;
    ASSERT_NE(OpenTheDownloadsTab(panel, &window, probe, faces), 0u);
    const int openX = window.left + kOpenX, folderX = window.left + kFolderX,
              rowY = window.top + kRowY;
    for (const char* key : {"Escape", "Return"}) {
        SCOPED_TRACE(key);
        fs::remove(OpenerRelease());
        const long before = Runs();
        // Both targets take a click as a person sees it (the hand over each), then the two
        // clicks follow each other at once.
        ASSERT_TRUE(Await([&] { return HandAt(probe, faces, folderX, rowY); },
                          "the hand over 文件夹"));
        ASSERT_TRUE(Await([&] { return HandAt(probe, faces, openX, rowY); }, "the hand over 打开"));
        x_.Click(openX, rowY);  // 打开: the outline
        x_.Click(folderX, rowY);  // 文件夹: its folder
        ASSERT_TRUE(Await([&] { return Runs() == before + 2; }, "both openers working"))
            << Output();
        ASSERT_NO_FATAL_FAILURE(ReleaseTheOpeners());
        ASSERT_TRUE(Await([&] { return BoxesUp() == 2; }, "two boxes over the class window"))
            << MappedWindowList();
        Keys({key});
        EXPECT_TRUE(Await([&] { return BoxesUp() == 1; }, "the top box closed", kKeyBound));
        EXPECT_NE(MappedWindowTitled(kClassWindowTitle), 0u) << "the class window closed";
        Keys({key});
        EXPECT_TRUE(Await([&] { return BoxesUp() == 0; }, "the second box closed", kKeyBound));
        EXPECT_NE(MappedWindowTitled(kClassWindowTitle), 0u) << "the class window closed";
        EXPECT_EQ(Runs(), before + 2) << "a key started an opener again";
    }
}

// A box over the class window (a slow opener's failure on the row's 打开) × the keys taken
// elsewhere and given back: the tray menu opened and closed by Escape, or a click on the panel
// then one on the class window beneath the box (the click activates the box, as a desktop
// activates a modal box when its disabled owner is clicked) -> Escape closes the box, the class
// window stays.
// On bare X (and under openbox, below).
TEST_F(OxlaFormKeyboardTest, TheBoxTakesTheKeysBackAfterOtherWindows) {
    if (!oxla_testing::PrivateBus::Installed())
        GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_NO_FATAL_FAILURE(RunTheBoxAfterOtherWindowsRows());
}

TEST_F(OxlaFormKeyboardTest, TheBoxTakesTheKeysBackAfterOtherWindowsUnderOpenbox) {
    if (!oxla_testing::PrivateBus::Installed())
        GTEST_SKIP() << "dbus-daemon is not installed";
    if (access("/usr/bin/openbox", X_OK) != 0)
        GTEST_SKIP() << "openbox is not installed";
    ASSERT_NO_FATAL_FAILURE(StartOpenbox());
    ASSERT_NO_FATAL_FAILURE(RunTheBoxAfterOtherWindowsRows());
}

void OxlaFormKeyboardTest::RunTheBoxAfterOtherWindowsRows() {
    ASSERT_TRUE(bus_.Start());
    env_.Set("DBUS_SESSION_BUS_ADDRESS", bus_.Address());
    ASSERT_NO_FATAL_FAILURE(LeaveADownloadedOutline());
    ASSERT_NO_FATAL_FAILURE(PutASlowFailingOpenerFirst());
    Box panel;
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));
    const uint32_t xpanel = MappedWindowTitled(kPanelTitle);
    ASSERT_NE(xpanel, 0u);
    PointerProbe probe(x_.Display());
    ASSERT_TRUE(probe.Open());
    const PointerFaces faces = probe.Faces([&](int x, int y) { x_.MoveTo(x, y); });
    Box window;
    ASSERT_NE(OpenTheDownloadsTab(panel, &window, probe, faces), 0u);
    const int openX = window.left + kOpenX, rowY = window.top + kRowY;

    // Where a bottom panel's icon would be: the pointer is there when the panel asks.
    constexpr int kIconX = 1100, kIconY = 780;
    const auto trayMenuThenEscape = [&] {
        x_.MoveTo(kIconX, kIconY);
        ASSERT_TRUE(Await([&] { return CallTrayItem("ContextMenu", kIconX, kIconY); },
                          "the tray item taking the panel's right click"));
        Box menu;
        ASSERT_TRUE(Await([&] { return MappedWindowSized(kTrayMenuWidth, kTrayMenuHeight, &menu); },
                          "the tray menu"));
        Keys({"Escape"});
        ASSERT_TRUE(Await([&] { return NoWindowSized(kTrayMenuWidth, kTrayMenuHeight); },
                          "the tray menu closed by Escape", kKeyBound));
    };
    // The clicks land where nothing acts: below the panel's buttons right of the class window
    // (which may stand over the panel's left part), and low in the class window's side bar
    // (left of the panel and of the box). Each waits for the X focus the click gives (a window
    // manager gives it in its own time).
    const int panelX = panel.left + panel.width - 30, panelY = panel.top + 650;
    ASSERT_GE(panelX, window.left + window.width) << "the panel's free part under the class window";
    const auto panelThenClassWindow = [&] {
        x_.Click(panelX, panelY);
        ASSERT_TRUE(Await([&] { return XFocus() == xpanel; }, "the panel focused by its click"));
        x_.Click(window.left + 35, window.top + window.height - 40);
        // A window manager answers the click in its own time: the key waits for the focus it
        // gives; without one the program takes the click before the key.
        if (x_.WindowManagerRuns()) {
            ASSERT_TRUE(Await([&] { return XFocus() != xpanel; },
                              "the focus off the panel by the click on the class window"));
        }
    };
    const struct {
        const char* name;
        std::function<void()> away;
    } rows[] = {
        {"the tray menu, closed by Escape", trayMenuThenEscape},
        {"a click on the panel, then on the class window", panelThenClassWindow},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(OpenerRelease());
        const long before = Runs();
        ASSERT_TRUE(Await([&] { return HandAt(probe, faces, openX, rowY); }, "the hand over 打开"));
        x_.Click(openX, rowY);
        ASSERT_TRUE(Await([&] { return Runs() == before + 1; }, "the opener working")) << Output();
        ASSERT_NO_FATAL_FAILURE(ReleaseTheOpeners());
        ASSERT_TRUE(Await([&] { return BoxesUp() == 1; }, "the box over the class window"))
            << MappedWindowList();
        ASSERT_NO_FATAL_FAILURE(row.away());
        ASSERT_EQ(BoxesUp(), 1) << "the box went with the keys taken elsewhere";
        Keys({"Escape"});
        EXPECT_TRUE(Await([&] { return BoxesUp() == 0; }, "the box closed by Escape", kKeyBound))
            << MappedWindowList();
        EXPECT_NE(MappedWindowTitled(kClassWindowTitle), 0u) << "the class window closed";
        EXPECT_NE(MappedWindowTitled(kPanelTitle), 0u) << "the panel went";
        EXPECT_EQ(Runs(), before + 1) << "a key started an opener again";
        if (BoxesUp() != 0) {
            // Closed as a person would, for the next row.
            Box box;
            ASSERT_TRUE(MappedWindowSized(340, 170, &box));
            x_.Click(box.left + 215, box.top + 152);  // 确定
            ASSERT_TRUE(Await([&] { return BoxesUp() == 0; }, "the box closed by its 确定"));
        }
    }
}

void OxlaFormKeyboardTest::RunTheClassWindowsTable() {
    ASSERT_NO_FATAL_FAILURE(LeaveADownloadedOutline());
    Box panel;
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));

    // (the first-use hint × Return) -> 我知道了.
    x_.Click(panel.left + 150, panel.top + kMyClassesY);
    Box window;
    const uint32_t xclass = WaitForWindow(kClassWindowTitle, &window);
    ASSERT_NE(xclass, 0u);
    const auto hintShown = [&] {
        oxla_testing::XImageRgb shot;
        return Shot(xclass, &shot) &&
               oxla_testing::ReadWords(shot, kGuideButton, dir_.Path("guide.pgm")).find("知道") !=
                   std::string::npos;
    };
    ASSERT_TRUE(Await(hintShown, "the classes tab's first-use hint")) << Output();
    Keys({"Return"});
    EXPECT_TRUE(Await([&] { return !hintShown(); }, "the hint put away by Return", kKeyBound));

    // (the search field × Escape) -> the field's: the window stays. The key typed after it
    // shows that Escape was taken.
    x_.Click(panel.left + kMyDownloadsX, panel.top + kMyDownloadsY);
    ASSERT_TRUE(Await([&] { if (FinishedRowShown(xclass)) return true;
                            x_.Click(window.left + 135, window.top + 65); return false; },
                      "the finished row"));
    constexpr oxla_testing::ShotRect kSearch{745, 55, 210, 24};
    x_.Click(window.left + 850, window.top + 67);
    const int empty = Ink(xclass, kSearch);
    x_.Type("ab");
    ASSERT_TRUE(InkChanges(xclass, kSearch, empty, "the search typed"));
    const int typed = Ink(xclass, kSearch);
    Keys({"Escape"});
    x_.Type("c");
    EXPECT_TRUE(InkChanges(xclass, kSearch, typed, "a key typed after Escape in the search"));
    EXPECT_NE(MappedWindowTitled(kClassWindowTitle), 0u) << "Escape in the search closed the window";
    Keys({"BackSpace", "BackSpace", "BackSpace"});

    // (the delete question × Escape) -> cancelled; (× Return) -> confirmed.
    Box box;
    x_.Click(window.left + 930, window.top + 110);
    ASSERT_TRUE(Await([&] { return MappedWindowSized(340, 170, &box); }, "the delete question"));
    Keys({"Escape"});
    EXPECT_TRUE(Await([&] { return NoWindowSized(340, 170); }, "the question cancelled by Escape",
                      kKeyBound));
    EXPECT_NE(MappedWindowTitled(kClassWindowTitle), 0u) << "Escape closed the class window";
    EXPECT_TRUE(FinishedRowShown(xclass)) << "the row went on Escape";
    x_.Click(window.left + 930, window.top + 110);
    ASSERT_TRUE(Await([&] { return MappedWindowSized(340, 170, &box); }, "the delete question"));
    Keys({"Return"});
    EXPECT_TRUE(Await([&] { return NoWindowSized(340, 170); }, "the question confirmed by Return",
                      kKeyBound));
    EXPECT_TRUE(Await([&] { return !FinishedRowShown(xclass); }, "the row deleted"));

    // (the day pop-up × Escape) -> the pop-up closes, the class window stays.
    x_.Click(window.left + 35, window.top + 80);  // 日历 in the side bar: the calendar
    int dayX = 0, dayY = 0;
    ASSERT_TRUE(Await(
        [&] {
            oxla_testing::XImageRgb shot;
            return Shot(xclass, &shot) && FindLessonDay(shot, &dayX, &dayY);
        },
        "a day with lessons on the calendar"));
    x_.Click(window.left + dayX, window.top + dayY);
    Box popUp;
    const auto popUpShown = [&] {
        std::vector<oxla_testing::XvfbServer::MappedWindow> windows;
        if (!x_.MappedWindows(&windows))
            return false;
        for (const auto& w : windows) {
            if (w.width == 350 && w.height < 400) {
                popUp = Box{w.x, w.y, w.width, w.height};
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(Await(popUpShown, "the day pop-up")) << Output();
    Keys({"Escape"});
    EXPECT_TRUE(Await([&] { return !popUpShown(); }, "the day pop-up closed by Escape", kKeyBound));
    EXPECT_NE(MappedWindowTitled(kClassWindowTitle), 0u) << "Escape closed the class window";

    // (the class window's × with a day pop-up open) -> both go: the pop-up's 下载回放 never
    // runs with no window to show its progress.
    x_.Click(window.left + dayX, window.top + dayY);
    ASSERT_TRUE(Await(popUpShown, "the day pop-up again"));
    x_.Click(window.left + 960, window.top + 20);  // the class window's ×
    EXPECT_TRUE(Await([&] { return x_.NoWindowTitled(kClassWindowTitle); },
                      "the class window closed"));
    EXPECT_TRUE(Await([&] { return !popUpShown(); }, "the day pop-up gone with its class window"));
}

}  // namespace
