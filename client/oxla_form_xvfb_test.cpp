// The OxlaForm program on a private X server, driven only from outside as a person would: the
// account and the password typed into its sign-in window with the X keyboard, the button
// clicked with the X pointer. The stand-in (with one account) records the signed sign-on; the
// program hands over to its main panel, the sign-in window leaves the screen, and a quit signal
// or the quit item of the panel's settings menu ends the program cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

#include "client/testing/oxla_form_xvfb_fixture.h"

namespace {

using namespace oxla_form_xvfb;

TEST_F(OxlaFormXvfbTest, SignInTypedOnTheDisplayOpensThePanelAndTheProgramEndsCleanly) {
    Box panel;
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));

    // The screenshot is a PNG of the window's size.
    const std::string png = oxla_testing::ReadFileOrEmpty(screenshot_);
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    auto be32 = [&](size_t at) {
        return (static_cast<uint32_t>(static_cast<uint8_t>(png[at])) << 24) |
               (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 1])) << 16) |
               (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 2])) << 8) |
               static_cast<uint32_t>(static_cast<uint8_t>(png[at + 3]));
    };
    EXPECT_EQ(be32(16), 350u);
    EXPECT_EQ(be32(20), 410u);

    const auto signOn = standin_->RequestsTo("/sso/pc/pc-lg");
    ASSERT_EQ(signOn.size(), 1u);
    EXPECT_EQ(signOn[0].signature, oxla_standin::SignatureVerdict::kValid);
    const std::string form = oxla_standin::FormDecode(signOn[0].body);
    EXPECT_NE(form.find(std::string("m=") + kAccount), std::string::npos) << form;
    EXPECT_NE(form.find(std::string("p=") + kPassword), std::string::npos) << form;

    // The panel: 300 x 700, 50 pixels from the screen's right edge, 50 from the top.
    EXPECT_EQ(panel.width, 300);
    EXPECT_EQ(panel.height, 700);
    EXPECT_EQ(panel.left, kScreenWidth - 300 - 50);
    EXPECT_EQ(panel.top, 50);

    // Ctrl-C: the shut-down runs its clean-ups (the IM SDK's joins its callback thread while
    // completions may be sending to the UI thread) and the process ends by itself with 0.
    ASSERT_EQ(kill(Pid(), SIGINT), 0);
    const int status = WaitForExit();
    ASSERT_NE(status, -1) << Output() << ProgramLog();
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A user without a home (a system user started as `env -i HOME=/nonexistent`: here a folder
// that cannot be made by any user, below a plain file in the test's folder; no XDG folder set)
// could not sign in by QR code: the messaging layer
// kept its pictures under the missing home, so the code's picture never loaded ("加载二维码失
// 败"), and each start said three times that it could not make the home, and once more for the
// input method's cache. Every folder the client keeps goes to the user's private folder in the
// temporary area: the code is shown (the stand-in is then asked whether it was scanned, which
// the client does only once the picture is on the screen), the download kit's log is written
// there, and the console names no folder that could not be made.
TEST_F(OxlaFormXvfbTest, AUserWithoutAHomeSignsInByQrCodeAndKeepsItsFoldersPrivate) {
    ASSERT_TRUE(oxla_testing::WriteFile(dir_.Path("plain"), ""));
    const std::string home = dir_.Path("plain/nonexistent");
    const std::string tmp = dir_.Path("tmp");
    ASSERT_TRUE(fs::create_directory(tmp));
    fs::permissions(tmp, fs::perms::owner_all, fs::perm_options::replace);
    env_.Set("HOME", home);
    env_.Set("TMPDIR", tmp);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                             "XDG_RUNTIME_DIR", "XCOMPOSECACHE"})
        env_.Set(name, std::nullopt);
    readErrors_ = true;
    Box form;
    ASSERT_NO_FATAL_FAILURE(ShowSignInWindow(&form));
    x_.Click(form.left + 85 + 40, form.top + 45 + 15);  // "扫码登录"
    ASSERT_TRUE(Await([&] { return !standin_->RequestsTo("/sso/pc-thr/pc-lrs").empty(); },
                      "the code shown and its scan asked after"))
        << Output() << ProgramLog();
    EXPECT_EQ(standin_->RequestsTo("/sso/pc-thr/qrcode.png").size(), 1u);

    // The download kit's log, in the private folder.
    std::vector<std::string> kitLogs;
    for (const auto& entry : fs::recursive_directory_iterator(tmp)) {
        const std::string path = entry.path().string();
        if (entry.is_regular_file() && path.find("/trelixData/log/OxlaForm.") != std::string::npos)
            kitLogs.push_back(path);
    }
    EXPECT_EQ(kitLogs.size(), 1u);

    ASSERT_EQ(kill(Pid(), SIGINT), 0);
    const int status = WaitForExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << Output();
    const std::string console = Output();
    for (const char* said : {"mkdir", "dconf", "cannot be made", home.c_str()})
        EXPECT_EQ(console.find(said), std::string::npos) << said << " in\n" << console;
}

// Regression: on a display, a password corrected with BackSpace went out as the wrong text
// plus the right one (the field's edit never saw BackSpace while its buffer had changed), and
// one Return sent two sign-ons, two user-detail calls and two statistics.
TEST_F(OxlaFormXvfbTest, PasswordCorrectedWithBackSpaceAndOneReturnSignOnOnce) {
    Box form;
    ASSERT_NO_FATAL_FAILURE(ShowSignInWindow(&form));
    x_.Click(form.left + kAccountX, form.top + kAccountY);
    x_.Type(kAccount);
    x_.Click(form.left + kPasswordX, form.top + kPasswordY);
    x_.Type("wrong");
    x_.Run({"xdotool", "key", "--delay", "20", "BackSpace", "BackSpace", "BackSpace", "BackSpace",
            "BackSpace"});
    x_.Type(kPassword);
    x_.Run({"xdotool", "key", "Return"});
    Box panel;
    ASSERT_NO_FATAL_FAILURE(WaitForThePanel(&panel));
    ASSERT_TRUE(oxla_testing::WaitUntil(
        [&] { return !standin_->RequestsTo("/tongji/trackLogin/add").empty(); },
        "the sign-in statistic"));

    const auto signOn = standin_->RequestsTo("/sso/pc/pc-lg");
    ASSERT_EQ(signOn.size(), 1u) << "one Return, one sign-on";
    const std::string sent = oxla_standin::FormDecode(signOn[0].body);
    EXPECT_NE(sent.find(std::string("p=") + kPassword + "&"), std::string::npos) << sent;
    EXPECT_EQ(standin_->RequestsTo("/uc-api/user/detail").size(), 1u);
    EXPECT_EQ(standin_->RequestsTo("/tongji/trackLogin/add").size(), 1u);
    EXPECT_EQ(panel.width, 300);
}

// Pixels of the image within the box near the colour (0xRRGGBB).
int PixelsNear(const oxla_testing::XImageRgb& image, int left, int top, int right, int bottom,
               uint32_t rgb) {
    int count = 0;
    for (int y = std::max(top, 0); y < std::min(bottom, image.height); ++y) {
        for (int x = std::max(left, 0); x < std::min(right, image.width); ++x) {
            const uint32_t p = image.At(x, y);
            const int dr = static_cast<int>((p >> 16) & 0xFF) - static_cast<int>((rgb >> 16) & 0xFF);
            const int dg = static_cast<int>((p >> 8) & 0xFF) - static_cast<int>((rgb >> 8) & 0xFF);
            const int db = static_cast<int>(p & 0xFF) - static_cast<int>(rgb & 0xFF);
            count += std::abs(dr) < 40 && std::abs(dg) < 40 && std::abs(db) < 40 ? 1 : 0;
        }
    }
    return count;
}

// The messages tab as a person opens it: the panel's "my classes", the class window's messages
// option, a double click on the first message. The message's HTML shows as written: the
// heading in its colour (and readable), the table, the picture the stand-in serves.
TEST_F(OxlaFormXvfbTest, AMessageOpenedOnTheMessagesTabShowsItsHtml) {
    oxla_standin::InstallClassroomRoutes(*standin_);
    oxla_standin::NotesRouteOptions notes;
    // The message also carries a script that would fetch from the stand-in and blank the page:
    // a message runs no script, so neither happens.
    oxla_standin::StandinNote demo = oxla_standin::NotesRouteOptions::DemoNote();
    demo.content += "<script>fetch('{standin}/demo/notes/fetched');"
                    "document.body.innerHTML = '';</script>";
    notes.class_notes.insert(notes.class_notes.begin(), demo);
    oxla_standin::InstallNotesRoutes(*standin_, notes);
    Box panel;
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));

    x_.Click(panel.left + 150, panel.top + 255);  // "我的课程"
    uint32_t xclass = 0;
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return (xclass = MappedWindowTitled("奥啦学习中心")); },
                                        "the class window mapped"))
        << Output() << ProgramLog();
    int left = 0, top = 0, width = 0, height = 0;
    ASSERT_TRUE(x_.Geometry(xclass, &left, &top, &width, &height));
    const std::string shot = dir_.Path("message.xwd");
    oxla_testing::XImageRgb image;
    // The first visit's guide covers the window: its button dismisses it.
    x_.Click(left + 559, top + 340);
    x_.Click(left + 35, top + 320);  // the messages option
    ASSERT_TRUE(oxla_testing::WaitUntil([&] {
        return !standin_->RequestsTo("/uc-api/message/getClassMsg").empty();
    }, "the class messages' list requested"));
    // The list is shown when the first row's title is drawn (dark text at its place).
    ASSERT_TRUE(oxla_testing::WaitUntil([&] {
        return x_.Screenshot(xclass, &image, shot) &&
               PixelsNear(image, 160, 110, 300, 135, 0x333333) > 20;
    }, "the message list shown"));
    x_.MoveTo(left + 350, top + 122);  // through the helper, which knows where the pointer is
    x_.Run({"xdotool", "click", "--repeat", "2", "--delay", "80", "1"});
    // The heading's red, the picture's blue and yellow.
    const bool shown = oxla_testing::WaitUntil([&] {
        return x_.Screenshot(xclass, &image, shot) &&
               PixelsNear(image, 90, 155, 400, 195, 0xC0392B) > 300 &&
               PixelsNear(image, 90, 355, 270, 460, 0x1F6FD1) > 5000 &&
               PixelsNear(image, 90, 355, 270, 460, 0xF5C518) > 1000;
    }, "the message's HTML in the content view");
    if (const char* keep = std::getenv("OXLA_XVFB_KEEP_SHOT"))
        fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(shown) << Output() << ProgramLog();
    // The table's header row has its own background.
    EXPECT_GT(PixelsNear(image, 90, 245, 360, 290, 0xDFE9F5), 1000);
    // The heading reads as written: the box around it, black on white, through OCR.
    const std::string pgm = dir_.Path("heading.pgm");
    {
        std::ofstream out(pgm, std::ios::binary);
        const int x0 = 90, y0 = 150, w = 400, h = 50;
        out << "P5 " << w << " " << h << " 255\n";
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                const uint32_t p = image.At(x, y);
                out.put(static_cast<char>(((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) > 200 ? 255 : 0));
            }
        }
    }
    const std::string words = x_.Run({"tesseract", pgm, "stdout", "-l", "eng", "--psm", "7"});
    EXPECT_NE(words.find("Welcome back"), std::string::npos) << words;
    EXPECT_EQ(standin_->RequestsTo(oxla_standin::kDemoPicturePath).size(), 1u);
    EXPECT_TRUE(standin_->RequestsTo("/demo/notes/fetched").empty());

    // The web engine ran in the process: the program still ends by itself with 0 (the test
    // build's leak check at exit once crashed after the engine had run).
    ASSERT_TRUE(
        im_.WaitForSignedIn(oxla_standin::kDefaultImAccount, oxla_testing::kDefaultWaitBound));
    x_.Click(panel.left + kSettingsX, panel.top + kSettingsY);
    Box menu;
    ASSERT_TRUE(AwaitSettingsMenu(&menu)) << Output();
    x_.Click(menu.left + kMenuWidth / 2, menu.top + kQuitItemY);
    ExpectQuitWithBothSignOuts();
}

// The user's own way out: the panel's settings button opens its menu beside it, and a click on
// the menu's last item ("退出", right of its short text as a person clicks) signs out at the
// sign-on service and at the IM service, and the program ends by itself with 0.
// Regression: the quit ended every TrelixPlayer of the uid, among them a player of another
// session running beside the test (its own home and runtime folder): that one gets no signal.
TEST_F(OxlaFormXvfbTest, TheSettingsMenusQuitSignsOutAndEndsTheProgram) {
    fs::create_directories(dir_.Path("outside/run"));
    const std::string outsidePlayer = dir_.Path("outside/TrelixPlayer");
    fs::copy_file("/bin/sleep", outsidePlayer);
    oxla_testing::ChildProcess outside;
    ASSERT_TRUE(outside.Start({outsidePlayer, "3600"},
                              {"HOME=" + dir_.Path("outside"),
                               "XDG_RUNTIME_DIR=" + dir_.Path("outside/run"), "PATH=/usr/bin:/bin"}));
    Box panel;
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));
    ASSERT_TRUE(
        im_.WaitForSignedIn(oxla_standin::kDefaultImAccount, oxla_testing::kDefaultWaitBound))
        << Output() << ProgramLog();

    x_.Click(panel.left + kSettingsX, panel.top + kSettingsY);
    Box menu;
    ASSERT_TRUE(AwaitSettingsMenu(&menu)) << Output();
    // Beside the settings button, below the panel's top.
    EXPECT_EQ(menu.left, panel.left + 190);
    EXPECT_EQ(menu.top, panel.top + 30);

    x_.Click(menu.left + kMenuWidth / 2, menu.top + kQuitItemY);
    ExpectQuitWithBothSignOuts();
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(outside.Pid()), &info,
                     WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(info.si_pid, 0) << "the quit ended a player of another session (signal "
                              << info.si_status << ")";
}

// The settings button's tooltip "设置" shows while the pointer rests on it, and goes with the
// click that opens the menu; the pointer still on the button (it sits above the menu), a
// person's small move brings it back over the menu's first item no more.
TEST_F(OxlaFormXvfbTest, TheSettingsButtonsTooltipGoesWhenItsMenuOpens) {
    Box panel;
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));
    const int x = panel.left + kSettingsX, y = panel.top + kSettingsY;
    x_.MoveTo(x - 1, y);
    x_.MoveTo(x, y);
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return MappedWindowTitled("设置") != 0; },
                                        "the settings button's tooltip mapped"))
        << Output();

    x_.Run({"xdotool", "click", "1"});
    Box menu;
    ASSERT_TRUE(AwaitSettingsMenu(&menu)) << Output();
    EXPECT_TRUE(oxla_testing::WaitUntil([&] { return x_.NoWindowTitled("设置"); },
                                        "the tooltip unmapped by the click"));
    x_.MoveTo(x + 1, y);
    // Three times the tip's delay (500 ms) of real time, reading the mapped windows: the tip
    // never comes back.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    bool tipBack = false;
    while (!tipBack && std::chrono::steady_clock::now() < until)
        tipBack = !x_.NoWindowTitled("设置");
    EXPECT_FALSE(tipBack) << "the tooltip came back over the open menu";
    if (const char* keep = std::getenv("OXLA_XVFB_KEEP_SHOT"))
        x_.Run({"sh", "-c", "xwd -silent -root > " + std::string(keep)});
}

// The tray icon on a desktop with a session bus: the panel's right click (the item's
// ContextMenu) opens the tray menu above the pointer, and its "退出" quits as the settings
// menu's does.
TEST_F(OxlaFormXvfbTest, TheTrayMenusQuitSignsOutAndEndsTheProgram) {
    if (!oxla_testing::PrivateBus::Installed())
        GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_TRUE(bus_.Start());
    env_.Set("DBUS_SESSION_BUS_ADDRESS", bus_.Address());
    Box panel;
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));
    ASSERT_TRUE(
        im_.WaitForSignedIn(oxla_standin::kDefaultImAccount, oxla_testing::kDefaultWaitBound))
        << Output() << ProgramLog();

    // Where a bottom panel's icon would be: the pointer is there when the panel asks.
    constexpr int kIconX = 1100, kIconY = 780;
    x_.MoveTo(kIconX, kIconY);
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return CallTrayItem("ContextMenu", kIconX, kIconY); },
                                        "the tray item on the bus taking the panel's right click"))
        << Output() << ProgramLog();
    Box menu;
    ASSERT_TRUE(oxla_testing::WaitUntil(
        [&] { return MappedWindowSized(kTrayMenuWidth, kTrayMenuHeight, &menu); },
        "the tray menu mapped on the display"))
        << Output();
    EXPECT_EQ(menu.left, kIconX);
    EXPECT_EQ(menu.top, kIconY - kTrayMenuHeight);

    x_.Click(menu.left + kTrayMenuWidth * 3 / 4, menu.top + kTrayQuitItemY);
    ExpectQuitWithBothSignOuts();
}

// Each window, opened the way a person opens it, shows what its controls do: the words of the
// labelled controls as an independent reader (tesseract) reads them, and a glyph on every
// window button. One row a window.
TEST_F(OxlaFormXvfbTest, EveryWindowsControlsShowTheirWordsAndGlyphs) {
    if (!oxla_testing::OcrInstalled())
        GTEST_SKIP() << "tesseract-ocr with tesseract-ocr-chi-sim is not installed";
    const WindowLook signIn{"sign-in",
                            {{{85, 45, 80, 30}, "扫码登录"},
                             {{185, 45, 80, 30}, "账号登录"},
                             {{120, 212, 110, 40}, "登录"},
                             {{60, 172, 60, 24}, "记住密码"},
                             {{150, 172, 60, 24}, "自动登录"},
                             {{250, 172, 60, 24}, "忘记密码"},
                             {{45, 354, 60, 24}, "注册账号"}},
                            {{320, 0, 30, 30}}};
    const WindowLook mainPanel{"main panel",
                               {{{90, 185, 120, 28}, "今日课程"},
                                {{90, 241, 120, 28}, "我的课程"},
                                {{90, 297, 120, 28}, "我的视频"},
                                {{90, 353, 120, 28}, "我的下载"},
                                {{90, 409, 120, 28}, "题库"},
                                {{90, 465, 120, 28}, "答疑社区"}},
                               {{190, 10, 30, 30}, {220, 10, 30, 30}, {250, 10, 30, 30}}};
    WindowLook classWindow{"class window, classes tab",
                           {{{10, 84, 50, 20}, "日历"},
                            {{10, 144, 50, 20}, "班级"},
                            {{10, 204, 50, 20}, "视频"},
                            {{10, 264, 50, 20}, "下载"},
                            {{10, 324, 50, 20}, "消息"}},
                           {{884, 5, 30, 30}, {914, 5, 30, 30}, {944, 5, 30, 30}}};

    Box panel;
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(
        &panel, [&](uint32_t xid) { ASSERT_NO_FATAL_FAILURE(ExpectLook(xid, signIn)); }));
    const uint32_t xpanel = MappedWindowTitled(kPanelTitle);
    ASSERT_NE(xpanel, 0u);
    ASSERT_NO_FATAL_FAILURE(ExpectLook(xpanel, mainPanel));

    Box window;
    const uint32_t xclass = OpenClassWindow(panel, &window);
    ASSERT_NE(xclass, 0u);
    // The lessons' buttons are there once the first row's replay button shows its face; each
    // action's word is right of its icon.
    oxla_testing::ShotRect replay;
    ASSERT_TRUE(oxla_testing::WaitUntil(
        [&] {
            oxla_testing::XImageRgb shot;
            return x_.Screenshot(xclass, &shot, dir_.Path("row.xwd")) &&
                   (replay = FindReplayButton(shot)).width > 0;
        },
        "the first lesson's buttons"))
        << Output();
    const char* actions[] = {"回放", "课件", "作业", "下载"};
    for (int i = 0; i < 4; ++i)
        classWindow.words.push_back({{replay.left + 62 * i + 18, replay.top, 40, 28}, actions[i]});
    ASSERT_NO_FATAL_FAILURE(ExpectLook(xclass, classWindow));
}

// The pointer resting on a lesson's replay button shows the hot face and, after the usual
// delay, the tooltip window with its words; pressing changes the button's pixels (its pushed
// face), and leaving before the release clicks nothing.
TEST_F(OxlaFormXvfbTest, ALessonButtonShowsItsTooltipOnHoverAndItsPushedFaceWhenPressed) {
    Box panel;
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));
    Box window;
    const uint32_t xclass = OpenClassWindow(panel, &window);
    ASSERT_NE(xclass, 0u);
    oxla_testing::ShotRect replay;
    ASSERT_TRUE(oxla_testing::WaitUntil(
        [&] {
            oxla_testing::XImageRgb shot;
            return x_.Screenshot(xclass, &shot, dir_.Path("row.xwd")) &&
                   (replay = FindReplayButton(shot)).width > 0;
        },
        "the first lesson's buttons"))
        << Output();
    const int x = window.left + replay.left + replay.width / 2;
    const int y = window.top + replay.top + replay.height / 2;
    auto face = [&] {
        oxla_testing::XImageRgb shot;
        std::vector<uint32_t> pixels;
        if (!x_.Screenshot(xclass, &shot, dir_.Path("face.xwd")))
            return pixels;
        for (int row = 0; row < replay.height; ++row) {
            for (int col = 0; col < replay.width; ++col)
                pixels.push_back(shot.At(replay.left + col, replay.top + row));
        }
        return pixels;
    };
    const std::vector<uint32_t> normal = face();

    x_.MoveTo(x, y);
    std::vector<uint32_t> hot;
    EXPECT_TRUE(oxla_testing::WaitUntil([&] { return (hot = face()) != normal; },
                                        "the replay button's hot face"));
    uint32_t tip = 0;
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return (tip = MappedWindowTitled("观看回放")); },
                                        "the replay button's tooltip window"))
        << Output();
    Box tipBox;
    ASSERT_TRUE(x_.Geometry(tip, &tipBox.left, &tipBox.top, &tipBox.width, &tipBox.height));
    EXPECT_GT(tipBox.top, y);  // below the pointer, never over the button
    oxla_testing::XImageRgb tipShot;
    ASSERT_TRUE(x_.Screenshot(tip, &tipShot, dir_.Path("tip.xwd")));
    EXPECT_GT(oxla_testing::InkPixels(tipShot, {0, 0, tipShot.width, tipShot.height}), 40)
        << "the tooltip window shows its words";

    x_.Run({"xdotool", "mousedown", "1"});
    EXPECT_TRUE(oxla_testing::WaitUntil([&] { return x_.NoWindowTitled("观看回放"); },
                                        "the tooltip put away by the press"));
    std::vector<uint32_t> pushed;
    EXPECT_TRUE(oxla_testing::WaitUntil(
        [&] { return !(pushed = face()).empty() && pushed != hot && pushed != normal; },
        "the replay button's pushed face"));
    // Off the button before the release: no click (no replay starts).
    x_.MoveTo(window.left + 500, window.top + 600);
    x_.Run({"xdotool", "mouseup", "1"});
    EXPECT_TRUE(oxla_testing::WaitUntil([&] { return face() == normal; },
                                        "the replay button back to its normal face"));
}

}  // namespace
