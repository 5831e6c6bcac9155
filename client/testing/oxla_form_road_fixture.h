// The road tests' fixture: both real programs (the client and the replay player it starts) on a
// private X server, against the stand-in program with its demo: input through the X server only,
// what is on screen read by OCR, the client's records read from its database, the recording's
// files as the stand-in serves them. Test programs only; the test's thread only.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/db_manager.h"
#include "client/testing/oxla_form_user_database.h"
#include "PLATFORM/recorder/grcontainer.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/child_process.h"
#include "oxla_testing/ocr.h"
#include "oxla_testing/temp_dir.h"
#include "oxla_testing/xvfb.h"

namespace oxla_form_road {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kAccount[] = "13800000001";
constexpr char kPassword[] = "Oxla#10001";
constexpr char kPanelTitle[] = "奥啦直播课堂";
constexpr char kStudyTitle[] = "奥啦学习中心";

struct Box {
    int left = 0, top = 0, width = 0, height = 0;
};

// Places inside the windows, from their skins: the sign-in window (350 x 410), the panel's
// 我的课程 and 我的下载 buttons (the right end of the latter stays visible beside the study
// window), and inside the study window (980 x 650) the first-run guide's 我知道了. Everything
// else (lesson rows, their buttons, the downloads page's tabs and rows) is found by reading the
// screen, as a person finds it.
constexpr int kAccountX = 179, kAccountY = 118, kPasswordX = 179, kPasswordY = 154;
constexpr int kSignInX = 175, kSignInY = 232;
constexpr int kMyClassesX = 150, kMyClassesY = 255, kMyDownloadsX = 250, kMyDownloadsY = 367;
constexpr int kGuideOkX = 525, kGuideOkY = 380;
// Where a person looks for what the searches below find (window pixels): the lesson list's title
// column under the class bar, a lesson row's action buttons at the window's right, and the
// downloads page's tab strip and the title column under it. Reading these instead of the whole
// window keeps each read a fraction of a second in the sanitizer build.
constexpr oxla_testing::ShotRect kLessonTitles{80, 150, 270, 500};
constexpr int kLessonActionsLeft = 640;
constexpr oxla_testing::ShotRect kDownloadTabs{70, 40, 420, 50};
// Pixels that tell what the study window shows before anything is read there: a blank place of
// the lesson list (shaded grey under the first-run guide, near white without it) and the left
// bar's 下载 item (the skin's green while the downloads page is shown).
constexpr int kShadeProbeX = 500, kShadeProbeY = 400;
constexpr int kDownloadsItemX = 5, kDownloadsItemY = 260;
constexpr uint32_t kSelectedGreen = 0x35D48F;
constexpr int kDownloadTitlesLeft = 70, kDownloadTitlesWidth = 420;
// The second lesson's row, by its title's words, and its recording's package.
constexpr char kLesson2[] = "立方根";
constexpr char kPackageName[] = "第2课立方根--回放.gr";
// The recording's stream, and where the kill tests hold it.
constexpr char kStream[] = "/vod/demo-rec-102/record.flv";
constexpr size_t kHeldAt = 1024 * 1024;

inline std::string Command(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// FLV tags counted from the header's length on, as a reader walks them.
inline size_t FlvTags(const std::string& b) {
    if (b.size() < 13 || b.compare(0, 3, "FLV") != 0) return 0;
    auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<uint8_t>(b[i])); };
    size_t at = (byte(5) << 24 | byte(6) << 16 | byte(7) << 8 | byte(8)) + 4, tags = 0;
    while (at + 11 <= b.size()) {
        const size_t size = byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        if (at + 11 + size + 4 > b.size()) break;
        at += 11 + size + 4;
        ++tags;
    }
    return tags;
}

// A page's text length: UTF-16 units of a UTF-8 text without characters beyond the BMP.
inline size_t Utf16Length(const std::string& utf8) {
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<uint8_t>(c) & 0xC0) != 0x80;
    }));
}

class OxlaFormRoadXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!oxla_testing::XvfbServer::Installed() || !oxla_testing::OcrInstalled() ||
            ::access("/usr/bin/chromium", X_OK) != 0) {
            GTEST_SKIP() << "Xvfb, xdotool, xwd, tesseract or chromium is not installed";
        }
        // The stand-in starts while the X server does.
        const std::string ini = dir_.Path("OxlaLogConf.ini");
        ASSERT_TRUE(standin_.Start({OXLA_STANDIN_PROGRAM, "--port", "0", "--write-config", ini,
                                    "--demo-account", std::string(kAccount) + ":" + kPassword}));
        std::string error;
        ASSERT_TRUE(x_.Start(&error)) << error;
        Step("X server started");
        for (const char* sub :
             {"config/oxla", "data", "run", "download", "ruzurizo", "shots", "tmp"}) {
            fs::create_directories(dir_.Path(sub));
        }
        fs::permissions(dir_.Path("run"), fs::perms::owner_all, fs::perm_options::replace);
        ASSERT_TRUE(oxla_testing::WriteFile(
            dir_.Path("config/oxla/registry.reg"),
            "[HKEY_CURRENT_USER\\SOFTWARE\\oxla]\n\"OxlaDownLoad\"=\"" + Downloads() + "\"\n"));

        ASSERT_TRUE(standin_.WaitPrinted("admin http")) << standin_.Output();
        Step("stand-in serving");
        const std::string out = standin_.Output();
        const size_t base = out.find("serving ") + 8;
        base_ = out.substr(base, out.find('\n', base) - base);
        const size_t im = out.find("endpoint ") + 9;
        const std::string imEndpoint = out.substr(im, out.find(',', im) - im);
        ASSERT_TRUE(oxla_testing::WriteFile(
            ini, oxla_testing::ReadFileOrEmpty(ini) + "imEndpoint=" + imEndpoint + "\n"));

        oxla_testing::LinkOrCopyFile(OXLA_FORM_PATH, program_);
        fs::create_symlink(fs::canonical(OXLA_TOOLS_HTTP_LIBRARY), dir_.Path("libOxlaToolsHttp.so"));
        // The player as the build places it beside the program, with the web engine module it
        // loads from beside its own program file (the page view below stands in for the engine,
        // so without this check a player folder lacking it would pass unseen).
        ASSERT_TRUE(fs::exists(OXLA_FORM_PLAYER_LINK)) << OXLA_FORM_PLAYER_LINK;
        const fs::path engine =
            fs::path(OXLA_FORM_PLAYER_LINK).parent_path() / "libTrelixPlayerWeb.so";
        ASSERT_TRUE(fs::exists(engine)) << engine;
        fs::create_symlink(fs::canonical(OXLA_FORM_PLAYER_LINK), dir_.Path("ruzurizo/TrelixPlayer"));
    }

    std::string Downloads() { return dir_.Path("download") + "/"; }

    // With OXLA_TEST_STEPS set, each step of the road is printed with the seconds since the
    // test began: where a slow run spent its time.
    void Step(const char* what) const {
        if (std::getenv("OXLA_TEST_STEPS") != nullptr) {
            std::fprintf(stderr, "[step] %6.2f s %s\n",
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - began_)
                             .count(),
                         what);
        }
    }

    // The program on the private display; the replay player it starts shows its page through
    // a headless browser whose DOM dump lands in the program's output. `set` ("NAME=value")
    // replaces the fixture's setting of that name, or adds one; the names in `drop` are neither
    // set nor inherited.
    void StartForm(const std::vector<std::string>& set = {},
                   const std::vector<std::string>& drop = {}) {
        // The browser keeps its single-instance socket in TMPDIR, in a folder of its own, and a
        // socket's path holds at most 107 bytes: it refuses to start under a longer folder.
        constexpr size_t kSocketTail = sizeof("/org.chromium.Chromium.XXXXXX/SingletonSocket");
        ASSERT_LT(dir_.Path("tmp").size(), 107u - kSocketTail)
            << "TMPDIR is too long for the headless browser's socket: " << dir_.Path("tmp");
        // Each page view runs a browser of its own: one given a profile that another still
        // holds (a first view ending slowly on a busy machine) hands its address to that one and
        // ends without printing the page. The player hands the view its forwarding page; a
        // browser whose time budget ends while that page still navigates on prints no page at
        // all (now and then on a busy machine), so the view follows the forwarding page itself
        // and has the browser print the page it leads to.
        const std::string view = "command:" + dir_.Path("page-view");
        std::ofstream(dir_.Path("page-view"))
            << "#!/bin/sh\n"
               "page=${1#file://}\n"
               "url=$(sed -n 's/.*url=\\([^\"]*\\)\".*/\\1/p' \"$page\" | head -n 1 | "
               "sed 's/&amp;/\\&/g')\n"
               "profile=$(mktemp -d '" << dir_.Path("chrome") << ".XXXXXX') || exit 1\n"
               "exec chromium --headless --no-sandbox --disable-gpu --user-data-dir=\"$profile\" "
               "--virtual-time-budget=10000 --dump-dom \"${url:-$1}\"\n";
        std::filesystem::permissions(dir_.Path("page-view"), std::filesystem::perms::owner_all);
        std::vector<std::string> settings = {
            "DISPLAY=" + x_.Display(), "HOME=" + dir_.Path(),
            "XDG_CONFIG_HOME=" + dir_.Path("config"), "XDG_DATA_HOME=" + dir_.Path("data"),
            "XDG_RUNTIME_DIR=" + dir_.Path("run"), "TRELIXPLAYER_PAGEVIEW=" + view,
            "TRELIXPLAYER_TEMP_ROOT=" + dir_.Path("run"),
            // The browser's own scratch folders go with the test's.
            "TMPDIR=" + dir_.Path("tmp")};
        const auto name = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
        std::erase_if(settings, [&](const std::string& entry) {
            return std::any_of(set.begin(), set.end(),
                               [&](const std::string& s) { return name(s) == name(entry); }) ||
                   std::find(drop.begin(), drop.end(), name(entry)) != drop.end();
        });
        settings.insert(settings.end(), set.begin(), set.end());
        std::vector<std::string> dropped = {"WAYLAND_DISPLAY", "OXLA_HEADLESS",
                                            "DBUS_SESSION_BUS_ADDRESS"};
        dropped.insert(dropped.end(), drop.begin(), drop.end());
        ASSERT_TRUE(form_.Start({program_}, oxla_testing::EnvironmentWith(settings, dropped)));
    }

    uint32_t MappedWindowTitled(const std::string& title) { return x_.MappedWindowTitled(title); }
    bool WindowBox(const std::string& title, Box* box) {
        uint32_t xid = 0;
        if (!form_.Await([&] { return (xid = MappedWindowTitled(title)); },
                         title + " mapped on the display"))
            return false;
        return x_.Geometry(xid, &box->left, &box->top, &box->width, &box->height);
    }

    // The words tesseract reads in `box` (window pixels) of the window titled `title`, blanks
    // removed; empty while the window is not mapped. Dark words on a light ground and white
    // words on a coloured button (the guide's 我知道了) read alike.
    std::string Read(const std::string& title, const oxla_testing::ShotRect& box) {
        const uint32_t xid = MappedWindowTitled(title);
        oxla_testing::XImageRgb shot;
        if (xid == 0 || !x_.Screenshot(xid, &shot, dir_.Path("shots/read.xwd")))
            return {};
        return oxla_testing::ReadWords(shot, box, dir_.Path("shots/read.pgm"));
    }

    // The colour (0xRRGGBB) of the study window's pixel at (x, y); 0 while it cannot be read.
    uint32_t StudyPixel(int x, int y) {
        const uint32_t xid = MappedWindowTitled(kStudyTitle);
        oxla_testing::XImageRgb shot;
        if (xid == 0 || !x_.Screenshot(xid, &shot, dir_.Path("shots/pixel.xwd")) ||
            x >= shot.width || y >= shot.height)
            return 0;
        return shot.At(x, y) & 0xFFFFFF;
    }

    // Where `word` is read in the window titled `title`, within `within` (window pixels; all of
    // the window when it is empty): true with its box (window pixels) in *where.
    // How a search reads its rectangle: as blocks the reader finds itself, as one strip of a few
    // words (the reader's page modes), or only the buttons' coloured faces, each on its own.
    enum class Reading { kBlocks = 3, kStrip = 6, kFaces };
    bool Find(const std::string& title, const std::string& word, oxla_testing::ShotRect* where,
              oxla_testing::ShotRect within = {}, Reading reading = Reading::kBlocks) {
        const uint32_t xid = MappedWindowTitled(title);
        oxla_testing::XImageRgb shot;
        if (xid == 0 || !x_.Screenshot(xid, &shot, dir_.Path("shots/find.xwd")))
            return false;
        if (within.width == 0)
            within = {0, 0, shot.width, shot.height};
        lastRead_.clear();
        Step(("find " + word).c_str());
        const auto found =
            reading == Reading::kFaces
                ? oxla_testing::FindOnFaces(shot, within, word, dir_.Path("shots/find.pgm"))
                : oxla_testing::FindWords(shot, within, word, dir_.Path("shots/find.pgm"),
                                          &lastRead_, static_cast<int>(reading));
        if (found.empty())
            return false;
        *where = found.front();
        return true;
    }
    // Waits until `word` is read in the window; false (the test's failure says what was
    // awaited) when it is not within the bound.
    bool WaitFor(const std::string& title, const std::string& word, oxla_testing::ShotRect* where,
                 const std::string& what, oxla_testing::ShotRect within = {},
                 Reading reading = Reading::kBlocks) {
        if (form_.Await([&] { return Find(title, word, where, within, reading); }, what))
            return true;
        ADD_FAILURE() << "read instead:\n" << lastRead_;
        return false;
    }
    // The band across the window right of a row's title (at `title`, window pixels), as high
    // as the row's buttons.
    static oxla_testing::ShotRect RowRight(const Box& window, const oxla_testing::ShotRect& title,
                                           int from = 0) {
        const int left = std::max(from, title.left + title.width),
                  middle = title.top + title.height / 2;
        return {left, middle - 20, window.width - left, 40};
    }
    void ClickAt(const Box& window, const oxla_testing::ShotRect& r) {
        x_.Click(window.left + r.left + r.width / 2, window.top + r.top + r.height / 2);
    }

    void SignIn(Box* panel) {
        Box signIn;
        ASSERT_TRUE(WindowBox("登录", &signIn)) << form_.Output();
        // A second start remembers the account: what the fields hold is replaced.
        Step("sign-in window");
        x_.Click(signIn.left + kAccountX, signIn.top + kAccountY);
        x_.Run({"xdotool", "key", "ctrl+a", "BackSpace"});
        x_.Type(kAccount);
        x_.Click(signIn.left + kPasswordX, signIn.top + kPasswordY);
        x_.Run({"xdotool", "key", "ctrl+a", "BackSpace"});
        x_.Type(kPassword);
        x_.Click(signIn.left + kSignInX, signIn.top + kSignInY);
        ASSERT_TRUE(WindowBox(kPanelTitle, panel)) << form_.Output();
        Step("panel");
    }

    // A control request to the stand-in (a JSON body to "/__standin/<route>").
    std::string Control(const std::string& route, const std::string& json) {
        return Command("curl -s -X POST -H 'Content-Type: application/json' --data '" + json +
                       "' " + base_ + "/__standin/" + route);
    }

    // From the panel: 我的课程, the first-run guide away, the second lesson's replay download.
    // Waits until the package in the download folder is whole: the independent reader unpacks
    // the recording from it into `unpacked`.
    bool AwaitPackageWhole(const std::string& package, const std::string& unpacked,
                           const std::string& what) {
        fs::create_directories(unpacked);
        return form_.Await(
            [&] {
                return fs::exists(package) &&
                       Command(OXLA_ROAD_PYTHON " " QVSDK_READ_GR " '" + package + "' " +
                               unpacked + " 2>/dev/null") == "record.xml\nrecord.flv\n";
            },
            what);
    }
    void PressLessonDownload(const Box& panel, Box* study) {
        x_.Click(panel.left + kMyClassesX, panel.top + kMyClassesY);
        ASSERT_TRUE(WindowBox(kStudyTitle, study)) << form_.Output();
        // A first run shades the tab under its guide until 我知道了 is pressed.
        ASSERT_TRUE(form_.Await(
            [&] {
                return Read(kStudyTitle, {kGuideOkX - 45, kGuideOkY - 15, 90, 30})
                           .find("我知道了") != std::string::npos;
            },
            "the first-run guide over the my-classes tab"));
        Step("first-run guide read");
        x_.Click(study->left + kGuideOkX, study->top + kGuideOkY);
        ASSERT_TRUE(form_.Await(
            [&] {
                return oxla_testing::Luminance(StudyPixel(kShadeProbeX, kShadeProbeY)) > 200;
            },
            "the first-run guide's shade gone"));
        oxla_testing::ShotRect row, download;
        ASSERT_TRUE(WaitFor(kStudyTitle, kLesson2, &row, "the second lesson's row on the my-classes tab",
                            kLessonTitles));
        Step("lesson row read");
        ASSERT_TRUE(WaitFor(kStudyTitle, "下载", &download, "the second lesson's 下载",
                            RowRight(*study, row, kLessonActionsLeft), Reading::kFaces));
        Step("lesson row and its 下载 read");
        ClickAt(*study, download);
    }

    // From the panel: 我的下载, the downloads page's tab `tab` and the lesson's title there
    // (*row, window pixels).
    void FindOnDownloadsPage(const Box& panel, Box* study, const std::string& tab,
                             oxla_testing::ShotRect* row) {
        x_.Click(panel.left + kMyDownloadsX, panel.top + kMyDownloadsY);
        ASSERT_TRUE(WindowBox(kStudyTitle, study)) << form_.Output();
        oxla_testing::ShotRect at;
        // 我的下载 pressed again while the page is not there (a press the busy program missed
        // shows the same page).
        // The page is there (its item in the left bar selected) before its words are read.
        ASSERT_TRUE(form_.Await(
            [&] {
                if (StudyPixel(kDownloadsItemX, kDownloadsItemY) == kSelectedGreen)
                    return true;
                x_.Click(panel.left + kMyDownloadsX, panel.top + kMyDownloadsY);
                return false;
            },
            "the downloads page's item selected in the study window's left bar"));
        ASSERT_TRUE(form_.Await(
            [&] {
                if (Find(kStudyTitle, tab, &at, kDownloadTabs, Reading::kStrip))
                    return true;
                x_.Click(panel.left + kMyDownloadsX, panel.top + kMyDownloadsY);
                return false;
            },
            "the downloads page's " + tab + " tab"))
            << "read instead:\n" << lastRead_;
        Step("downloads tab read");
        ClickAt(*study, at);
        // The row's title, below the tabs.
        const oxla_testing::ShotRect rows{kDownloadTitlesLeft, at.top + at.height,
                                          kDownloadTitlesWidth, study->height - at.top - at.height};
        // The list is filled (its rows have ink) before it is read.
        ASSERT_TRUE(form_.Await(
            [&] {
                oxla_testing::XImageRgb shot;
                return x_.Screenshot(MappedWindowTitled(kStudyTitle), &shot,
                                     dir_.Path("shots/rows.xwd")) &&
                       oxla_testing::InkPixels(shot, rows) > 50;
            },
            "rows on the " + tab + " tab"));
        ASSERT_TRUE(WaitFor(kStudyTitle, kLesson2, row, "the lesson on the " + tab + " tab", rows));
        Step("downloads row read");
    }
    // The percent an unfinished row (its title at `row`) shows, as read; -1 when none is read.
    int RowPercent(const Box& study, const oxla_testing::ShotRect& row, std::string* text) {
        oxla_testing::XImageRgb shot;
        if (!x_.Screenshot(MappedWindowTitled(kStudyTitle), &shot, dir_.Path("shots/row.xwd")))
            return -1;
        *text = oxla_testing::ReadWords(shot, RowRight(study, row), dir_.Path("shots/row.pgm"));
        std::smatch percent;
        return std::regex_search(*text, percent, std::regex("([0-9]+)%")) ? std::stoi(percent[1])
                                                                           : -1;
    }
    // The row's button `button` pressed.
    void PressInRow(const Box& study, const oxla_testing::ShotRect& row, const std::string& button) {
        oxla_testing::ShotRect pressed;
        ASSERT_TRUE(WaitFor(kStudyTitle, button, &pressed, "the row's " + button,
                            RowRight(study, row)));
        Step("row button read");
        ClickAt(study, pressed);
    }

    // A file of the recording as the stand-in serves it (fetched once a test).
    const std::string& Served(const std::string& name) {
        std::string& content = served_[name];
        if (content.empty())
            content = Command("curl -s " + base_ + "/vod/demo-rec-102/" + name);
        return content;
    }
    // Packs the served recording's files into `package` in the order the client packs them.
    void PackServedRecording(const std::string& package,
                             const std::vector<std::string>& names = {"record.xml", "record.flv"}) {
        const std::string files = dir_.Path("served");
        fs::create_directories(files);
        CGRFile packer;
        ASSERT_EQ(packer.Init(package, 0, 0), 0);
        for (const std::string& name : names) {
            const std::string& content = Served(name);
            ASSERT_FALSE(content.empty()) << name;
            ASSERT_TRUE(oxla_testing::WriteFile(files + "/" + name, content));
            ASSERT_EQ(packer.AddFile(files + "/" + name), 0) << name;
        }
        packer.Close();
    }

    // The client's database of the signed-in user (the stand-in's demo account is user 10001).
    template <typename Work>
    auto WithUserDatabase(Work work) {
        return oxla_form_test::WithUserDatabase(dataHome_, "10001", work);
    }
    // The record a finished download of the second lesson's recording leaves.
    DownloadRecord FinishedLessonRecord() {
        const std::string ours = dir_.Path("ours.gr");
        if (!fs::exists(ours))
            PackServedRecording(ours);
        std::error_code error;
        const uintmax_t size = fs::file_size(ours, error);
        DownloadRecord record;
        record.uid = "lve102";  // the lesson's schedule id
        record.fileName = "第2课 立方根--回放.gr";  // the row's words; the file's name has no blank
        record.filePath = Downloads() + kPackageName;
        record.currSize = static_cast<int64_t>(size);
        record.totleSize = static_cast<int64_t>(size);
        record.fileStatus = 1;
        record.fileTime = "2026-12-13 9:00:00";
        record.videoProvider = 2;
        record.liveDownId = "demo-rec-102";  // the recording's id
        record.down_curr_percent = 100;
        return record;
    }
    // The client's record of the lesson's download (a default one while there is none).
    DownloadRecord RecordOnDisk() {
        return WithUserDatabase([](CDbManager* db) {
            for (const auto& list : {db->GetFinishedDownloads(0, 100), db->GetUnfinishedDownloads()})
                for (const DownloadRecord& record : list)
                    if (record.liveDownId == "demo-rec-102")
                        return record;
            return DownloadRecord{};
        });
    }
    // The record a download killed after the stream's first kHeldAt bytes leaves: not finished,
    // sizes unknown, the share of the bytes it had.
    DownloadRecord KilledDownloadRecord() {
        DownloadRecord record = FinishedLessonRecord();
        record.currSize = 0;
        record.totleSize = 0;
        record.fileStatus = 0;
        record.down_curr_percent = static_cast<int32_t>(kHeldAt * 100 / Served("record.flv").size());
        return record;
    }
    // The folder of the lesson's download in the download folder's cache: named by the digest of
    // the task (the lesson's schedule id), as the md5sum tool computes it.
    std::string CacheFolderName() {
        const std::string digest = Command("printf %s lve102 | md5sum");
        return digest.substr(0, digest.find(' '));
    }
    // The state a download killed after the stream's first kHeldAt bytes leaves in `downloads`
    // (KilledMidDownloadLeavesTheBytesItHadAndItsShare checks it is): the recording's bytes are
    // written once, into the package, which waits unfinished in the cache folder beside the
    // recording's index and the record of what it holds; nothing is at the output path under
    // the recording's id (only a whole package goes there); and (`withRecord`) the client's
    // record.
    void LeaveAKilledDownload(const std::string& downloads, bool withRecord) {
        const std::string cache = downloads + "GrVideoCache/" + CacheFolderName() + "/";
        fs::create_directories(cache);
        ASSERT_TRUE(oxla_testing::WriteFile(cache + ".qvindex", Served("index.xml")));
        fs::permissions(cache + ".qvindex", fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace);  // the download's own files are private
        ASSERT_GT(Served("record.flv").size(), kHeldAt);
        // The package is laid out when the index is read and takes the bytes as they arrive:
        // it is the whole package's beginning, up to the stream's first kHeldAt bytes.
        const std::string package = cache + ".qvpackage.gr";
        ASSERT_NO_FATAL_FAILURE(PackServedRecording(package));
        std::error_code error;
        fs::resize_file(package, KilledPackageSize(package), error);
        ASSERT_FALSE(error) << error.message();
        ASSERT_TRUE(oxla_testing::WriteFile(cache + ".qvstate", KilledPackageState()));
        fs::permissions(cache + ".qvstate", fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace);
        if (withRecord) {
            const DownloadRecord record = KilledDownloadRecord();
            WithUserDatabase([&](CDbManager* db) {
                db->SaveDownloadRecord(record);
                return 0;
            });
            ASSERT_EQ(RecordOnDisk().down_curr_percent, record.down_curr_percent);
        }
    }
    // The state a kill between the library's finish and the client's taking of the package
    // leaves (download/down_restart_test.cpp kills a client there): the whole package under the
    // recording's id in the download folder, the task's cache folder emptied by the library's
    // finish, and the client's record of the task still unfinished at the last share its row
    // showed.
    void LeaveAFinishedPackageNotTaken() {
        ASSERT_NO_FATAL_FAILURE(PackServedRecording(Downloads() + "demo-rec-102.gr"));
        fs::create_directories(Downloads() + "GrVideoCache/" + CacheFolderName());
        DownloadRecord record = KilledDownloadRecord();
        record.down_curr_percent = 99;
        WithUserDatabase([&](CDbManager* db) {
            db->SaveDownloadRecord(record);
            return 0;
        });
        ASSERT_EQ(RecordOnDisk().down_curr_percent, 99);
    }
    // What the unfinished package holds after that kill, as the download records it, in fields
    // of 32 bytes: a count a file (right-aligned, then a newline): record.xml whole, the stream's
    // first kHeldAt bytes; then each file's pieces (one a MiB of its data, record.xml's one
    // first): the bytes of the piece counted and the CRC-32 of them as stored in the package
    // (right-aligned length, a blank, eight hex digits, a newline); the stream's first piece is
    // the last one written.
    std::string KilledPackageState() {
        const std::string whole = dir_.Path("state-whole.gr");
        if (!fs::exists(whole))
            PackServedRecording(whole);
        CGRFileReader reader;
        if (reader.Open(whole) != 0 || reader.Entries().size() != 2)
            return "the whole package cannot be read";
        const std::string stored = oxla_testing::ReadFileOrEmpty(whole);
        const size_t held[] = {Served("record.xml").size(), kHeldAt};
        std::string state;
        char field[33];
        for (const size_t count : held) {
            std::snprintf(field, sizeof field, "%31zu\n", count);
            state += field;
        }
        for (size_t i = 0; i < 2; ++i) {
            const GRFileInfo& entry = *reader.Entries()[i];
            if (held[i] > kHeldAt || entry.offset + held[i] > stored.size())
                return "the pieces are not those of this fixture";
            std::snprintf(field, sizeof field, "%22zu %08x\n", held[i],
                          Crc32(stored.data() + entry.offset, held[i]));
            state += field;
        }
        return state;
    }
    // The CRC-32 of zip and zlib (reflected 0xEDB88320, all ones in and out).
    static unsigned Crc32(const char* data, size_t length) {
        uint32_t crc = 0xFFFFFFFFu;
        for (size_t i = 0; i < length; ++i) {
            crc ^= static_cast<unsigned char>(data[i]);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return crc ^ 0xFFFFFFFFu;
    }
    // The size of the package a kill leaves, from the whole package at `package`: the stream's
    // entry comes last, so it ends kHeldAt bytes into that entry's data.
    size_t KilledPackageSize(const std::string& package) {
        std::error_code error;
        return fs::file_size(package, error) - Served("record.flv").size() + kHeldAt;
    }
    // Every file under `folder` (its path inside) with its size and a hash of its content.
    static std::map<std::string, std::pair<size_t, size_t>> Tree(const std::string& folder) {
        std::map<std::string, std::pair<size_t, size_t>> files;
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
            if (entry.is_regular_file()) {
                const std::string content = oxla_testing::ReadFileOrEmpty(entry.path());
                files[fs::relative(entry.path(), folder).string()] = {
                    content.size(), std::hash<std::string>{}(content)};
            }
        }
        return files;
    }
    // Every record the client keeps, for a failure's text.
    std::string RecordsOnDisk() {
        return WithUserDatabase([](CDbManager* db) {
            std::string out;
            for (const auto& list : {db->GetFinishedDownloads(0, 100), db->GetUnfinishedDownloads()})
                for (const DownloadRecord& record : list)
                    out += Describe(record) + "\n";
            return out;
        });
    }
    static std::string Describe(const DownloadRecord& r) { return oxla_form_test::Describe(r); }
    // The state a finished download of the lesson leaves (RecordedLessonIsDownloadedFromItsRow
    // checks it is): its package in the download folder and the client's record of it.
    void LeaveADownloadedLesson() {
        ASSERT_NO_FATAL_FAILURE(PackServedRecording(dir_.Path("ours.gr")));
        fs::copy_file(dir_.Path("ours.gr"), Downloads() + kPackageName);
        const DownloadRecord record = FinishedLessonRecord();
        WithUserDatabase([&](CDbManager* db) {
            db->SaveDownloadRecord(record);
            return 0;
        });
        ASSERT_EQ(RecordOnDisk().fileStatus, 1);
    }

    // The replay player the program started: its child of that name.
    pid_t PlayerPid() {
        const std::string pid = std::to_string(form_.Pid());
        std::istringstream children(
            oxla_testing::ReadFileOrEmpty("/proc/" + pid + "/task/" + pid + "/children"));
        for (pid_t child = 0; children >> child;) {
            if (oxla_testing::ReadFileOrEmpty("/proc/" + std::to_string(child) + "/comm")
                    .rfind("TrelixPlayer", 0) == 0)
                return child;
        }
        return -1;
    }

    const std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
    oxla_testing::XvfbServer x_;
    oxla_testing::TempDir dir_{"oxla_form_road"};
    std::string program_ = dir_.Path("OxlaForm");
    std::string dataHome_ = dir_.Path("data");  // the client's data home (WithUserDatabase)
    std::string base_;
    std::string lastRead_;  // the lines the last Find read
    std::map<std::string, std::string> served_;  // Served's files by name
    oxla_testing::ChildProcess standin_;
    oxla_testing::ChildProcess form_;
};

}  // namespace oxla_form_road
