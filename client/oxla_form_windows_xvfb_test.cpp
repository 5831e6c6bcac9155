// The windows a person reaches past the first ones, on a private X server as the desktop tests
// run the program: the settings window, a lesson's data list, the question before a finished
// download is deleted, and the updater at start-up. Each shows its words (read by tesseract) and
// its close glyph.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/db_manager.h"
#include "client/testing/oxla_form_user_database.h"
#include "client/testing/oxla_form_xvfb_fixture.h"
#include "client/testing/pointer_probe.h"
#include "oxla_testing/scoped_environment.h"

// Last: Xlib's macros (None, Bool) would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>
#undef None
#undef Bool

namespace {

using namespace oxla_form_xvfb;

// The further windows, opened by clicks as a person opens them, show their words and their
// close glyph: the settings window from the panel's menu, a lesson's data list from its 课件,
// the downloads tab's finished row, and the question before that row is deleted (its file is
// deleted with it).
class OxlaFormXvfbDemoTest : public OxlaFormXvfbTest {
protected:
    OxlaFormXvfbDemoTest() { UseTheDemoClass(); }
    // The program's saved state (its database with the finished downloads) in the test's own
    // folder: only this test's download is listed.
    void SetUp() override {
        OxlaFormXvfbTest::SetUp();
        UseFreshHome();
    }
    std::string Downloads() { return dir_.Path("home/download") + "/"; }

    // Puts first in the client's PATH an xdg-open that writes what it was handed into `handed`
    // and ends as xdg-open does when nothing will open it (exit 3), and the message box the
    // client then shows.
    void PutAFailingOpenerFirst(const std::string& handed) {
        ASSERT_NO_FATAL_FAILURE(PutOpenerFirst(
            "#!/bin/sh\nprintf '%s' \"$1\" > '" + handed +
            "'\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n"));
    }
    // Puts first in the client's PATH an xdg-open that notes each call ("open" and what it was
    // handed) and its end ("end"), each on a line of its own (OpenerLines), and is held until
    // the test lets it end (a file at OpenerRelease(); 60 s at most); it then ends with
    // `exitCode` (3: as xdg-open does with no program for the type).
    void PutAHeldOpenerFirst(int exitCode) {
        ASSERT_NO_FATAL_FAILURE(PutOpenerFirst(
            "#!/bin/sh\nprintf 'open %s\\n' \"$1\" >> '" + dir_.Path("opener-ran.txt") +
            "'\nn=0\nwhile [ ! -e '" + OpenerRelease() +
            "' ] && [ $n -lt 6000 ]; do n=$((n+1)); sleep 0.01; done\necho end >> '" +
            dir_.Path("opener-ran.txt") + "'\nexit " + std::to_string(exitCode) + "\n"));
    }
    std::string OpenerRelease() { return dir_.Path("opener-release"); }
    // The held opener's lines that begin with `word` ("open", "end").
    long OpenerLines(const std::string& word) {
        std::istringstream text(oxla_testing::ReadFileOrEmpty(dir_.Path("opener-ran.txt")));
        long count = 0;
        for (std::string line; std::getline(text, line);)
            count += line.rfind(word, 0) == 0;
        return count;
    }
    void PutOpenerFirst(const std::string& script) {
        fs::create_directories(dir_.Path("bin"));
        ASSERT_TRUE(oxla_testing::WriteFile(dir_.Path("bin/xdg-open"), script));
        fs::permissions(dir_.Path("bin/xdg-open"), fs::perms::owner_all);
        const char* path = getenv("PATH");
        env_.Set("PATH", dir_.Path("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    }
    const WindowLook kOpenerFailureBox{"message box",
                                       {{{5, 4, 40, 26}, "提示"}, {{55, 34, 270, 60}, "无法打开"}},
                                       {{310, 2, 30, 30}}};

    // The client's database of the signed-in user (the stand-in's demo account is user 10001).
    template <typename Work>
    auto WithUserDatabase(Work work) {
        return oxla_form_test::WithUserDatabase(dir_.Path("home/data"), "10001", work);
    }
    // The client's record of the outline's download (a default one while there is none).
    DownloadRecord OutlineRecord() {
        return WithUserDatabase([](CDbManager* db) {
            for (const auto& list : {db->GetFinishedDownloads(0, 100), db->GetUnfinishedDownloads()})
                for (const DownloadRecord& record : list)
                    if (record.fileUrl.find(kOutlinePath) != std::string::npos)
                        return record;
            return DownloadRecord{};
        });
    }
    static std::string Describe(const DownloadRecord& r) { return oxla_form_test::Describe(r); }

    // The lesson's outline as the stand-in serves it: above the smallest course file the client
    // accepts (162 bytes).
    const std::string kOutline = "%PDF-1.4\n%" + std::string(600, 'x') + "\n%%EOF\n";
    static constexpr char kOutlinePath[] = "/tupian/classdata/107/outline.pdf";
    // The record a finished download of the outline leaves.
    DownloadRecord FinishedOutlineRecord() {
        DownloadRecord record;
        record.uid = "big700000000001";
        record.fileName = "复习提纲.pdf";
        record.fileUrl = standin_->Url(kOutlinePath);
        record.filePath = Downloads() + "复习提纲.pdf";
        record.currSize = record.totleSize = static_cast<int64_t>(kOutline.size());
        record.fileStatus = 1;
        record.fileTime = "2026-12-13 9:00:00";
        record.videoProvider = 1;
        return record;
    }
    // The state a finished download of the outline leaves (ALessonsDataListShowsItsWordsAndDownloadsItsFile
    // checks it is): the file in the download folder and the client's record of it.
    void LeaveADownloadedOutline() {
        const DownloadRecord record = FinishedOutlineRecord();
        ASSERT_TRUE(oxla_testing::WriteFile(record.filePath, kOutline));
        WithUserDatabase([&](CDbManager* db) {
            db->SaveDownloadRecord(record);
            return 0;
        });
        ASSERT_EQ(OutlineRecord().fileStatus, 1);
    }
    // The class window's downloads tab, from the panel's 我的下载, its finished list shown with
    // its first row's 打开; the window's id (0 with a failure). Its 已下载 tab is pressed again
    // while the row's 打开 shows nothing (a press the busy program missed).
    uint32_t OpenTheFinishedList(const Box& panel, Box* window) {
        x_.Click(panel.left + kMyDownloadsX, panel.top + kMyDownloadsY);
        const uint32_t xclass = WaitForWindow(kClassWindowTitle, window);
        if (xclass == 0)
            return 0;
        const bool shown = Await(
            [&] {
                oxla_testing::XImageRgb shot;
                if (x_.Screenshot(xclass, &shot, dir_.Path("done.xwd")) &&
                    oxla_testing::InkPixels(shot, {800, 97, 50, 26}) > 12)
                    return true;
                x_.Click(window->left + 135, window->top + 65);
                return false;
            },
            "the finished row's 打开");
        EXPECT_TRUE(shown) << Output();
        return shown ? xclass : 0;
    }
    void RunTheSentClickRows();
};

// The same where the X server's clock reads 2^31 ms and more (a machine up 24.9 days or more):
// the server in a time namespace of its own, its clock set ahead.
class OxlaFormXvfbDemoServerClockPast2To31Test : public OxlaFormXvfbDemoTest {
protected:
    OxlaFormXvfbDemoServerClockPast2To31Test() {
        x_.SetClockAtStart((uint64_t{1} << 31) + 10 * 60 * 1000);
    }
    void SetUp() override {
        if (!oxla_testing::XvfbServer::ClockCanBeSet())
            GTEST_SKIP() << "no time namespace can be made for the server's clock here";
        OxlaFormXvfbDemoTest::SetUp();
    }
};

// The settings window, opened from the panel's menu, shows its words and its close glyph, and
// its × closes it.
TEST_F(OxlaFormXvfbDemoTest, TheSettingsWindowFromThePanelsMenuShowsItsWordsAndGlyphs) {
    if (!oxla_testing::OcrInstalled())
        GTEST_SKIP() << "tesseract-ocr with tesseract-ocr-chi-sim is not installed";
    const WindowLook settings{"settings window",
                              {{{10, 5, 90, 30}, "系统设置"},
                               {{45, 84, 100, 24}, "开机启动"},
                               {{45, 145, 140, 24}, "隐藏到任务栏"},
                               {{334, 209, 50, 24}, "浏览"},
                               {{45, 271, 70, 24}, "打开声音"},
                               {{155, 271, 70, 24}, "关闭声音"}},
                              {{394, 5, 30, 30}}};
    Box panel;
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));
    // 系统设置 in the panel's menu.
    x_.Click(panel.left + kSettingsX, panel.top + kSettingsY);
    Box menu;
    ASSERT_TRUE(AwaitSettingsMenu(&menu));
    x_.Click(menu.left + 70, menu.top + 2 + 30 + 15);
    Box box;
    uint32_t xbox = 0;
    ASSERT_TRUE(Await([&] { return MappedWindowSized(424, 350, &box, &xbox); },
                                        "the settings window"));
    ASSERT_NO_FATAL_FAILURE(ExpectLook(xbox, settings));
    x_.Click(box.left + 409, box.top + 20);
    EXPECT_TRUE(Await([&] { return NoWindowSized(424, 350); },
                                        "the settings window closed by its ×"));
}

// A lesson's data list, opened from its 课件, shows its words and close glyph, and its 下载
// downloads the file into the download folder, where the client records it finished.
TEST_F(OxlaFormXvfbDemoTest, ALessonsDataListShowsItsWordsAndDownloadsItsFile) {
    if (!oxla_testing::OcrInstalled())
        GTEST_SKIP() << "tesseract-ocr with tesseract-ocr-chi-sim is not installed";
    standin_->AddFile(kOutlinePath, kOutline, "application/pdf");
    const WindowLook dataList{"lesson data list",
                              {{{80, 25, 80, 26}, "课堂资料"},
                               {{15, 93, 80, 26}, "复习提纲"},
                               {{15, 143, 70, 26}, "练习题"},
                               {{442, 95, 46, 22}, "下载"},
                               {{442, 145, 46, 22}, "下载"}},
                              {{480, 10, 30, 30}}};
    Box panel;
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));
    // 第7课's 课件 opens the lesson's data list.
    Box list;
    const uint32_t xlist = OpenTheLessonDataList(panel, &list);
    ASSERT_NE(xlist, 0u);
    ASSERT_TRUE(Await(
        [&] {
            oxla_testing::XImageRgb shot;
            return x_.Screenshot(xlist, &shot, dir_.Path("list.xwd")) &&
                   oxla_testing::InkPixels(shot, {15, 93, 80, 26}) > 12;
        },
        "the data list's files"));
    ASSERT_NO_FATAL_FAILURE(ExpectLook(xlist, dataList));

    // The first file downloaded, the list closed; the downloads tab's finished list.
    x_.Click(list.left + 465, list.top + 105);
    ASSERT_TRUE(Await(
        [&] { return !standin_->RequestsTo(kOutlinePath).empty(); },
        "the outline's download"));
    // What the download left is what the finished list's test starts from (its time aside).
    DownloadRecord kept;
    ASSERT_TRUE(Await([&] { return (kept = OutlineRecord()).fileStatus == 1; },
                      "the client's record of the outline finished"));
    const DownloadRecord expected = FinishedOutlineRecord();
    kept.fileTime = expected.fileTime;
    EXPECT_EQ(Describe(kept), Describe(expected));
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(expected.filePath), kOutline);
}

// A finished download on the class window's downloads tab shows its row's words, and the
// question before its row is deleted shows its words: with 同时删除文件 ticked, 确定 removes the
// row and its file.
TEST_F(OxlaFormXvfbDemoTest, AFinishedDownloadsRowAndItsDeleteQuestionShowTheirWords) {
    if (!oxla_testing::OcrInstalled())
        GTEST_SKIP() << "tesseract-ocr with tesseract-ocr-chi-sim is not installed";
    ASSERT_NO_FATAL_FAILURE(LeaveADownloadedOutline());
    const WindowLook downloaded{"class window, finished downloads",
                                {{{100, 52, 70, 26}, "已下载"},
                                 {{190, 52, 70, 26}, "下载中"},
                                 {{100, 97, 100, 26}, "复习提纲"},
                                 {{800, 97, 50, 26}, "打开"},
                                 {{852, 97, 56, 26}, "文件夹"},
                                 {{912, 97, 46, 26}, "删除"}},
                                {}};
    const WindowLook question{"message box",
                              {{{5, 4, 40, 26}, "提示"},
                               {{55, 34, 150, 26}, "确定要删除"},
                               {{35, 129, 90, 26}, "同时删除文件"},
                               {{170, 126, 70, 30}, "确定"},
                               {{250, 126, 70, 30}, "取消"}},
                              {{310, 2, 30, 30}}};

    Box panel;
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));
    Box box;
    uint32_t xbox = 0;
    Box window;
    const uint32_t xclass = OpenTheFinishedList(panel, &window);
    ASSERT_NE(xclass, 0u);
    ASSERT_NO_FATAL_FAILURE(ExpectLook(xclass, downloaded));

    // 删除 asks; with 同时删除文件 ticked, 确定 removes the row and its file.
    x_.Click(window.left + 930, window.top + 110);
    ASSERT_TRUE(Await([&] { return MappedWindowSized(340, 170, &box, &xbox); },
                                        "the delete question"));
    ASSERT_NO_FATAL_FAILURE(ExpectLook(xbox, question));
    x_.Click(box.left + 30, box.top + 152);
    x_.Click(box.left + 215, box.top + 152);
    EXPECT_TRUE(Await([&] { return NoWindowSized(340, 170); },
                                        "the question answered"));
    EXPECT_TRUE(Await(
        [&] {
            oxla_testing::XImageRgb shot;
            return x_.Screenshot(xclass, &shot, dir_.Path("gone.xwd")) &&
                   oxla_testing::InkPixels(shot, {800, 97, 150, 26}) == 0;
        },
        "the finished row gone"));
    EXPECT_TRUE(Await([&] { return !fs::exists(FinishedOutlineRecord().filePath); },
                      "the outline's file deleted with its row"));
}

// A finished lesson package that the desktop cannot open (its opener, first in PATH, ends as
// xdg-open does with no program for the type) is handed to the opener by 打开, and the failure
// is told in a message box whose words the person reads.
TEST_F(OxlaFormXvfbDemoTest, APackageTheDesktopCannotOpenIsToldInAMessageBox) {
    if (!oxla_testing::OcrInstalled())
        GTEST_SKIP() << "tesseract-ocr with tesseract-ocr-chi-sim is not installed";
    const std::string package = Downloads() + "第2课--回放.ccr.zip";
    ASSERT_TRUE(oxla_testing::WriteFile(package, "PK\x05\x06" + std::string(18, '\0')));
    DownloadRecord record = FinishedOutlineRecord();
    record.uid = "lve102";
    record.fileName = "第2课--回放.ccr.zip";
    record.filePath = package;
    record.currSize = record.totleSize = 22;
    WithUserDatabase([&](CDbManager* db) {
        db->SaveDownloadRecord(record);
        return 0;
    });
    const std::string handed = dir_.Path("opener-got.txt");
    ASSERT_NO_FATAL_FAILURE(PutAFailingOpenerFirst(handed));
    const WindowLook& told = kOpenerFailureBox;

    Box panel;
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));
    Box window;
    const uint32_t xclass = OpenTheFinishedList(panel, &window);
    ASSERT_NE(xclass, 0u);
    x_.Click(window.left + 825, window.top + 110);
    Box box;
    uint32_t xbox = 0;
    ASSERT_TRUE(Await([&] { return MappedWindowSized(340, 170, &box, &xbox); },
                      "the message box telling the failure"))
        << Output();
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(handed), package) << "the package itself opened";
    ASSERT_NO_FATAL_FAILURE(ExpectLook(xbox, told));
    x_.Click(box.left + 215, box.top + 152);  // 确定
    EXPECT_TRUE(Await([&] { return NoWindowSized(340, 170); }, "the message box closed"));
}

// Scenario: 打开 on a package the desktop has no program for showed nothing for seconds (the
// pointer stayed a hand), and clicks meanwhile gave a box each, stacked on each other. From the
// click until the opener (first in PATH, held until the test lets it end as xdg-open does with
// no program for the type) has ended, the pointer over the window shows the wait; a second
// click meanwhile starts nothing; its end is told in one box.
TEST_F(OxlaFormXvfbDemoTest, APackagesOpenShowsTheWaitAndIsAnsweredOnceHoweverOftenClicked) {
    const std::string package = Downloads() + "第1课平方根--回放.ccr.zip";
    ASSERT_TRUE(oxla_testing::WriteFile(package, "PK\x05\x06" + std::string(18, '\0')));
    DownloadRecord record = FinishedOutlineRecord();
    record.uid = "lve101";
    record.fileName = "第1课平方根--回放.ccr.zip";
    record.filePath = package;
    record.currSize = record.totleSize = 22;
    WithUserDatabase([&](CDbManager* db) {
        db->SaveDownloadRecord(record);
        return 0;
    });
    ASSERT_NO_FATAL_FAILURE(PutAHeldOpenerFirst(3));
    const auto runs = [&] { return OpenerLines("open"); };

    Box panel;
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));
    Box window;
    const uint32_t xclass = OpenTheFinishedList(panel, &window);
    ASSERT_NE(xclass, 0u);
    PointerProbe probe(x_.Display());
    ASSERT_TRUE(probe.Open());
    const auto moveTo = [&](int x, int y) { x_.MoveTo(x, y); };
    const PointerFaces faces = probe.Faces(moveTo);
    const auto busy = [&] { return probe.ShowsTheWait(faces); };
    const int openX = window.left + 825, openY = window.top + 110;
    x_.MoveTo(openX, openY);
    ASSERT_TRUE(Await([&] { return probe.Current() == faces.hand; }, "the hand over 打开"));

    // Two clicks in a row, as an impatient person gives them: the second comes while the
    // first's opener works. The second lands a few pixels aside, so that the pair is two
    // clicks, not a double-click.
    x_.Click(openX, openY);
    x_.Click(openX + 6, openY);
    ASSERT_TRUE(Await([&] { return runs() == 1; }, "the opener started")) << Output();
    EXPECT_TRUE(Await(busy, "the pointer showing the wait"));
    x_.MoveTo(openX + 2, openY);
    EXPECT_TRUE(Await(busy, "the pointer still showing the wait"));
    ASSERT_TRUE(oxla_testing::WriteFile(OpenerRelease(), "go"));
    Box box;
    uint32_t xbox = 0;
    ASSERT_TRUE(Await([&] { return MappedWindowSized(340, 170, &box, &xbox); },
                      "the message box telling the failure"))
        << Output();
    ASSERT_NO_FATAL_FAILURE(ExpectLook(xbox, kOpenerFailureBox));
    x_.Click(box.left + 215, box.top + 152);  // 确定
    EXPECT_TRUE(Await([&] { return NoWindowSized(340, 170); }, "the message box closed"));
    EXPECT_EQ(runs(), 1) << "the second click started another opener";
    // No second box comes after the first: the row's 打开 shows, and the hand is back.
    x_.MoveTo(openX, openY);
    EXPECT_TRUE(Await([&] { return probe.Current() == faces.hand; }, "the hand back over 打开"));
    EXPECT_TRUE(NoWindowSized(340, 170));
}

// Scenario: a click another client sent (XSendEvent, time 0: `xdotool click --window`, automation
// and assistive tools) on 打开 of a file opened before started nothing, and said nothing: the
// display stamped it the X server's uptime early, before the last open's answer; where the
// server's clock read 2^31 ms or more, it also stamped every real click after it days early.
// The file opens for a person's click, again for a sent click, and again for a person's click.
TEST_F(OxlaFormXvfbDemoTest, ASentClickOnOpenOfAFileOpenedBeforeOpensItAndRealClicksStillDo) {
    ASSERT_NO_FATAL_FAILURE(RunTheSentClickRows());
}

TEST_F(OxlaFormXvfbDemoServerClockPast2To31Test,
       ASentClickOnOpenOfAFileOpenedBeforeOpensItAndRealClicksStillDo) {
    ASSERT_NO_FATAL_FAILURE(RunTheSentClickRows());
}

void OxlaFormXvfbDemoTest::RunTheSentClickRows() {
    ASSERT_NO_FATAL_FAILURE(LeaveADownloadedOutline());
    // The opener opens, held until the test lets it end: while it works, a click more starts
    // nothing, so each open is counted once.
    ASSERT_NO_FATAL_FAILURE(PutAHeldOpenerFirst(0));

    Box panel;
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));
    Box window;
    const uint32_t xclass = OpenTheFinishedList(panel, &window);
    ASSERT_NE(xclass, 0u);
    const int openX = window.left + 825, openY = window.top + 110;
    // `click` is given until the opener starts (one given while the last open is still being
    // answered starts nothing); the opener then ends.
    const auto opensBy = [&](const std::function<void()>& click, long opens,
                             const std::string& what) {
        const bool opened = Await(
            [&] {
                if (OpenerLines("open") >= opens)
                    return true;
                click();
                return false;
            },
            what);
        EXPECT_TRUE(opened) << Output();
        if (!opened)
            return false;
        EXPECT_TRUE(oxla_testing::WriteFile(OpenerRelease(), "go"));
        EXPECT_TRUE(Await([&] { return OpenerLines("end") == opens; }, "the opener's end"));
        fs::remove(OpenerRelease());
        return opened;
    };
    const auto personClicks = [&] { x_.Click(openX, openY); };
    const auto toolClicks = [&] {
        x_.MoveTo(openX, openY);
        x_.Run({"xdotool", "click", "--window", std::to_string(xclass), "1"});
    };
    ASSERT_TRUE(opensBy(personClicks, 1, "the file opened by a person's click"));
    ASSERT_TRUE(opensBy(toolClicks, 2, "the file opened again by a sent click"));
    ASSERT_TRUE(opensBy(personClicks, 3, "the file opened again by a person's click"));
    EXPECT_EQ(OpenerLines("open"), 3) << "a click opened the file twice";
    EXPECT_NE(oxla_testing::ReadFileOrEmpty(dir_.Path("opener-ran.txt"))
                  .find(FinishedOutlineRecord().filePath),
              std::string::npos)
        << "the outline handed to the opener";
}

// 帮助 in the panel's menu hands the help page to the desktop's opener (first in PATH), which
// ends as xdg-open does when no browser will start: the failure is told in a message box whose
// words the person reads, as for the client's other pages.
TEST_F(OxlaFormXvfbDemoTest, AHelpPageTheDesktopCannotOpenIsToldInAMessageBox) {
    if (!oxla_testing::OcrInstalled())
        GTEST_SKIP() << "tesseract-ocr with tesseract-ocr-chi-sim is not installed";
    const std::string handed = dir_.Path("opener-got.txt");
    ASSERT_NO_FATAL_FAILURE(PutAFailingOpenerFirst(handed));
    const WindowLook& told = kOpenerFailureBox;

    Box panel;
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));
    x_.Click(panel.left + kSettingsX, panel.top + kSettingsY);
    Box menu;
    ASSERT_TRUE(AwaitSettingsMenu(&menu));
    x_.Click(menu.left + 70, menu.top + 2 + 2 * 30 + 15);  // 帮助, the third item
    Box box;
    uint32_t xbox = 0;
    ASSERT_TRUE(Await([&] { return MappedWindowSized(340, 170, &box, &xbox); },
                      "the message box telling the failure"))
        << Output();
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(handed), "https://help.oxla.example/pc/guide.html");
    ASSERT_NO_FATAL_FAILURE(ExpectLook(xbox, told));
    x_.Click(box.left + 215, box.top + 152);  // 确定
    EXPECT_TRUE(Await([&] { return NoWindowSized(340, 170); }, "the message box closed"));
}

// A person who leaves the classes tab and comes back finds the lesson rows where they were: the
// first lesson's 回放 stands at the same place on the second visit as on the first.
TEST_F(OxlaFormXvfbDemoTest, TheLessonRowsStandWhereTheyStoodOnASecondVisit) {
    Box panel;
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));
    Box window;
    const uint32_t xclass = OpenClassWindow(panel, &window);
    ASSERT_NE(xclass, 0u);
    const auto replay = [&] {
        oxla_testing::XImageRgb shot;
        return x_.Screenshot(xclass, &shot, dir_.Path("rows.xwd")) ? FindReplayButton(shot)
                                                                   : oxla_testing::ShotRect{};
    };
    oxla_testing::ShotRect first;
    ASSERT_TRUE(Await([&] { return (first = replay()).width > 0; }, "the first lesson's 回放"))
        << Output();
    const char kChapters[] = "/uc-api/user/classChapter/getNewChapterList";
    const char kHomework[] = "/uc-api/user/class/hw";
    const size_t chapters = standin_->RequestsTo(kChapters).size();
    const size_t homework = standin_->RequestsTo(kHomework).size();
    // 下载 in the side bar, then 班级 again.
    x_.Click(window.left + 34, window.top + 257);
    ASSERT_TRUE(Await([&] { return replay().width == 0; }, "the downloads tab shown"));
    x_.Click(window.left + 34, window.top + 136);
    ASSERT_TRUE(Await(
        [&] {
            return standin_->RequestsTo(kChapters).size() > chapters &&
                   standin_->RequestsTo(kHomework).size() > homework;
        },
        "the lessons asked for again"))
        << Output();
    oxla_testing::ShotRect second;
    ASSERT_TRUE(Await([&] { return (second = replay()).width > 0; }, "the 回放 on the second visit"));
    EXPECT_EQ(second.top, first.top) << "the rows moved by " << second.top - first.top << " px";
    EXPECT_EQ(second.left, first.left);
}

// 作业 on 第2课 asks for the chapter's course list and the homework states, then hands the
// question bank's page, through the sign-on service's page-opening address, to the desktop's
// opener (first in PATH). A browser that takes it reaches the page; an opener that cannot open
// it (ending as xdg-open does when no browser will start) is told in a message box whose words
// the person reads.
TEST_F(OxlaFormXvfbDemoTest, HomeworkReachesTheQuestionBankOrTellsTheOpenersFailure) {
    if (!oxla_testing::OcrInstalled())
        GTEST_SKIP() << "tesseract-ocr with tesseract-ocr-chi-sim is not installed";
    const std::string handed = dir_.Path("opener-got.txt");
    const std::string page = dir_.Path("page.html");
    const std::string code = dir_.Path("opener-exit.txt");
    fs::create_directories(dir_.Path("bin"));
    // The client's sign-on pages in a runtime folder of the test's own (0700), to see them go.
    const std::string runtime = dir_.Path("run");
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    env_.Set("XDG_RUNTIME_DIR", runtime);
    // The opener as a browser would use it: the sign-on page it is handed (never the address
    // with the ticket) read at once, and its forwarding address followed to its page.
    const std::string given = dir_.Path("opener-argv.txt");
    ASSERT_TRUE(oxla_testing::WriteFile(
        dir_.Path("bin/xdg-open"),
        "#!/bin/sh\nprintf '%s' \"$*\" > '" + given + "'\n"
        "sed -n 's/.*content=\"0;url=\\([^\"]*\\)\".*/\\1/p' \"${1#file://}\" |"
        " sed 's/&amp;/\\&/g' | tr -d '\\n' > '" + handed + "'\n"
        "code=$(cat '" + code + "')\n"
        "[ \"$code\" = 0 ] && curl -sL --max-time 20 -o '" + page + "' \"$(cat '" + handed +
            "')\"\n"
        "exit $code\n"));
    fs::permissions(dir_.Path("bin/xdg-open"), fs::perms::owner_all);
    const char* path = getenv("PATH");
    env_.Set("PATH", dir_.Path("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    const WindowLook told{"message box",
                          {{{5, 4, 40, 26}, "提示"}, {{55, 34, 270, 60}, "无法打开"}},
                          {{310, 2, 30, 30}}};

    Box panel;
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));
    Box window;
    const uint32_t xclass = OpenClassWindow(panel, &window);
    ASSERT_NE(xclass, 0u);
    // 第2课's row: the second replay pill, below the first lesson's.
    const auto secondReplay = [&] {
        oxla_testing::XImageRgb shot;
        if (!x_.Screenshot(xclass, &shot, dir_.Path("rows.xwd")))
            return oxla_testing::ShotRect{};
        const oxla_testing::ShotRect first = FindReplayButton(shot);
        if (first.width == 0)
            return first;
        for (int y = first.top + first.height + 10; y < shot.height; ++y) {
            for (int x = 700; x < shot.width; ++x) {
                if ((shot.At(x, y) & 0xFFFFFF) == kPrimaryGreen)
                    return oxla_testing::ShotRect{x - 12, y, 58, 28};
            }
        }
        return oxla_testing::ShotRect{};
    };
    oxla_testing::ShotRect replay;
    ASSERT_TRUE(Await([&] { return (replay = secondReplay()).width > 0; }, "第2课's 回放"))
        << Output();
    const int homeworkX = window.left + replay.left + 2 * 62 + replay.width / 2;
    const int homeworkY = window.top + replay.top + replay.height / 2;
    const std::string signOn = standin_->ServiceAddress("ssoDomain") + "uc/pc-op-web?";

    // A browser takes the page: nothing to tell, and the page is the question bank's.
    ASSERT_TRUE(oxla_testing::WriteFile(code, "0"));
    x_.Click(homeworkX, homeworkY);
    ASSERT_TRUE(Await([&] { return fs::exists(page); }, "the question bank's page fetched"))
        << Output();
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(handed).rfind(signOn, 0), 0u)
        << oxla_testing::ReadFileOrEmpty(handed);
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(given).rfind("file:///", 0), 0u)
        << oxla_testing::ReadFileOrEmpty(given);
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(given).find("tc="), std::string::npos)
        << oxla_testing::ReadFileOrEmpty(given);
    EXPECT_NE(oxla_testing::ReadFileOrEmpty(page).find("题库"), std::string::npos)
        << oxla_testing::ReadFileOrEmpty(page);
    EXPECT_EQ(standin_->RequestsTo("/tk/practice/77").size(), 1u);
    EXPECT_TRUE(NoWindowSized(340, 170));

    // No browser will start: the person is told.
    fs::remove(handed);
    ASSERT_TRUE(oxla_testing::WriteFile(code, "3"));
    x_.Click(homeworkX, homeworkY);
    Box box;
    uint32_t xbox = 0;
    ASSERT_TRUE(Await([&] { return MappedWindowSized(340, 170, &box, &xbox); },
                      "the message box telling the failure"))
        << Output();
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(handed).rfind(signOn, 0), 0u);
    ASSERT_NO_FATAL_FAILURE(ExpectLook(xbox, told));
    x_.Click(box.left + 215, box.top + 152);  // 确定
    EXPECT_TRUE(Await([&] { return NoWindowSized(340, 170); }, "the message box closed"));

    // The pages hold the ticket: they go when the client ends (as Ctrl-C or logging out ends it).
    EXPECT_TRUE(fs::is_directory(runtime + "/oxla-pages"));
    form_.Kill(SIGTERM);
    EXPECT_TRUE(fs::is_empty(runtime + "/oxla-pages"));
}

class OxlaFormWindowsXvfbTest : public OxlaFormXvfbTest {};

// At start-up with a newer version offered, the updater shows its words while its package
// host (here one that accepts the connection and never answers) is being asked.
TEST_F(OxlaFormWindowsXvfbTest, TheUpdaterShowsItsWordsWhileThePackageIsFetched) {
    if (!oxla_testing::OcrInstalled())
        GTEST_SKIP() << "tesseract-ocr with tesseract-ocr-chi-sim is not installed";
    const int held = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(held, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(held, 8), 0);
    ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
    oxla_standin::ScriptedReply version;
    version.body = "99.0.0.0#https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
                   "/update/oxla-update.pkg";
    version.content_type = "text/plain";
    standin_->SetReply("/tupian/pcClient/version/version.txt", version);
    const WindowLook updater{"updater",
                             {{{25, 38, 200, 28}, "升级中"}, {{25, 130, 120, 26}, "正在下载升级包"}},
                             {}};

    ASSERT_NO_FATAL_FAILURE(Start());
    Box box;
    uint32_t xupdater = 0;
    const bool shown = Await(
        [&] { return MappedWindowSized(430, 160, &box, &xupdater); }, "the updater window");
    if (shown) {
        // Its words are painted once the window is mapped.
        Await(
            [&] {
                oxla_testing::XImageRgb shot;
                return x_.Screenshot(xupdater, &shot, dir_.Path("updater.xwd")) &&
                       oxla_testing::InkPixels(shot, {25, 130, 120, 26}) > 12;
            },
            "the updater's words painted");
        ExpectLook(xupdater, updater);
    }
    close(held);
    EXPECT_TRUE(shown) << Output();
}

}  // namespace
