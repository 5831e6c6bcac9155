// The special-topic reminder of the my-classes page in a kit window built from the client's
// skin: a real settings file, the IM SDK's resource download of the picture from the stand-in
// on 127.0.0.1, and a recorder in place of the modal picture (except where the real one is
// closed by a class load). The test thread is the UI thread; the class window's routing of
// result records to the page is played by the test window.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/base_util.h"
#include "pages/myclass/panels/class_notice_logic.h"
#include "imsdk/nim_cpp.h"
#include "pages/myclass/testing/myclass_page_test_support.h"
#include "myclass_window.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/temp_dir.h"
#include "pages/tab_pages/testing/page_test_window.h"
#include "app/manager/session_manager.h"
#include "skin/skin_archive.h"
#include "tools/standin/standin_notices.h"
#include "tools/standin/standin_server.h"
#include "uikit/testing/driver.h"
#include "win32/profile.h"

namespace {

namespace kit = uikit::testing;
using uikit::testing::PumpUntil;
using myclass_test::RecordingPoster;
using myclass_test::ResultOf;

constexpr wchar_t kAddress[] = L"//pc//specialTopic/qr.png";
constexpr char kPicturePath[] = "/tupian/pc/specialTopic/qr.png";

class ClassWindow : public page_testing::PageTestWindow<CMyClassUI> {
public:
    ClassWindow() : PageTestWindow(L"MyClassTestWnd", L"MyClassUI", L"ui_class") {}
    CMyClassUI::Deps deps;

protected:
    CMyClassUI* MakePage() override { return new CMyClassUI(GetHWND(), &GetPaintManager(), deps); }
    // The class window's part: result records go to the page on this thread.
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override {
        if (uMsg == WM_HTTP_RESULT) {
            bHandled = true;
            std::unique_ptr<HttpResultMsg> result = m_receiver.Take(lParam);
            if (result != nullptr && page != nullptr) page->HandleResult(*result);
            return 1;
        }
        return PageTestWindow::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
    }

private:
    HttpResultReceiver m_receiver;
};

std::string ClassJson(int id) {
    return R"({"classStudentId":)" + std::to_string(id) + R"(,"classId":)" + std::to_string(id) +
           R"(,"classNo":"N","courseType":1,"classTypeTitle":"T","classOpenNoticeStatus":1})";
}

class ReminderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(oxla_skin::OpenClientSkinArchive());
        oxla_standin::InstallNoticeRoutes(m_standin);
        std::string error;
        ASSERT_TRUE(m_standin.Start(&error)) << error;
        // Before any login the SDK writes downloads to its data folder's "res/".
        ASSERT_TRUE(nim::Client::Init("0123456789abcdef0123456789abcdef", m_dir.Path("im"), "",
                                      nim::SDKConfig{}));
        m_window.deps.poster = &m_poster;
        m_window.deps.addresses = {"U/", "M/", "I", m_standin.ServiceAddress("tupianDomain"), "A/"};
        m_window.deps.session = &m_session;
        m_window.deps.resourceFolder = UTF8ToUTF16(m_dir.Path("im/res/"));
        m_window.deps.showSpecialTopic = [this](const std::wstring& path, HWND owner) {
            EXPECT_EQ(owner, m_window.GetHWND());
            m_shown.push_back(path);
            return 1u;
        };
        ASSERT_TRUE(m_window.Open());
        kit::Pump();
    }
    void TearDown() override {
        kit::ClearModalAnswers();
        if (IsWindow(m_window.GetHWND())) m_window.Close();
        nim::Client::Cleanup2();
        m_standin.Stop();
    }

    CMyClassUI& Ui() { return *m_window.page; }
    // Makes the class with classStudentId `id` current through a first class-list load.
    std::string LoadClass(int id) {
        Ui().Page().LoadClasses();
        auto list = ResultOf(m_poster.posted.back(), R"({"code":200,"result":[)" + ClassJson(id) + "]}");
        EXPECT_TRUE(Ui().HandleResult(*list));
        return Ui().Page().CurrentClass().cs;
    }
    void WriteShowTip(const wchar_t* value) {
        ASSERT_TRUE(WritePrivateProfileStringW(L"AppSet", L"ShowTip", value,
                                               m_session.IniPath().c_str()));
    }
    int Counter(const std::string& cs) {
        return static_cast<int>(GetPrivateProfileIntW(L"SpecialTopicCourseShowTime",
                                                      UTF8ToUTF16(cs).c_str(), -1,
                                                      m_session.IniPath().c_str()));
    }
    uikit::CControlUI* Button() { return m_window.Find(L"btn_special_topic_course_reminder"); }
    std::wstring CachedPicture() {
        const std::string url = m_standin.ServiceAddress("tupianDomain") + "/pc/specialTopic/qr.png";
        return SpecialTopicPicturePath(m_window.deps.resourceFolder, url);
    }

    oxla_testing::TempDir m_dir;
    oxla_standin::StandinServer m_standin{oxla_standin::StandinOptions{}};
    CSessionManager m_session{UTF8ToUTF16(m_dir.Path("oxla.ini"))};
    RecordingPoster m_poster;
    ClassWindow m_window;
    std::vector<std::wstring> m_shown;
};

TEST_F(ReminderTest, ThreeAutomaticShowingsPerClassFromOneDownloadThenOnlyTheButton) {
    WriteShowTip(L"0");
    const std::string cs = LoadClass(11);
    for (size_t showing = 1; showing <= 3; ++showing) {
        Ui().Reminder().CheckSpecialTopicCourseReminder(cs, kAddress);
        ASSERT_TRUE(PumpUntil([&] { return m_shown.size() == showing; },
                              "showing " + std::to_string(showing)));
        EXPECT_EQ(Counter(cs), static_cast<int>(showing));
    }
    Ui().Reminder().CheckSpecialTopicCourseReminder(cs, kAddress);
    kit::Pump();
    EXPECT_EQ(m_shown.size(), 3u) << "the counter is at 3";
    EXPECT_EQ(Counter(cs), 3);

    // The picture came once, and lies under the MD5 of its address.
    EXPECT_EQ(m_standin.RequestsTo(kPicturePath).size(), 1u);
    for (const std::wstring& path : m_shown) EXPECT_EQ(path, CachedPicture());
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(UTF16ToUTF8(CachedPicture())),
              oxla_standin::NoticeRouteOptions::DefaultPicture());

    // The page's button shows it on and on, without counting.
    EXPECT_TRUE(Button()->IsVisible());
    EXPECT_TRUE(Button()->IsEnabled());
    EXPECT_EQ(Button()->GetUserData(), kAddress);
    ASSERT_TRUE(kit::Click(Button()));
    kit::Pump();
    EXPECT_EQ(m_shown.size(), 4u);
    EXPECT_EQ(Counter(cs), 3);
    EXPECT_EQ(Counter(LoadClass(12)), -1) << "counted per class";
}

// Scenario: the automatic showing is posted at the end of a class load; the student picks
// another class before it is served. It belongs to the earlier class: nothing shows or counts.
TEST_F(ReminderTest, AnAutomaticShowingPostedBeforeAClassSwitchIsDropped) {
    WriteShowTip(L"0");
    const std::string first = LoadClass(11);
    Ui().Reminder().CheckSpecialTopicCourseReminder(first, kAddress);
    const std::string second = LoadClass(12);
    kit::Pump();
    EXPECT_TRUE(m_shown.empty());
    EXPECT_EQ(Counter(first), -1);
    EXPECT_EQ(Counter(second), -1);
    EXPECT_EQ(m_standin.RequestsTo(kPicturePath).size(), 0u);
}

TEST_F(ReminderTest, WhileTheHintShowsTheHintsButtonShowsAndCountsThePicture) {
    // No "ShowTip" yet: the hint is up.
    const std::string cs = LoadClass(11);
    Ui().Reminder().CheckSpecialTopicCourseReminder(cs, kAddress);
    kit::Pump();
    EXPECT_TRUE(m_shown.empty());
    EXPECT_EQ(m_window.Find(L"ver_tip")->GetUserData(), kAddress);
    EXPECT_EQ(Counter(cs), -1);

    Ui().Reminder().OnDoShowSpecialTopicCourseReminder(true, cs,
                                                       m_window.Find(L"ver_tip")->GetUserData());
    EXPECT_FALSE(Button()->IsEnabled()) << "while the download runs";
    ASSERT_TRUE(PumpUntil([&] { return m_shown.size() == 1; }, "the picture"));
    EXPECT_TRUE(Button()->IsEnabled());
    EXPECT_EQ(Counter(cs), 1);
}

TEST_F(ReminderTest, AnEmptyAddressHidesTheButtonAndShowsNothing) {
    WriteShowTip(L"0");
    const std::string cs = LoadClass(11);
    Ui().Reminder().SetSpecialTopicReminderButton("x.png");
    Ui().Reminder().CheckSpecialTopicCourseReminder(cs, L"");
    kit::Pump();
    EXPECT_FALSE(Button()->IsVisible());
    EXPECT_EQ(Button()->GetUserData(), L"");
    EXPECT_TRUE(m_shown.empty());
    EXPECT_EQ(Counter(cs), -1);
}

TEST_F(ReminderTest, AFailedDownloadLeavesNoFileShowsNothingAndGivesTheButtonBack) {
    oxla_standin::ScriptedReply missing;
    missing.status = 404;
    missing.body = "gone";
    m_standin.SetReply(kPicturePath, missing);
    const std::string cs = LoadClass(11);
    Ui().Reminder().SetSpecialTopicReminderButton(UTF16ToUTF8(kAddress));
    Ui().Reminder().OnDoShowSpecialTopicCourseReminder(true, cs, kAddress);
    EXPECT_FALSE(Button()->IsEnabled());
    ASSERT_TRUE(PumpUntil([&] { return Button()->IsEnabled(); }, "the button back"));
    EXPECT_TRUE(m_shown.empty());
    EXPECT_EQ(Counter(cs), -1);
    EXPECT_FALSE(std::filesystem::exists(UTF16ToUTF8(CachedPicture())));
}

// Scenario: the picture is still downloading when the student picks another class; it must
// not pop up over the other class, nor count for it.
TEST_F(ReminderTest, APictureArrivingAfterAClassSwitchIsNotShown) {
    oxla_standin::PathBehaviour stall;
    stall.stall = true;
    m_standin.SetBehaviour(kPicturePath, stall);
    const std::string first = LoadClass(11);
    Ui().Reminder().SetSpecialTopicReminderButton(UTF16ToUTF8(kAddress));
    Ui().Reminder().OnDoShowSpecialTopicCourseReminder(true, first, kAddress);
    ASSERT_TRUE(m_standin.WaitForStalled(kPicturePath, 1, std::chrono::seconds(30)));
    const std::string second = LoadClass(12);
    ASSERT_NE(second, first);
    Ui().Reminder().SetSpecialTopicReminderButton(UTF16ToUTF8(kAddress));  // the new class's chapters
    Ui().Apply({"btn_special_topic_course_reminder", ControlChange::Kind::kEnable, false, 0, {}});
    m_standin.ReleaseStall(kPicturePath);
    ASSERT_TRUE(PumpUntil([&] { return Button()->IsEnabled(); }, "the download's end"));
    EXPECT_TRUE(m_shown.empty());
    EXPECT_EQ(Counter(first), -1);
    EXPECT_EQ(Counter(second), -1);
    EXPECT_TRUE(std::filesystem::exists(UTF16ToUTF8(CachedPicture()))) << "kept for next time";
}

// Scenario: the page goes (the class window closes) while its picture downloads; the SDK's
// completion must not hand the result to the dead page.
TEST_F(ReminderTest, ADownloadEndingAfterThePageWentIsDropped) {
    oxla_standin::PathBehaviour stall;
    stall.stall = true;
    m_standin.SetBehaviour(kPicturePath, stall);
    const std::string cs = LoadClass(11);
    Ui().Reminder().OnDoShowSpecialTopicCourseReminder(true, cs, kAddress);
    ASSERT_TRUE(m_standin.WaitForStalled(kPicturePath, 1, std::chrono::seconds(30)));
    m_window.Close();
    m_standin.ReleaseStall(kPicturePath);
    ASSERT_TRUE(oxla_testing::WaitUntil(
        [&] { return std::filesystem::exists(UTF16ToUTF8(CachedPicture())); }, "the download"));
    nim::Client::Cleanup2();  // waits for the completion
    kit::Pump();
    EXPECT_TRUE(m_shown.empty());
    EXPECT_EQ(Counter(cs), -1);
}

// Scenario: the picture arrives and stays open while the student looks at it; the SDK's other
// downloads (avatars, QR codes) must not wait for it to close.
TEST_F(ReminderTest, AnOpenPictureDoesNotHoldTheSdksOtherCompletions) {
    m_window.deps.showSpecialTopic = {};
    m_window.Close();
    m_window.deps.showSpecialTopic = &ShowSpecialTopicCourseReminder;
    ASSERT_TRUE(m_window.Open());
    const std::string cs = LoadClass(11);
    bool otherArrived = false;
    bool answered = false;
    kit::AnswerModal(L"CSpecialTopicCourseReminder", [&](HWND reminder) {
        answered = true;
        oxla_testing::BoundedEvent other;
        ASSERT_TRUE(nim::NOS::DownloadResource(m_standin.Url(kPicturePath) + "?other=1",
                                               [&](int, const std::string&) { other.Signal(); }));
        otherArrived = other.WaitFor(1, "another download's completion while the picture shows",
                                     std::chrono::seconds(20));
        EXPECT_TRUE(kit::Click(
            kit::FindControl(reminder, L"special_topic_course_reminder_btn_close")));
    });
    Ui().Reminder().OnDoShowSpecialTopicCourseReminder(false, cs, kAddress);
    ASSERT_TRUE(PumpUntil([&] { return answered && CSpecialTopicCourseReminder::Current() == nullptr; },
                          "the picture shown and closed"));
    EXPECT_TRUE(otherArrived);
}

TEST_F(ReminderTest, LoadingAnotherClassClosesTheOpenPicture) {
    m_window.deps.showSpecialTopic = {};
    m_window.Close();
    m_window.deps.showSpecialTopic = &ShowSpecialTopicCourseReminder;  // the real modal window
    ASSERT_TRUE(m_window.Open());
    const std::string cs = LoadClass(11);
    std::filesystem::create_directories(m_dir.Path("im/res"));
    ASSERT_TRUE(oxla_testing::WriteFile(UTF16ToUTF8(CachedPicture()), "cached"));
    bool closed = false;
    kit::AnswerModal(L"CSpecialTopicCourseReminder", [&](HWND reminder) {
        EXPECT_EQ(kit::FindControl(reminder, L"special_topic_course_reminder_bkimage")->GetBkImage(),
                  CachedPicture());
        ClassInfo other = Ui().Page().CurrentClass();
        other.classId = 12;
        other.classStudentId = 12;
        Ui().Page().LoadClassCourse(other);
        kit::Pump();
        closed = !IsWindow(reminder);
    });
    Ui().Reminder().OnDoShowSpecialTopicCourseReminder(false, cs, kAddress);
    EXPECT_TRUE(closed);
    EXPECT_EQ(CSpecialTopicCourseReminder::Current(), nullptr);
    EXPECT_FALSE(Button()->IsVisible());
    EXPECT_EQ(m_standin.RequestsTo(kPicturePath).size(), 0u) << "taken from the resource folder";
}

}  // namespace
