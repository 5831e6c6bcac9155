// The client on the X display's edges, driven from outside as a person would: the X server
// going away while the folder dialog is open or after a message was shown (the toolkit's own
// connections in the process), screens of 16 and 30 bits a pixel, a bare X server with no tray
// and no window manager (or one that died), and a work area written off the screen.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "client/testing/oxla_form_xvfb_fixture.h"

namespace {

using namespace oxla_form_xvfb;

// The panel's – and × (Main_Chart_Wnd.xml).
constexpr int kPanelMinX = 235, kPanelCloseX = 265, kPanelGlyphY = 25;
// The settings window (SystemSet_Wnd.xml, 424 x 350) and its 浏览.
constexpr int kSettingsWidth = 424, kSettingsHeight = 350;
constexpr int kBrowseX = 359, kBrowseY = 221;
// The message box (340 x 170) and its 确定.
constexpr int kBoxWidth = 340, kBoxHeight = 170;
constexpr int kBoxOkX = 215, kBoxOkY = 152;

class OxlaFormDisplayEdgesTest : public OxlaFormXvfbTest {
protected:
    void SetUp() override {
        OxlaFormXvfbTest::SetUp();
        if (IsSkipped())
            return;
        // A fresh home: the settings are the test's own (隐藏到任务栏，不退出 as it comes).
        UseFreshHome();
        // No panel takes a tray icon.
        env_.Set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    }
    void TearDown() override {
        OxlaFormXvfbTest::TearDown();
        wm_.Kill(SIGKILL);
    }

    // The X server goes away (the desktop session ended): the client says it ends (as a
    // hang-up, or from the toolkit's thread that met the break) and ends with 0.
    void ExpectCleanEndWhenTheServerGoes() {
        x_.Stop();
        EXPECT_TRUE(Printed(", ending")) << Output();
        const int status = WaitForExit();
        ASSERT_NE(status, -1) << Output() << ProgramLog();
        ASSERT_TRUE(WIFEXITED(status)) << status << Output();
        EXPECT_EQ(WEXITSTATUS(status), 0) << Output() << ProgramLog();
    }

    // The window's WM_STATE as xprop reads it ("Normal", "Iconic"; "" when it has none).
    std::string WmState(uint32_t xid) {
        const std::string out = x_.Run({"xprop", "-id", std::to_string(xid), "WM_STATE"});
        for (const char* state : {"Normal", "Iconic", "Withdrawn"}) {
            if (out.find(std::string("window state: ") + state) != std::string::npos)
                return state;
        }
        return "";
    }

    // The panel's – and × where nothing could bring it back: the panel stays on the screen,
    // and the person is told why once (a message box the first time, none the second).
    void ExpectThePanelStaysAndIsToldOnce() {
        Box panel;
        ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));
        const uint32_t xpanel = MappedWindowTitled(kPanelTitle);
        ASSERT_NE(xpanel, 0u);
        x_.Click(panel.left + kPanelMinX, panel.top + kPanelGlyphY);
        Box box;
        uint32_t xbox = 0;
        ASSERT_TRUE(Await([&] { return MappedWindowSized(kBoxWidth, kBoxHeight, &box, &xbox); },
                          "the message box telling why the panel stays"))
            << Output() << ProgramLog();
        if (oxla_testing::OcrInstalled()) {
            oxla_testing::XImageRgb shot;
            ASSERT_TRUE(x_.Screenshot(xbox, &shot, dir_.Path("told.xwd")));
            const std::string words =
                oxla_testing::ReadWords(shot, {60, 40, 268, 20}, dir_.Path("told.pgm"));
            EXPECT_TRUE(words.find("托盘") != std::string::npos ||
                        words.find("窗口") != std::string::npos)
                << words;
        }
        EXPECT_EQ(MappedWindowTitled(kPanelTitle), xpanel);
        x_.Click(box.left + kBoxOkX, box.top + kBoxOkY);
        ASSERT_TRUE(Await([&] { return NoWindowSized(kBoxWidth, kBoxHeight); },
                          "the message box closed"));
        x_.Click(panel.left + kPanelCloseX, panel.top + kPanelGlyphY);
        // The settings menu opened after the × shows that the × was taken first.
        x_.Click(panel.left + kSettingsX, panel.top + kSettingsY);
        Box menu;
        ASSERT_TRUE(AwaitSettingsMenu(&menu)) << Output();
        EXPECT_TRUE(NoWindowSized(kBoxWidth, kBoxHeight)) << "told once";
        EXPECT_EQ(MappedWindowTitled(kPanelTitle), xpanel);
        EXPECT_NE(WmState(xpanel), "Iconic");
        EXPECT_NE(Pid(), -1);
    }

    // The stand-in's classes, and a class message to open (ShowAMessage).
    void InstallTheDemoNote() {
        oxla_standin::InstallClassroomRoutes(*standin_);
        oxla_standin::NotesRouteOptions notes;
        notes.class_notes.insert(notes.class_notes.begin(),
                                 oxla_standin::NotesRouteOptions::DemoNote());
        oxla_standin::InstallNotesRoutes(*standin_, notes);
    }

    // The class window from the panel's 我的课程, its messages tab, and the demo note opened
    // in the content view (the web engine's toolkit started on the UI thread).
    void ShowAMessage(const Box& panel) {
        x_.Click(panel.left + 150, panel.top + kMyClassesY);
        Box window;
        const uint32_t xclass = WaitForWindow(kClassWindowTitle, &window);
        ASSERT_NE(xclass, 0u);
        x_.Click(window.left + 559, window.top + 340);  // the first visit's guide
        x_.Click(window.left + 35, window.top + 320);   // the messages option
        ASSERT_TRUE(Await([&] { return !standin_->RequestsTo("/uc-api/message/getClassMsg").empty(); },
                          "the class messages' list requested"));
        oxla_testing::XImageRgb image;
        // Pixels of the box within 40 of the colour on each channel.
        auto near = [&](int x0, int y0, int x1, int y1, uint32_t rgb) {
            int n = 0;
            for (int y = y0; y < y1 && y < image.height; ++y) {
                for (int x = x0; x < x1 && x < image.width; ++x) {
                    const uint32_t p = image.At(x, y);
                    bool close = true;
                    for (int shift : {0, 8, 16})
                        close = close && std::abs(static_cast<int>((p >> shift) & 0xFF) -
                                                  static_cast<int>((rgb >> shift) & 0xFF)) < 40;
                    n += close;
                }
            }
            return n;
        };
        ASSERT_TRUE(Await(
            [&] {
                return x_.Screenshot(xclass, &image, dir_.Path("list.xwd")) &&
                       near(160, 110, 300, 135, 0x333333) > 20;
            },
            "the message list shown"));
        x_.MoveTo(window.left + 350, window.top + 122);
        x_.Run({"xdotool", "click", "--repeat", "2", "--delay", "80", "1"});
        // The message's HTML drawn by the engine: its heading's red.
        ASSERT_TRUE(Await(
            [&] {
                return x_.Screenshot(xclass, &image, dir_.Path("message.xwd")) &&
                       near(90, 155, 400, 195, 0xC0392B) > 300;
            },
            "the message's HTML in the content view"))
            << Output() << ProgramLog();
    }

    // 系统设置 from the panel's menu; the settings window's place in *settings.
    void OpenTheSettings(const Box& panel, Box* settings) {
        x_.Click(panel.left + kSettingsX, panel.top + kSettingsY);
        Box menu;
        ASSERT_TRUE(AwaitSettingsMenu(&menu));
        x_.Click(menu.left + 70, menu.top + 2 + 30 + 15);
        ASSERT_TRUE(Await([&] { return MappedWindowSized(kSettingsWidth, kSettingsHeight, settings); },
                          "the settings window"));
    }

    oxla_testing::ChildProcess wm_;  // openbox, when a test starts it
};

// 浏览's folder dialog is the toolkit's, on a connection of its own served by the UI thread: the
// server going away while it is open ends the client as a hang-up does (it once ended with 1
// from Xlib's own exit handler on the UI thread while the other threads ran).
TEST_F(OxlaFormDisplayEdgesTest, TheServerGoingAwayWithTheFolderDialogOpenEndsTheClientCleanly) {
    Box panel;
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));
    x_.Click(panel.left + kSettingsX, panel.top + kSettingsY);
    Box menu;
    ASSERT_TRUE(AwaitSettingsMenu(&menu));
    x_.Click(menu.left + 70, menu.top + 2 + 30 + 15);
    Box settings;
    ASSERT_TRUE(Await([&] { return MappedWindowSized(kSettingsWidth, kSettingsHeight, &settings); },
                      "the settings window"));
    x_.Click(settings.left + kBrowseX, settings.top + kBrowseY);
    Box dialog;
    ASSERT_NE(WaitForWindow("选择文件夹:", &dialog), 0u) << ProgramLog();
    ExpectCleanEndWhenTheServerGoes();
}

// A message shown starts the web engine's toolkit on the UI thread, with its own connection:
// the server going away ends the client as a hang-up does.
TEST_F(OxlaFormDisplayEdgesTest, TheServerGoingAwayAfterAMessageWasShownEndsTheClientCleanly) {
    InstallTheDemoNote();
    Box panel;
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));
    ASSERT_NO_FATAL_FAILURE(ShowAMessage(panel));
    ExpectCleanEndWhenTheServerGoes();
}

// Scenario: a walk printed "Hangup, ending" before "the X server went away, ending", a
// Gtk-CRITICAL as the folder dialog closed and a GTK warning about the locale as a message
// opened; the error log took a note at every start. The folder dialog opened and closed, a
// message opened and the X server ended: the console holds the client's own lines, one of them
// saying why it ended, and the error log holds no note.
TEST_F(OxlaFormDisplayEdgesTest, AWalksConsoleHoldsOnlyTheClientsOwnLines) {
    readErrors_ = true;
    InstallTheDemoNote();
    Box panel;
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));
    Box settings;
    ASSERT_NO_FATAL_FAILURE(OpenTheSettings(panel, &settings));
    x_.Click(settings.left + kBrowseX, settings.top + kBrowseY);
    Box dialog;
    ASSERT_NE(WaitForWindow("选择文件夹:", &dialog), 0u) << ProgramLog();
    x_.Run({"xdotool", "key", "Escape"});  // the dialog has the keyboard
    ASSERT_TRUE(Await([&] { return MappedWindowTitled("选择文件夹:") == 0; },
                      "the folder dialog closed"))
        << Output();
    x_.Click(settings.left + 409, settings.top + 20);  // its ×
    ASSERT_TRUE(Await([&] { return NoWindowSized(kSettingsWidth, kSettingsHeight); },
                      "the settings window closed"));
    ASSERT_NO_FATAL_FAILURE(ShowAMessage(panel));
    ExpectCleanEndWhenTheServerGoes();

    const std::string out = Output();
    std::istringstream lines(out);
    std::vector<std::string> endings;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(", ending") != std::string::npos)
            endings.push_back(line);
        EXPECT_EQ(line.find("Gtk-"), std::string::npos) << line;
        EXPECT_EQ(line.find("GLib-"), std::string::npos) << line;
    }
    EXPECT_EQ(endings, std::vector<std::string>{"OxlaForm: the X server went away, ending"})
        << out;
    EXPECT_EQ(ProgramLog().find("handled by the host again"), std::string::npos) << ProgramLog();
}


// On a screen of 16 bits a pixel (as many remote desktops give) and of 30, the sign-in window
// shows its words (it was once mapped and never drawn).
TEST_F(OxlaFormDisplayEdgesTest, TheSignInWindowShowsItsWordsOnScreensOf16And30Bits) {
    if (!oxla_testing::OcrInstalled())
        GTEST_SKIP() << "tesseract-ocr with tesseract-ocr-chi-sim is not installed";
    const WindowLook signIn{"sign-in",
                            {{{85, 45, 80, 30}, "扫码登录"},
                             {{185, 45, 80, 30}, "账号登录"},
                             {{120, 212, 110, 40}, "登录"},
                             {{60, 172, 60, 24}, "记住密码"}},
                            {{320, 0, 30, 30}}};
    for (const int depth : {16, 30}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        form_.Kill(SIGKILL);
        x_.Stop();
        std::string error;
        ASSERT_TRUE(x_.Start(&error, 1280, 800, depth)) << error;
        Box form;
        uint32_t xid = 0;
        ASSERT_NO_FATAL_FAILURE(ShowSignInWindow(&form, &xid));
        // Drawn once its words are read; the look is read again then, word by word.
        ASSERT_TRUE(Await(
            [&] {
                oxla_testing::XImageRgb shot;
                return x_.Screenshot(xid, &shot, dir_.Path("depth.xwd")) &&
                       oxla_testing::ReadWords(shot, {185, 45, 80, 30}, dir_.Path("depth.pgm"))
                               .find("账号登录") != std::string::npos;
            },
            "the sign-in window's words on the screen"))
            << Output() << ProgramLog();
        ASSERT_NO_FATAL_FAILURE(ExpectLook(xid, signIn));
    }
}

// A bare X server (no window manager) and no tray: the panel's – and × leave it on the screen,
// and the person is told why, once (they once left the client with no window and no way back).
TEST_F(OxlaFormDisplayEdgesTest, OnBareXWithoutATrayThePanelStaysShownAndSaysWhyOnce) {
    ASSERT_FALSE(x_.WindowManagerRuns());
    ExpectThePanelStaysAndIsToldOnce();
}

// A window manager that died (killed) leaves its check property on the root, naming a window
// that has gone: that is no window manager, and the panel stays as on a bare server.
TEST_F(OxlaFormDisplayEdgesTest, AWindowManagerThatDiedIsNotTakenForOne) {
    if (access("/usr/bin/openbox", X_OK) != 0)
        GTEST_SKIP() << "openbox is not installed";
    env_.Set("DISPLAY", x_.Display());
    ASSERT_TRUE(wm_.Start({"/usr/bin/openbox", "--sm-disable"}));
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return x_.WindowManagerRuns(); },
                                        "openbox managing the screen"));
    wm_.Kill(SIGKILL);
    ASSERT_NE(x_.Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id"),
              std::string::npos)
        << "the check property stays behind";
    ExpectThePanelStaysAndIsToldOnce();
}

// Any program of the display may write the root's _NET_WORKAREA: one off the screen, or one
// whose numbers overflow a coordinate, is not taken; the sign-in window is centred on the
// screen (the overflowing one once aborted the sanitizer build in the centring).
TEST_F(OxlaFormDisplayEdgesTest, AWorkAreaOffTheScreenOrOverflowingLeavesTheSignInWindowCentred) {
    for (const char* area : {"5000, 5000, 800, 600", "2147483648, 0, 100, 100",
                             "0, 0, 2147483648, 2147483648"}) {
        SCOPED_TRACE(area);
        form_.Kill(SIGKILL);
        x_.Run({"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", area});
        ASSERT_NE(x_.Run({"xprop", "-root", "_NET_WORKAREA"}).find("= "), std::string::npos);
        Box form;
        ASSERT_NO_FATAL_FAILURE(ShowSignInWindow(&form));
        EXPECT_EQ(form.left, (kScreenWidth - 350) / 2);
        EXPECT_EQ(form.top, (800 - 410) / 2);
        EXPECT_EQ(Output().find("runtime error"), std::string::npos) << Output();
    }
}

}  // namespace
