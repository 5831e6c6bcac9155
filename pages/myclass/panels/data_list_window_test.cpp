// The class data list window inside the client harness: the window built from the client's
// skin on the harness's UI thread, the download records in the real database, the teacher
// request, the statistics posts and the teacher's picture going to the stand-in on 127.0.0.1
// through the HTTP tools library and the IM SDK. Only the download queue and the shell are
// recorded.
#include "data_list_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "ui/controls/avatar_cache.h"
#include "app/client_config.h"
#include "app/request_signing.h"
#include "app/service_domains.h"
#include "app/db_manager.h"
#include "ui/controls/header_icon.h"
#include "tools/standin/im/im_endpoint.h"
#include "imsdk/nim_cpp.h"
#include "oxla_testing/client_harness.h"
#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"
#include "app/testing/requests_test_support.h"
#include "skin/skin_archive.h"
#include "tools/standin/standin_classdata.h"
#include "tools/standin/standin_server.h"
#include "tools/standin/standin_videos.h"
#include "uikit/testing/driver.h"
#include "app/manager/user/user_manager.h"
#include "win32/module.h"
#include "win32/utf16.h"

namespace {

using namespace std::chrono_literals;
namespace drv = uikit::testing;
using oxla_testing::TempDir;
using requests_test::LogCapture;

constexpr char kTeacherPath[] = "/ketang-api/privilege/getProUpParam";
constexpr char kPicturePath[] = "/tupian/teacher/standin-teacher.png";
constexpr char kStatsPath[] = "/tongji/trackClassCoursePptDownload/add";

std::string N(const std::wstring& text) {
    return win32::Utf16ToUtf8Lenient(text);
}

BigClassDataItem Item(int64_t id, const std::string& name, const std::string& url) {
    BigClassDataItem item;
    item.id = id;
    item.filename = name;
    item.url = url;
    return item;
}

DownParameter Lesson(std::vector<BigClassDataItem> items) {
    DownParameter lesson;
    lesson.uid = "ppt101";
    lesson.classId = "501";
    lesson.courseId = "101";
    lesson.skuId = 77;
    lesson.hasBigClassData = true;
    lesson.bigClassDataList = std::move(items);
    return lesson;
}

// What the window handed to the queue and the shell (UI thread; read after a UI-thread run).
struct Outside {
    std::mutex mutex;  // guards tasks and opened
    std::vector<LessonDownloadTask> tasks;
    std::vector<std::string> opened;
};

class DataListWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Pictures, the IM SDK's folders and the database live in this test's own data folder.
        ASSERT_TRUE(m_env.Set("XDG_DATA_HOME", m_data.Path()));
        oxla_testing::ClientHarnessOptions options;
        options.tools_http_path = OXLA_TOOLS_HTTP_LIBRARY;
        win32::RegisterModuleFile(kHttpToolsLibrary, OXLA_TOOLS_HTTP_LIBRARY);
        m_harness = std::make_unique<oxla_testing::ClientHarness>(options);
        std::string error;
        ASSERT_TRUE(m_harness->Start(
            [] {
                InitOxlaPLog();
                ASSERT_TRUE(HttpToolsInit());
                ASSERT_TRUE(oxla_skin::OpenClientSkinArchive());
                CUserManager* users = CUserManager::GetInstance();
                users->SetDefaultImages(L"TecherHeaderIcon.png", L"Default_header_72x72.png",
                                        L"Default_team_header.png", L"Default_msg_img.png");
                users->SetAppDataAccount(oxla_standin::kDefaultImAccount);
                UserInfo user;
                user.userId = "10001";
                user.ticket = "datalist-ticket";
                users->SetUserInfo(user);  // the database of user 10001
            },
            &error))
            << error;
    }
    void TearDown() override {
        m_harness->RunOnUiThread([&] {
            if (HWND open = CBigClassDataListShowUI::Current())
                DestroyWindow(open);
        });
        m_harness->Stop();
        m_env.Restore();
    }

    void InstallRoutes(const oxla_standin::ClassDataRouteOptions& options = {}) {
        oxla_standin::InstallClassDataRoutes(m_harness->Standin(), options);
    }
    void SignInIm() {
        ASSERT_TRUE(nim::Client::Login(oxla_standin::kDefaultImAppKey,
                                       oxla_standin::kDefaultImAccount,
                                       oxla_standin::kDefaultImToken, [](const nim::LoginRes&) {}));
        ASSERT_TRUE(m_harness->Im().WaitForSignedIn(oxla_standin::kDefaultImAccount, 30s));
    }
    // A finished download record of `uid` whose file is at `path` (not written here).
    void SaveFinished(const std::string& uid, const std::string& path) {
        DownloadRecord record;
        record.uid = uid;
        record.fileName = path.substr(path.rfind('/') + 1);
        record.filePath = path;
        record.fileStatus = 1;
        m_harness->RunOnUiThread([&] { CDbManager::GetInstance()->SaveDownloadRecord(record); });
    }

    HWND Open(const DownParameter& lesson) {
        CBigClassDataListShowUI::Deps deps;
        deps.addDownTask = [this](const LessonDownloadTask& task) {
            std::lock_guard<std::mutex> lock(m_outside.mutex);
            m_outside.tasks.push_back(task);
        };
        deps.open = [this](const std::string& path) {
            std::lock_guard<std::mutex> lock(m_outside.mutex);
            m_outside.opened.push_back(path);
        };
        HWND hwnd = nullptr;
        m_harness->RunOnUiThread([&] {
            auto* window = new CBigClassDataListShowUI(nullptr, lesson, deps);
            hwnd = window->Open(nullptr);
        });
        EXPECT_NE(hwnd, nullptr);
        m_hwnd = hwnd;
        return hwnd;
    }
    void Close() {
        m_harness->RunOnUiThread(
            [&] { ASSERT_TRUE(drv::Click(Find(L"big_class_data_btn_close"))); });
        ASSERT_TRUE(
            m_harness->PumpUntil([] { return CBigClassDataListShowUI::Current() == nullptr; }, 30s,
                                 "the window to close"));
    }

    // UI thread only.
    uikit::CControlUI* Find(const wchar_t* name) { return drv::FindControl(m_hwnd, name); }
    uikit::CListUI* List() {
        return dynamic_cast<uikit::CListUI*>(Find(L"big_class_data_data_list"));
    }
    uikit::CControlUI* Button(int row) {
        return drv::ManagerOf(m_hwnd)->FindSubControlByName(List()->GetItemAt(row),
                                                            L"big_class_data_list_item_btn_down");
    }
    std::string Texts() {
        std::string texts;
        for (int i = 0; i < List()->GetCount(); ++i) {
            uikit::CControlUI* label = drv::ManagerOf(m_hwnd)->FindSubControlByName(
                List()->GetItemAt(i), L"big_class_data_list_item_data_name");
            texts += (i ? " | " : "") + N(label->GetText()) + ":" + N(Button(i)->GetText()) +
                     (Button(i)->IsEnabled() ? "" : "(off)");
        }
        return texts;
    }
    std::string HeaderImage() {
        std::string path;
        m_harness->RunOnUiThread([&] {
            path = N(dynamic_cast<oxla_ui::CHeaderIconUI*>(Find(L"big_class_data_header"))
                         ->GetImagePath());
        });
        return path;
    }
    void ClickRow(int row) {
        m_harness->RunOnUiThread([&] { ASSERT_TRUE(drv::Click(Button(row))); });
    }
    std::string RowTexts() {
        std::string texts;
        m_harness->RunOnUiThread([&] { texts = Texts(); });
        return texts;
    }
    void PostStatus(const std::string& uid, int status) {
        m_harness->RunOnUiThread([&] {
            CBigClassDataListShowUI::PostSetButtonStatus(uid, status);
            drv::Pump();
        });
    }
    bool LoggedIn(const char* function) {
        for (const auto& record : m_log.Records()) {
            if (record.function.find(function) != std::string::npos)
                return true;
        }
        return false;
    }

    TempDir m_data{"datalist_data"};
    oxla_testing::ScopedEnvironment m_env;  // XDG_DATA_HOME
    LogCapture m_log;
    std::unique_ptr<oxla_testing::ClientHarness> m_harness;
    Outside m_outside;
    HWND m_hwnd = nullptr;
};

TEST_F(DataListWindowTest, RowsOpenFromTheDatabaseAndTheTeacherPictureIsCachedByItsAddress) {
    InstallRoutes();
    ASSERT_NO_FATAL_FAILURE(SignInIm());
    TempDir downloads("datalist_files");
    const std::string notes = downloads.Path() + "/讲义.pdf";
    const std::string setup = downloads.Path() + "/setup.sh";
    const std::string gone = downloads.Path() + "/gone.pdf";
    oxla_testing::WriteFile(notes, "%PDF-1.4");
    oxla_testing::WriteFile(setup, "#!/bin/sh");
    oxla_testing::WriteFile(gone, "%PDF-1.4");
    SaveFinished("big41", notes);
    SaveFinished("big42", gone);  // removed from the disk while the window is open
    SaveFinished("big44", setup);
    const DownParameter lesson =
        Lesson({Item(41, "讲义.pdf", "group1///a.pdf"), Item(42, "gone.pdf", "group1//b.pdf"),
                Item(43, "new.pdf", "/group1/c.pdf"), Item(44, "setup.sh", "group1/d.sh")});
    Open(lesson);
    m_harness->RunOnUiThread([&] {
        EXPECT_EQ(Texts(), "讲义.pdf:打开 | gone.pdf:打开 | new.pdf:下载 | setup.sh:打开");
        EXPECT_FALSE(Find(L"big_class_data_no_data_show")->IsVisible());
        EXPECT_TRUE(Find(L"big_class_data_data_list_show")->IsVisible());
    });

    // The teacher request: a signed form, no cookie, the lesson's class and sku.
    ASSERT_TRUE(m_harness->Standin().WaitForRequests(1, 30s));
    const std::string url =
        "http://127.0.0.1:" + std::to_string(m_harness->Standin().Port()) + kPicturePath;
    const std::string cached = oxla_ui::AvatarCachePath(oxla_standin::kDefaultImAccount, url);
    ASSERT_TRUE(m_harness->PumpUntil([&] { return HeaderImage() == cached; }, 30s,
                                     "the teacher's picture in the account's res folder"));
    const auto asked = m_harness->Standin().RequestsTo(kTeacherPath);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].method, "POST");
    EXPECT_EQ(asked[0].signature, oxla_standin::SignatureVerdict::kValid);
    EXPECT_FALSE(asked[0].rejected);
    EXPECT_EQ(asked[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(asked[0].Header("charset"), "utf-8");
    EXPECT_EQ(asked[0].Header("Cookie"), "");
    std::string joined;
    EXPECT_TRUE(requests_test::VerifySignedBody(asked[0].body, RequestSigningSalt(), &joined));
    EXPECT_EQ(joined, "appType=999&classId=501&platform=3&skuId=77&userId=10001");
    // The picture's bytes under "res/" + the MD5 of its address, checked by md5sum.
    EXPECT_EQ(cached.substr(cached.size() - 36), "res/" + requests_test::IndependentMd5(url));
    EXPECT_EQ(oxla_testing::ReadFile(cached), oxla_standin::StandinCoverPng());

    // "打开" of a document opens it; of anything else shows its folder; of a file gone from the
    // disk turns the button back to "下载".
    ClickRow(0);
    ClickRow(3);
    std::filesystem::remove(gone);
    ClickRow(1);
    EXPECT_EQ(RowTexts(), "讲义.pdf:打开 | gone.pdf:下载 | new.pdf:下载 | setup.sh:打开");
    {
        std::lock_guard<std::mutex> lock(m_outside.mutex);
        EXPECT_EQ(m_outside.opened, (std::vector<std::string>{notes, downloads.Path() + "/"}));
        EXPECT_TRUE(m_outside.tasks.empty());
    }
    Close();

    // Opened again: the picture is taken from the cache, without a second download.
    Open(lesson);
    ASSERT_TRUE(
        m_harness->PumpUntil([&] { return HeaderImage() == cached; }, 30s, "the cached picture"));
    EXPECT_EQ(m_harness->Standin().RequestsTo(kPicturePath).size(), 1u);
    EXPECT_EQ(m_harness->Standin().RequestsTo(kTeacherPath).size(), 2u);
}

TEST_F(DataListWindowTest, DownloadReportsTwiceQueuesTheTaskAndTheDownloadEndTurnsTheButton) {
    InstallRoutes();
    Open(Lesson({Item(41, "讲义.pdf", "group1///a.pdf"), Item(42, "b.pdf", "b.pdf"),
                 Item(43, "..", "c.pdf"), Item(44, "no-address.pdf", "")}));
    ClickRow(0);
    ClickRow(1);
    // A name that cannot be stored: neither reported nor queued, and the student is told.
    std::wstring told;
    drv::AnswerModal(L"CSucceedRemindUI", [&](HWND toast) {
        if (uikit::CControlUI* label = drv::FindControl(toast, L"succeed_remind_lab_msg")) {
            told = label->GetText();
        }
        PostMessageW(toast, WM_CLOSE, 0, 0);
    });
    ClickRow(2);
    drv::ClearModalAnswers();
    EXPECT_EQ(told, L"该资料的文件名无效，无法下载");
    ClickRow(3);  // no address: nothing
    EXPECT_EQ(RowTexts(), "讲义.pdf:下载(off) | b.pdf:下载(off) | ..:下载 | no-address.pdf:下载");
    {
        std::lock_guard<std::mutex> lock(m_outside.mutex);
        ASSERT_EQ(m_outside.tasks.size(), 2u);
        const LessonDownloadTask& task = m_outside.tasks[0];
        EXPECT_EQ(task.uid, "big41");
        EXPECT_EQ(task.fileName, "讲义.pdf");
        EXPECT_EQ(task.fileUrl, tupianDomain + "/group1/a.pdf");
        EXPECT_EQ(task.scheduleSerialNum, "");
        EXPECT_EQ(task.lectureSerialNum, "");
        EXPECT_EQ(task.currentScheduleId, 0);
        EXPECT_EQ(task.isStandardClass, 0);
        EXPECT_EQ(task.videoProvider, 1);
        EXPECT_EQ(task.liveDownId, "");
        EXPECT_EQ(m_outside.tasks[1].uid, "big42");
    }
    // Two reports per queued file, both signed: the download statistic and the user's track.
    ASSERT_TRUE(m_harness->PumpUntil(
        [&] { return m_harness->Standin().RequestsTo(kStatsPath).size() == 4; }, 30s,
        "four statistics posts"));
    const auto reports = m_harness->Standin().RequestsTo(kStatsPath);
    int withStudent = 0, withName = 0;
    for (const auto& report : reports) {
        EXPECT_EQ(report.signature, oxla_standin::SignatureVerdict::kValid) << report.body;
        if (report.body.find("studentId=10001") != std::string::npos &&
            report.body.find("classId=501") != std::string::npos &&
            report.body.find("courseId=101") != std::string::npos) {
            ++withStudent;
        }
        if (report.body.find("pptName=") != std::string::npos)
            ++withName;
    }
    EXPECT_EQ(withStudent, 2);
    EXPECT_EQ(withName, 2);

    // The queue's end of each download: 101 opens, 102 gives the download back; other uids
    // change nothing.
    PostStatus("big41", 101);
    PostStatus("big42", 102);
    PostStatus("ppt41", 101);
    PostStatus("big43", 101);  // a finished end opens any row of the window
    EXPECT_EQ(RowTexts(), "讲义.pdf:打开 | b.pdf:下载 | ..:打开 | no-address.pdf:下载");
}

TEST_F(DataListWindowTest, EmptyListShowsTheEmptyPictureAndALowerCaseSuccessChangesNothing) {
    oxla_standin::ClassDataRouteOptions options;
    options.state_info = "success";
    InstallRoutes(options);
    Open(Lesson({}));
    const std::string before = HeaderImage();
    m_harness->RunOnUiThread([&] {
        EXPECT_EQ(List()->GetCount(), 0);
        EXPECT_TRUE(Find(L"big_class_data_no_data_show")->IsVisible());
        EXPECT_FALSE(Find(L"big_class_data_data_list_show")->IsVisible());
    });
    ASSERT_TRUE(m_harness->PumpUntil([&] { return LoggedIn("OnTeacherInfo"); }, 30s,
                                     "the teacher reply handled"));
    EXPECT_EQ(HeaderImage(), before);
    EXPECT_TRUE(m_harness->Standin().RequestsTo(kPicturePath).empty());
}

TEST_F(DataListWindowTest, RepliesAndPicturesAfterTheWindowClosedAreDropped) {
    InstallRoutes();
    oxla_standin::PathBehaviour stall;
    stall.stall = true;
    m_harness->Standin().SetBehaviour(kTeacherPath, stall);
    Open(Lesson({Item(41, "a.pdf", "a.pdf")}));
    ASSERT_TRUE(m_harness->Standin().WaitForStalled(kTeacherPath, 1, 30s));
    // A status still queued when the window goes is freed with it (the leak checker watches).
    m_harness->RunOnUiThread([&] {
        CBigClassDataListShowUI::PostSetButtonStatus("big41", 101);
        DestroyWindow(m_hwnd);
        EXPECT_EQ(CBigClassDataListShowUI::Current(), nullptr);
    });
    m_harness->Standin().ReleaseStall(kTeacherPath);
    // The request was cancelled or its completion found the window closed: nothing reaches a
    // window, and no picture is asked for.
    m_harness->Stop();
    EXPECT_EQ(m_log.Text().find("result not delivered"), std::string::npos) << m_log.Text();
    EXPECT_TRUE(m_harness->Standin().RequestsTo(kPicturePath).empty());
}

TEST_F(DataListWindowTest, APictureArrivingAfterTheWindowClosedIsDropped) {
    InstallRoutes();
    oxla_standin::PathBehaviour stall;
    stall.stall = true;
    m_harness->Standin().SetBehaviour(kPicturePath, stall);
    Open(Lesson({}));
    ASSERT_TRUE(m_harness->Standin().WaitForStalled(kPicturePath, 1, 30s));
    Close();
    m_harness->Standin().ReleaseStall(kPicturePath);
    m_log.WaitFor("teacherSmallImg:[", 1);  // the download's completion ran
    m_harness->Stop();
    EXPECT_EQ(m_log.Text().find("result not delivered"), std::string::npos) << m_log.Text();
}

}  // namespace
