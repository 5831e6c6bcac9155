// The client's windows as windows of a Linux desktop, on a private X server: the class window
// sized by its border, maximised, restored and minimised; no second title bar under a window
// manager (openbox) and the class window's buttons never under the always-on-top panel; the
// panel minimised where no tray can bring it back; the download folder chosen in the desktop's
// folder dialog.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "client/testing/oxla_form_xvfb_fixture.h"
#include "oxla_testing/scoped_environment.h"

namespace {

using namespace oxla_form_xvfb;

// The class window's glyph buttons (Class_Wnd.xml): 30 x 30 from 5 pixels down, right to
// left close (5 from the edge), maximise or restore, minimise; centres from the right edge.
constexpr int kCloseFromRight = 20, kMaxFromRight = 50, kMinFromRight = 80, kGlyphY = 20;
// The panel's – and × (Main_Chart_Wnd.xml).
constexpr int kPanelMinX = 235, kPanelCloseX = 265, kPanelGlyphY = 25;
// The settings window (SystemSet_Wnd.xml, 424 x 350) and its 浏览.
constexpr int kSettingsWidth = 424, kSettingsHeight = 350;
constexpr int kBrowseX = 359, kBrowseY = 221;

class OxlaFormDesktopTest : public OxlaFormXvfbTest {
protected:
    void SetUp() override {
        OxlaFormXvfbTest::SetUp();
        if (IsSkipped())
            return;
        // A fresh home: the settings and the saved state are the test's own.
        UseFreshHome();
    }
    void TearDown() override {
        OxlaFormXvfbTest::TearDown();
        wm_.Kill(SIGKILL);
    }

    static bool OpenboxInstalled() { return access("/usr/bin/openbox", X_OK) == 0; }

    // Starts openbox on the test's display and waits until it manages the screen.
    void StartWindowManager() {
        env_.Set("DISPLAY", x_.Display());
        ASSERT_TRUE(wm_.Start({"/usr/bin/openbox", "--sm-disable"}));
        // The program is not started yet: a plain bounded wait, not the program's.
        ASSERT_TRUE(oxla_testing::WaitUntil(
            [&] { return x_.WindowManagerRuns(); }, "openbox managing the screen"));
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
    // The frame the window manager draws round the window (left, right, top, bottom).
    std::string FrameExtents(uint32_t xid) {
        const std::string out =
            x_.Run({"xprop", "-id", std::to_string(xid), "_NET_FRAME_EXTENTS"});
        const auto eq = out.find("= ");
        return eq == std::string::npos ? out : out.substr(eq + 2, out.find('\n') - eq - 2);
    }
    Box GeometryOf(uint32_t xid) {
        Box box;
        x_.Geometry(xid, &box.left, &box.top, &box.width, &box.height);
        return box;
    }
    bool Sized(uint32_t xid, int width, int height) {
        const Box box = GeometryOf(xid);
        return box.width == width && box.height == height;
    }

    // Opens the class window and waits until it has taken the keyboard (the guide put away).
    uint32_t ClassWindow(const Box& panel, Box* window) {
        const uint32_t xid = OpenClassWindow(panel, window);
        if (xid == 0)
            return 0;
        // The guide's shade covers the window until it has gone: input meant for the window's
        // borders and glyphs waits for that, as a person does.
        const bool gone = Await(
            [&] {
                oxla_testing::XImageRgb shot;
                return x_.Screenshot(xid, &shot, dir_.Path("guide-gone.xwd")) &&
                       oxla_testing::ReadWords(shot, kGuideButton, dir_.Path("guide-gone.pgm"))
                               .find("知道") == std::string::npos;
            },
            "the guide put away");
        EXPECT_TRUE(gone);
        return xid;
    }

    // Under openbox, signed in through the display, the class window opened and its guide put
    // away: its X window, and its place in *window.
    uint32_t ClassWindowUnderOpenbox(Box* window) {
        StartWindowManager();
        Box panel;
        SignInThroughTheDisplay(&panel);
        if (::testing::Test::HasFatalFailure())
            return 0;
        const uint32_t xid = ClassWindow(panel, window);
        if (xid != 0)
            *window = GeometryOf(xid);
        return xid;
    }

    // Opens the settings window from the panel's menu; its place in *settings, its X window in
    // *xid.
    bool OpenSettings(const Box& panel, Box* settings, uint32_t* xid) {
        x_.Click(panel.left + kSettingsX, panel.top + kSettingsY);
        Box menu;
        if (!AwaitSettingsMenu(&menu))
            return false;
        x_.Click(menu.left + 70, menu.top + 2 + 30 + 15);
        return Await(
            [&] { return MappedWindowSized(kSettingsWidth, kSettingsHeight, settings, xid); },
            "the settings window");
    }
    // True once the settings window's download folder field reads `words` (OCR).
    // Whether the folder field reads `words` (lower case): the read is compared in lower case,
    // as the text reader now and then takes a letter after a '/' for a capital.
    bool FolderFieldReads(uint32_t xsettings, const std::string& words) {
        return Await(
            [&] {
                oxla_testing::XImageRgb shot;
                if (!x_.Screenshot(xsettings, &shot, dir_.Path("field.xwd")))
                    return false;
                std::string read =
                    oxla_testing::ReadWords(shot, {40, 205, 290, 30}, dir_.Path("field.pgm"));
                std::transform(read.begin(), read.end(), read.begin(), [](unsigned char c) {
                    return static_cast<char>(std::tolower(c));
                });
                return read.find(words) != std::string::npos;
            },
            "the field reading " + words);
    }

    oxla_testing::ChildProcess wm_;  // openbox, when a test starts it
};

// On a bare X server: the class window's corner drag sizes it, □ maximises it and shows the
// restore glyph with its tip, the restore glyph and a double click on the caption give back
// 980 x 650 (also after the window was closed maximised and opened again), and – minimises it.
TEST_F(OxlaFormDesktopTest, TheClassWindowSizesMaximisesRestoresAndMinimises) {
    Box panel;
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));
    Box window;
    const uint32_t xid = ClassWindow(panel, &window);
    ASSERT_NE(xid, 0u);
    ASSERT_EQ(window.width, 980);
    ASSERT_EQ(window.height, 650);

    // The bottom right corner, 2 pixels inside, dragged 60 right and 40 down.
    const int cornerX = window.left + window.width - 2, cornerY = window.top + window.height - 2;
    x_.Drag(cornerX, cornerY, cornerX + 60, cornerY + 40);
    EXPECT_TRUE(Await([&] { return Sized(xid, 1040, 690); }, "the window sized by its corner"))
        << GeometryOf(xid).width << " x " << GeometryOf(xid).height;
    // The left edge dragged back 60 right: never below the skin's 980 x 650.
    const Box sized = GeometryOf(xid);
    x_.Drag(sized.left + 1, sized.top + 300, sized.left + 200, sized.top + 300);
    EXPECT_TRUE(Await([&] { return Sized(xid, 980, 690); }, "the left edge stopped at 980"))
        << GeometryOf(xid).width;
    // The size the window is restored to.
    x_.Drag(cornerX + 60, cornerY + 40, cornerX, cornerY);
    ASSERT_TRUE(Await([&] { return Sized(xid, 980, 650); }, "the window back at 980 x 650"));
    window = GeometryOf(xid);

    // □ fills the screen and puts the restore glyph in its place, with its own tip.
    x_.Click(window.left + window.width - kMaxFromRight, window.top + kGlyphY);
    ASSERT_TRUE(Await([&] { return Sized(xid, kScreenWidth, 800); }, "the window maximised"));
    x_.MoveTo(kScreenWidth - kMaxFromRight + 3, kGlyphY + 2);
    if (oxla_testing::OcrInstalled()) {
        EXPECT_TRUE(Await(
            [&] {
                Box tip;
                uint32_t xtip = 0;
                std::vector<oxla_testing::XvfbServer::MappedWindow> windows;
                if (!x_.MappedWindows(&windows))
                    return false;
                for (const auto& w : windows) {
                    if (w.height > 10 && w.height < 40 && w.width < 120 && w.id != xid)
                        xtip = w.id, tip = Box{w.x, w.y, w.width, w.height};
                }
                oxla_testing::XImageRgb shot;
                return xtip != 0 && x_.Screenshot(xtip, &shot, dir_.Path("tip.xwd")) &&
                       oxla_testing::ReadWords(shot, {0, 0, tip.width, tip.height},
                                               dir_.Path("tip.pgm"))
                               .find("还原") != std::string::npos;
            },
            "the restore glyph's tip \"还原\""));
    }
    // The restore glyph gives back the former place and size.
    x_.Click(kScreenWidth - kMaxFromRight, kGlyphY);
    EXPECT_TRUE(Await([&] { return Sized(xid, 980, 650); }, "the window restored"));
    EXPECT_EQ(GeometryOf(xid).left, window.left);

    // A double click on the caption maximises, closed maximised and opened again it is shown
    // at its former size, and a double click on the caption restores it.
    x_.MoveTo(window.left + 400, window.top + 15);
    x_.Run({"xdotool", "click", "--repeat", "2", "--delay", "80", "1"});
    ASSERT_TRUE(Await([&] { return Sized(xid, kScreenWidth, 800); }, "maximised by a double click"));
    x_.Click(kScreenWidth - kCloseFromRight, kGlyphY);
    ASSERT_TRUE(Await([&] { return x_.NoWindowTitled(kClassWindowTitle); }, "the window closed"));
    x_.Click(panel.left + 150, panel.top + kMyClassesY);
    Box again;
    const uint32_t xagain = WaitForWindow(kClassWindowTitle, &again);
    ASSERT_NE(xagain, 0u);
    EXPECT_TRUE(Await([&] { return Sized(xagain, 980, 650); }, "opened again at 980 x 650"))
        << GeometryOf(xagain).width;

    // – minimises it: iconic for the desktop.
    again = GeometryOf(xagain);
    x_.Click(again.left + again.width - kMinFromRight, again.top + kGlyphY);
    EXPECT_TRUE(Await([&] { return WmState(xagain) == "Iconic"; }, "the window iconic"))
        << WmState(xagain);
}

// Under openbox: no client window gets a title bar of the window manager's, the class window's
// buttons are above the always-on-top panel (its × closes it), and a minimised class window is
// brought back by the desktop's window list.
TEST_F(OxlaFormDesktopTest, UnderAWindowManagerTheWindowsKeepTheirOwnCaptions) {
    if (!OpenboxInstalled())
        GTEST_SKIP() << "openbox is not installed";
    ASSERT_NO_FATAL_FAILURE(StartWindowManager());
    Box panel;
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));
    const uint32_t xpanel = MappedWindowTitled(kPanelTitle);
    EXPECT_EQ(FrameExtents(xpanel), "0, 0, 0, 0");
    Box window;
    const uint32_t xid = ClassWindow(panel, &window);
    ASSERT_NE(xid, 0u);
    EXPECT_EQ(FrameExtents(xid), "0, 0, 0, 0");
    window = GeometryOf(xid);

    // – minimises it; the window list (a request to activate it) brings it back.
    x_.Click(window.left + window.width - kMinFromRight, window.top + kGlyphY);
    ASSERT_TRUE(Await([&] { return WmState(xid) == "Iconic"; }, "the window iconic"))
        << WmState(xid);
    x_.Run({"xdotool", "windowactivate", std::to_string(xid)});
    ASSERT_TRUE(Await([&] { return WmState(xid) == "Normal" && MappedWindowTitled(kClassWindowTitle); },
                      "the window back from the window list"));

    // Its × is on screen above the panel: a click there closes it.
    x_.Click(window.left + 300, window.top + 15);  // worked in: the active window
    x_.Click(window.left + window.width - kCloseFromRight, window.top + kGlyphY);
    EXPECT_TRUE(Await([&] { return x_.NoWindowTitled(kClassWindowTitle); },
                      "the class window closed by its ×"))
        << "panel " << panel.left << "," << panel.top << " window " << window.left << ","
        << window.top;
}

// Under openbox, a window the window manager moved (a person's move through it) takes its clicks
// at its new place: its – minimises it there. The client kept the old place and put every
// release where the window no longer was, so no button of a moved window answered.
TEST_F(OxlaFormDesktopTest, AWindowTheWindowManagerMovedTakesClicksAtItsNewPlace) {
    if (!OpenboxInstalled())
        GTEST_SKIP() << "openbox is not installed";
    Box window;
    const uint32_t xid = ClassWindowUnderOpenbox(&window);
    ASSERT_NE(xid, 0u);
    const int left = window.left > 100 ? window.left - 90 : window.left + 90;
    const int top = window.top > 60 ? window.top - 50 : window.top + 50;
    x_.Run({"xdotool", "windowmove", "--sync", std::to_string(xid), std::to_string(left),
            std::to_string(top)});
    ASSERT_TRUE(Await(
        [&] {
            window = GeometryOf(xid);
            return window.left == left && window.top == top;
        },
        "the window moved by the window manager"))
        << window.left << "," << window.top;
    x_.Click(window.left + window.width - kMinFromRight, window.top + kGlyphY);
    EXPECT_TRUE(Await([&] { return WmState(xid) == "Iconic"; }, "the moved window iconic"))
        << WmState(xid) << Output();
}

// Under openbox, a window dragged by its caption in quick steps ends where the pointer let it
// go and stays there: the window manager's reports of the places it passed, which arrive after
// the release, do not take it back; its – then minimises it at that place.
TEST_F(OxlaFormDesktopTest, AWindowDraggedQuicklyUnderAWindowManagerStaysWhereItWasLetGo) {
    if (!OpenboxInstalled())
        GTEST_SKIP() << "openbox is not installed";
    Box window;
    const uint32_t xid = ClassWindowUnderOpenbox(&window);
    ASSERT_NE(xid, 0u);
    const int steps = 20;
    const int dx = window.left > 200 ? -6 : 6;
    const int dy = window.top > 150 ? -4 : 4;
    x_.MoveTo(window.left + 400, window.top + 15);  // the caption
    std::vector<std::string> drag = {"xdotool", "mousedown", "1"};
    for (int i = 0; i < steps; ++i) {
        for (const std::string& word :
             {std::string("mousemove_relative"), std::string("--"), std::to_string(dx),
              std::to_string(dy)})
            drag.push_back(word);
    }
    drag.insert(drag.end(), {"mouseup", "1"});
    x_.Run(drag);
    const int left = window.left + steps * dx;
    const int top = window.top + steps * dy;
    EXPECT_TRUE(Await(
        [&] {
            window = GeometryOf(xid);
            return window.left == left && window.top == top;
        },
        "the window where the drag let it go"))
        << window.left << "," << window.top << " not " << left << "," << top;
    x_.MoveTo(window.left + 300, window.top + 100);  // the pointer's place known again
    x_.Click(left + window.width - kMinFromRight, top + kGlyphY);
    EXPECT_TRUE(Await([&] { return WmState(xid) == "Iconic"; }, "the dragged window iconic"))
        << WmState(xid) << " at " << GeometryOf(xid).left << "," << GeometryOf(xid).top;
}

// Where no tray watcher is on the session bus, the panel's – and × minimise it (its entry in
// the window list), and the window list brings it back.
TEST_F(OxlaFormDesktopTest, WithoutATrayThePanelIsMinimisedNotHidden) {
    if (!OpenboxInstalled())
        GTEST_SKIP() << "openbox is not installed";
    ASSERT_NO_FATAL_FAILURE(StartWindowManager());
    env_.Set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    Box panel;
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));
    const uint32_t xpanel = MappedWindowTitled(kPanelTitle);
    ASSERT_NE(xpanel, 0u);
    for (const int x : {kPanelCloseX, kPanelMinX}) {
        x_.Click(panel.left + x, panel.top + kPanelGlyphY);
        ASSERT_TRUE(Await([&] { return WmState(xpanel) == "Iconic"; }, "the panel iconic"))
            << x << ": " << WmState(xpanel);
        EXPECT_EQ(x_.Run({"xprop", "-id", std::to_string(xpanel), "_NET_WM_STATE"})
                      .find("SKIP_TASKBAR"),
                  std::string::npos)
            << "the minimised panel has no entry in the window list";
        x_.Run({"xdotool", "windowactivate", std::to_string(xpanel)});
        ASSERT_TRUE(Await([&] { return MappedWindowTitled(kPanelTitle) == xpanel; },
                          "the panel back from the window list"));
    }
    EXPECT_NE(Pid(), -1);
}

// 浏览 opens the desktop's folder dialog titled "选择文件夹:" over the settings window, at a
// dialog's size and centred on it; a path typed there and Return become the download folder,
// shown in the field, and the client started again shows it there too.
TEST_F(OxlaFormDesktopTest, BrowseChoosesTheDownloadFolderInTheDesktopsDialog) {
    // A short path, so that the field shows it whole: a folder of its own in TMPDIR. The field
    // is read for the path's last name, a plain word after the random letters of mkdtemp's.
    oxla_testing::TempDir picked{"pick"};
    const std::string chosen = picked.Path("saved");
    fs::create_directories(chosen);
    Box panel;
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));
    Box settings;
    uint32_t xsettings = 0;
    ASSERT_TRUE(OpenSettings(panel, &settings, &xsettings));
    x_.Click(settings.left + kBrowseX, settings.top + kBrowseY);
    Box dialog;
    const uint32_t xdialog = WaitForWindow("选择文件夹:", &dialog);
    ASSERT_NE(xdialog, 0u) << ProgramLog();
    // A dialog's size (not the toolkit's screen-filling default), centred on the settings window.
    EXPECT_TRUE(Await(
        [&] {
            dialog = GeometryOf(xdialog);
            return dialog.width == 600 && dialog.height == 450;
        },
        "the dialog at 600 x 450"))
        << dialog.width << " x " << dialog.height;
    EXPECT_NEAR(dialog.left + dialog.width / 2, settings.left + settings.width / 2, 8);
    // Kept above, as the always-on-top panel is: none of its buttons sits behind the panel.
    EXPECT_NE(x_.Run({"xprop", "-id", std::to_string(xdialog), "_NET_WM_STATE"})
                  .find("_NET_WM_STATE_ABOVE"),
              std::string::npos);
    EXPECT_NEAR(dialog.top + dialog.height / 2, settings.top + settings.height / 2, 8);
    // A typed path, then Return.
    x_.Type(chosen);
    x_.Run({"xdotool", "key", "Return"});
    ASSERT_TRUE(Await([&] { return x_.NoWindowTitled("选择文件夹:"); }, "the dialog closed"));
    const std::string stored = dir_.Path("home/config/oxla/registry.reg");
    EXPECT_TRUE(Await(
        [&] { return oxla_testing::ReadFileOrEmpty(stored).find(chosen) != std::string::npos; },
        "the chosen folder stored"))
        << oxla_testing::ReadFileOrEmpty(stored);
    if (oxla_testing::OcrInstalled()) {
        EXPECT_TRUE(FolderFieldReads(xsettings, "saved"));
    }

    // The client ended and started again (the account signs in afresh: the program folder's
    // remembered account goes with the first start) shows the chosen folder in the field.
    form_.Kill(SIGTERM);
    fs::remove(dir_.Path("oxla.ini"));
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));
    ASSERT_TRUE(OpenSettings(panel, &settings, &xsettings));
    if (!oxla_testing::OcrInstalled())
        GTEST_SKIP() << "tesseract is not installed: the field is not read";
    EXPECT_TRUE(FolderFieldReads(xsettings, "saved"));
}

}  // namespace
