// Test-only (client/testing): the OxlaForm program on a private X server for the desktop
// tests: the stand-in with one account, the program started from a private folder, and the
// helpers that read its windows off the screen and drive them with the X keyboard and pointer.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>

#include "tools/standin/form_signature.h"
#include "im/im_endpoint.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/child_process.h"
#include "oxla_testing/ocr.h"
#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/session_bus.h"
#include "oxla_testing/temp_dir.h"
#include "oxla_testing/xvfb.h"
#include "tools/standin/signin_code_routes.h"
#include "tools/standin/standin_calendar.h"
#include "tools/standin/standin_classdata.h"
#include "tools/standin/standin_classroom.h"
#include "tools/standin/standin_demo.h"
#include "tools/standin/standin_lessons.h"
#include "tools/standin/standin_notes.h"
#include "tools/standin/standin_server.h"
#include "tools/standin/signin_password_routes.h"

namespace oxla_form_xvfb {

namespace fs = std::filesystem;

constexpr char kAccount[] = "13912345678";
constexpr char kPassword[] = "Oxla#10001";
constexpr char kSignInTitle[] = "登录";
constexpr char kPanelTitle[] = "奥啦直播课堂";
constexpr int kScreenWidth = 1280;  // XvfbServer's default screen

// A window's place and size on the screen.
struct Box {
    int left = 0, top = 0, width = 0, height = 0;
};

// Where the sign-in window's controls are, from its skin (Login_Wnd_UI.xml, 350 x 410).
constexpr int kAccountX = 179, kAccountY = 118;
constexpr int kPasswordX = 179, kPasswordY = 154;
constexpr int kButtonX = 175, kButtonY = 232;
// The panel's settings button (Main_Chart_Wnd.xml), and its menu (Main_Chart_Menu.xml): 140
// wide, seven items of 30 inside a 2-pixel inset, "退出" the last.
constexpr int kSettingsX = 205, kSettingsY = 25;
constexpr int kMenuWidth = 140, kMenuHeight = 2 + 7 * 30 + 2;
constexpr int kQuitItemY = 2 + 6 * 30 + 15;
// The tray icon's menu (TrayIcon_Menu.xml): 120 wide, four items, "退出" the last.
constexpr int kTrayMenuWidth = 120, kTrayMenuHeight = 2 + 4 * 30 + 2;
constexpr int kTrayQuitItemY = 2 + 3 * 30 + 15;

// The panel's "我的课程" (Main_Chart_Wnd.xml: the second big button) and the class window.
constexpr int kMyClassesY = 255;
// The panel's "我的下载" (the third big button): the class window on its downloads tab.
constexpr int kMyDownloadsX = 250, kMyDownloadsY = 367;
constexpr char kClassWindowTitle[] = "奥啦学习中心";
// The classes tab's first-visit guide button "我知道了" (centred over the page right of the
// window's left bar), and the first lesson's replay button (Class_Course_Item.xml), in the class
// window.
constexpr oxla_testing::ShotRect kGuideButton{480, 365, 90, 30};
// The first lesson's replay button: the first green pill (the skin's primary colour) right of
// x 700 in the class window; its size is the lesson actions' (58 x 28), the next actions 62
// pixels apart.
constexpr uint32_t kPrimaryGreen = 0x35D48F;
inline oxla_testing::ShotRect FindReplayButton(const oxla_testing::XImageRgb& shot) {
    for (int y = 150; y < shot.height; ++y) {
        for (int x = 700; x < shot.width; ++x) {
            if ((shot.At(x, y) & 0xFFFFFF) == kPrimaryGreen)
                return {x - 12, y, 58, 28};  // the pill's top is reached inside its rounding
        }
    }
    return {};
}

class OxlaFormXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!oxla_testing::XvfbServer::Installed())
            GTEST_SKIP() << "Xvfb, xdotool or xwd is not installed";
        std::string error;
        ASSERT_TRUE(x_.Start(&error)) << error;

        oxla_standin::StandinOptions options;
        options.fixtures_dir = OXLA_STANDIN_FIXTURES;
        standin_ = std::make_unique<oxla_standin::StandinServer>(options);
        oxla_standin::InstallSignInCodeRoutes(*standin_);
        oxla_standin::InstallClassroomRoutes(*standin_, classroom_);  // the class window's lessons
        if (demo_) {
            // The demo's lesson actions: the download checks, the data list's own routes.
            oxla_standin::InstallLessonRoutes(*standin_);
            oxla_standin::InstallClassDataRoutes(*standin_);
            oxla_standin::InstallCalendarRoutes(*standin_);  // the calendar's lesson days
        }
        std::vector<oxla_standin::SignInAccount> accounts = oxla_standin::DefaultSignInAccounts();
        accounts[0].mobile = kAccount;
        accounts[0].password = kPassword;
        oxla_standin::InstallPasswordSignInRoutes(*standin_, accounts);
        ASSERT_TRUE(standin_->Start(&error)) << error;
        ASSERT_TRUE(im_.Start(&error)) << error;

        // Linked, not copied: the instrumented program is about 150 MB.
        oxla_testing::LinkOrCopyFile(OXLA_FORM_PATH, program_);
        fs::create_symlink(fs::canonical(OXLA_TOOLS_HTTP_LIBRARY),
                           dir_.Path("libOxlaToolsHttp.so"));
        // The web engine and the effects library, from the build's program folder.
        for (const char* library : {"libOxlaWebEngine.so", "libUiFeatureEffect.so"}) {
            oxla_testing::LinkOrCopyFile(fs::path(OXLA_FORM_PATH).parent_path() / library,
                                         dir_.Path(library));
        }
        const std::string ini = dir_.Path("OxlaLogConf.ini");
        ASSERT_TRUE(standin_->WriteLocalConfig(ini, &error)) << error;
        ASSERT_TRUE(oxla_testing::WriteFile(
            ini, oxla_testing::ReadFileOrEmpty(ini) + "imEndpoint=" + im_.Address() + "\n"));
    }

    void TearDown() override {
        form_.Kill(SIGKILL);
        env_.Restore();
    }

    // A fresh home in the test's folder: the settings and the saved state are the test's own,
    // and downloads go to its "home/download/" (returned), not to a folder the client picks.
    std::string UseFreshHome() {
        env_.Set("HOME", dir_.Path("home"));
        env_.Set("XDG_CONFIG_HOME", dir_.Path("home/config"));
        env_.Set("XDG_DATA_HOME", dir_.Path("home/data"));
        const std::string downloads = dir_.Path("home/download") + "/";
        std::filesystem::create_directories(dir_.Path("home/config/oxla"));
        std::filesystem::create_directories(downloads);
        EXPECT_TRUE(oxla_testing::WriteFile(
            dir_.Path("home/config/oxla/registry.reg"),
            "[HKEY_CURRENT_USER\\SOFTWARE\\oxla]\n\"OxlaDownLoad\"=\"" + downloads + "\"\n"));
        return downloads;
    }

    // Starts the program on the private display, its output read on a thread of the test.
    void Start() {
        env_.Set("DISPLAY", x_.Display());
        env_.Set("WAYLAND_DISPLAY", std::nullopt);
        env_.Set("OXLA_HEADLESS", std::nullopt);
        env_.Set("OXLA_SIGNIN_SCREENSHOT", screenshot_);
        // Its standard error stays the test's, unless the test reads what the console shows.
        ASSERT_TRUE(form_.Start({program_}, {}, !readErrors_));
    }

    // Output() holds the program's standard error too (set before Start).
    bool readErrors_ = false;

    std::string Output() { return form_.Output(); }
    // The program's pid; -1 when it is not running.
    pid_t Pid() const { return form_.Pid(); }
    // Waits for the program to end by itself; its exit status, or -1 (with a failure) when it
    // did not end within the bound.
    int WaitForExit() { return form_.WaitForExit(); }
    // True once `done` holds, asked at the program's output and every 50 ms (a question starts
    // a tool; asking without a pause takes a core from the program); a program that ends first
    // ends the wait. A failure names `what` otherwise.
    bool Await(const std::function<bool()>& done, const std::string& what,
               std::chrono::milliseconds bound = oxla_testing::kDefaultWaitBound) {
        return form_.Await(done, what, bound);
    }

    // The program's log files, for a failure's message.
    std::string ProgramLog() {
        std::string log;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(dir_.Path("Log"), error))
            log += oxla_testing::ReadFileOrEmpty(entry.path().string());
        return log;
    }

    // Waits for the program to print `line`; woken by the reader at each output.
    bool Printed(const std::string& line) { return form_.WaitPrinted(line); }

    uint32_t MappedWindowTitled(const std::string& title) { return x_.MappedWindowTitled(title); }

    // Starts the program, signs in through its window with the X keyboard and pointer, and
    // waits for the main panel on the display; its place and size in *panel.
    // `onSignInWindow` (optional) sees the sign-in window before anything is typed.
    void SignInThroughTheDisplay(Box* panel,
                                 const std::function<void(uint32_t)>& onSignInWindow = {}) {
        Box form;
        uint32_t xid = 0;
        ASSERT_NO_FATAL_FAILURE(ShowSignInWindow(&form, &xid));
        if (onSignInWindow) {
            ASSERT_NO_FATAL_FAILURE(onSignInWindow(xid));
        }
        x_.Click(form.left + kAccountX, form.top + kAccountY);
        x_.Type(kAccount);
        x_.Click(form.left + kPasswordX, form.top + kPasswordY);
        x_.Type(kPassword);
        x_.Click(form.left + kButtonX, form.top + kButtonY);
        ASSERT_NO_FATAL_FAILURE(WaitForThePanel(panel));
    }

    // Starts the program and waits for its sign-in window on the display; its place in *form
    // and its X window in *xidOut.
    void ShowSignInWindow(Box* form, uint32_t* xidOut = nullptr) {
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_TRUE(Printed("windows appear on the display")) << Output();
        ASSERT_TRUE(Printed("sign-in window screenshot saved to " + screenshot_)) << Output();

        uint32_t xid = 0;
        ASSERT_TRUE(Await([&] { return (xid = MappedWindowTitled(kSignInTitle)); },
                          "the sign-in window mapped on the display"))
            << x_.Run({"xdotool", "search", "--onlyvisible", "--name", ".", "getwindowname", "%@"});
        int left = 0, top = 0, width = 0, height = 0;
        ASSERT_TRUE(x_.Geometry(xid, &left, &top, &width, &height));
        ASSERT_EQ(width, 350);
        ASSERT_EQ(height, 410);
        *form = Box{left, top, width, height};
        if (xidOut)
            *xidOut = xid;
    }

    // Waits for the hand-over: the sign-in window leaves the screen and the main panel is
    // mapped; its place and size in *panel.
    void WaitForThePanel(Box* panel) {
        int left = 0, top = 0, width = 0, height = 0;
        ASSERT_TRUE(Printed("OxlaForm: main panel shown")) << Output() << ProgramLog();
        EXPECT_TRUE(Await([&] { return x_.NoWindowTitled(kSignInTitle); },
                          "the sign-in window unmapped"));
        uint32_t xpanel = 0;
        ASSERT_TRUE(Await([&] { return (xpanel = MappedWindowTitled(kPanelTitle)); },
                          "the main panel mapped on the display"));
        ASSERT_TRUE(x_.Geometry(xpanel, &left, &top, &width, &height));
        *panel = Box{left, top, width, height};
    }

    // A mapped window of exactly that size (the kit's menus have no title); its place in
    // *box and its id in *xid (when given). False when none.
    bool MappedWindowSized(int width, int height, Box* box, uint32_t* xid = nullptr) {
        std::vector<oxla_testing::XvfbServer::MappedWindow> windows;
        if (!x_.MappedWindows(&windows))
            return false;
        for (const auto& window : windows) {
            if (window.width == width && window.height == height) {
                *box = Box{window.x, window.y, window.width, window.height};
                if (xid != nullptr)
                    *xid = window.id;
                return true;
            }
        }
        return false;
    }
    // The panel's settings menu mapped on the display (after a click on its button); its place
    // in *menu.
    bool AwaitSettingsMenu(Box* menu) {
        return Await([&] { return MappedWindowSized(kMenuWidth, kMenuHeight, menu); },
                     "the settings menu mapped on the display");
    }
    // True when the list of mapped windows is known and holds none of that size.
    bool NoWindowSized(int width, int height) {
        std::vector<oxla_testing::XvfbServer::MappedWindow> windows;
        return x_.MappedWindows(&windows) &&
               std::none_of(windows.begin(), windows.end(), [&](const auto& window) {
                   return window.width == width && window.height == height;
               });
    }

    // Calls a method of the program's tray item on the private bus, as the desktop's panel
    // does; true when the item answered.
    bool CallTrayItem(const std::string& method, int x, int y) {
        int status = -1;
        x_.Run({"dbus-send", "--bus=" + bus_.Address(), "--print-reply",
                "--dest=org.kde.StatusNotifierItem-" + std::to_string(Pid()) + "-1",
                "/StatusNotifierItem", "org.kde.StatusNotifierItem." + method,
                "int32:" + std::to_string(x), "int32:" + std::to_string(y)},
               &status);
        return status == 0;
    }

    // Waits for the program's exit by itself and checks both sign-outs reached the services.
    void ExpectQuitWithBothSignOuts() {
        const int status = WaitForExit();
        ASSERT_NE(status, -1) << Output() << ProgramLog();
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << Output() << ProgramLog();
        const auto signOut = standin_->RequestsTo("/sso/pc/pc-lo");
        ASSERT_EQ(signOut.size(), 1u);
        EXPECT_EQ(signOut[0].signature, oxla_standin::SignatureVerdict::kValid);
        EXPECT_EQ(im_.Logouts(), 1u);
    }


    // ---- The look, read off the screen.

    // A labelled control: where its words are in its window, and the words.
    struct Word {
        oxla_testing::ShotRect rect;
        const char* word;
    };
    // What a window must show: words read by the OCR reader, and glyph buttons (close,
    // minimise, ...) that must carry ink.
    struct WindowLook {
        const char* window;
        std::vector<Word> words;
        std::vector<oxla_testing::ShotRect> glyphs;
    };

    // Screenshots window `xid` and checks every word and glyph of `look` in it.
    void ExpectLook(uint32_t xid, const WindowLook& look) {
        oxla_testing::XImageRgb shot;
        ASSERT_TRUE(x_.Screenshot(xid, &shot, dir_.Path("look.xwd"))) << look.window;
        // Every word of the window read by one run of the reader.
        std::vector<oxla_testing::ShotRect> rects;
        for (const Word& word : look.words)
            rects.push_back(word.rect);
        const std::vector<std::string> reads =
            oxla_testing::ReadWordsEach(shot, rects, dir_.Path("ocr"));
        for (size_t i = 0; i < look.words.size(); ++i) {
            const Word& word = look.words[i];
            const std::string& read = reads[i];
            EXPECT_NE(read.find(word.word), std::string::npos)
                << look.window << ": \"" << word.word << "\" at " << word.rect.left << ","
                << word.rect.top << " reads \"" << read << "\"";
        }
        for (const oxla_testing::ShotRect& glyph : look.glyphs) {
            EXPECT_GT(oxla_testing::InkPixels(shot, glyph), 12)
                << look.window << ": the glyph button at " << glyph.left << "," << glyph.top
                << " shows nothing";
        }
    }

    // Waits for the window titled `title`; its id, 0 (with a failure) when it does not map.
    uint32_t WaitForWindow(const std::string& title, Box* box) {
        uint32_t xid = 0;
        if (!Await([&] { return (xid = MappedWindowTitled(title)); },
                   "the window " + title + " mapped on the display")) {
            ADD_FAILURE() << Output();
            return 0;
        }
        x_.Geometry(xid, &box->left, &box->top, &box->width, &box->height);
        return xid;
    }

    // Opens the class window from the panel's "我的课程" and puts its first-visit guide away;
    // the window's id.
    uint32_t OpenClassWindow(const Box& panel, Box* window) {
        x_.Click(panel.left + 150, panel.top + kMyClassesY);
        const uint32_t xid = WaitForWindow(kClassWindowTitle, window);
        if (xid == 0)
            return 0;
        // The classes tab's lessons (from the stand-in) and its guide, put away as a person does.
        const bool guide = Await(
            [&] {
                oxla_testing::XImageRgb shot;
                return x_.Screenshot(xid, &shot, dir_.Path("guide.xwd")) &&
                       oxla_testing::ReadWords(shot, kGuideButton, dir_.Path("guide.pgm"))
                               .find("知道") != std::string::npos;
            },
            "the classes tab's guide with its \"我知道了\"");
        EXPECT_TRUE(guide) << Output();
        x_.Click(window->left + kGuideButton.left + kGuideButton.width / 2,
                 window->top + kGuideButton.top + kGuideButton.height / 2);
        return xid;
    }

    // Opens 第7课's data list (the demo class's) from its 课件 in the class window; its place in
    // *list and its id, 0 (with a failure) when it does not open.
    uint32_t OpenTheLessonDataList(const Box& panel, Box* list) {
        Box window;
        const uint32_t xclass = OpenClassWindow(panel, &window);
        if (xclass == 0)
            return 0;
        // Its 课件 is the lowest green pill of the 课件 column, clicked once two looks in a row
        // find it at the same place (the list fills and scrolls as its rows arrive).
        int pptY = 0;
        int lastY = -1;
        const bool found = Await(
            [&] {
                oxla_testing::XImageRgb shot;
                if (!x_.Screenshot(xclass, &shot, dir_.Path("row.xwd")))
                    return false;
                int y = shot.height - 1;
                for (; y > 150 && (shot.At(805, y) & 0xFFFFFF) != kPrimaryGreen; --y) {
                }
                const int at = y > 150 ? y - 13 : 0;
                const bool still = at > 0 && at == lastY;
                lastY = at;
                if (!still)
                    return false;
                pptY = at;
                return oxla_testing::ReadWords(shot, {794, pptY - 14, 40, 28},
                                               dir_.Path("row.pgm"))
                           .find("课件") != std::string::npos;
            },
            "第7课's 课件");
        if (!found) {
            ADD_FAILURE() << Output();
            return 0;
        }
        x_.Click(window.left + 805, window.top + pptY);
        uint32_t xlist = 0;
        if (!Await([&] { return MappedWindowSized(520, 420, list, &xlist); },
                   "the lesson's data list")) {
            ADD_FAILURE() << Output();
            return 0;
        }
        return xlist;
    }

    // The demo's classes and lessons (the stand-in program's), with their download routes.
    void UseTheDemoClass() {
        demo_ = true;
        classroom_ = oxla_standin::DemoClassroomOptions();
    }

    bool demo_ = false;
    oxla_standin::ClassroomRouteOptions classroom_;
    oxla_testing::XvfbServer x_;
    oxla_testing::PrivateBus bus_;  // started by the tests of the tray icon
    oxla_testing::TempDir dir_{"oxla_form_xvfb"};
    std::string program_ = dir_.Path("OxlaForm");
    std::string screenshot_ = dir_.Path("signin.png");
    std::unique_ptr<oxla_standin::StandinServer> standin_;
    oxla_standin::ImEndpoint im_;
    oxla_testing::ChildProcess form_;  // the program
    // What the program inherits (its display, session bus and settings), put back after the test.
    oxla_testing::ScopedEnvironment env_;
};

}  // namespace oxla_form_xvfb
