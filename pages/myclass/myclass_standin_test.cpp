// The my-classes page's own road against the stand-in service on 127.0.0.1, through the real
// HTTP tools library (myclass_standin_fixture.h).
#include <gtest/gtest.h>

#include <memory>

#include "pages/myclass/testing/myclass_standin_fixture.h"
#include "app/string_cipher.h"

namespace {

using oxla_standin::RecordedRequest;
using requests_test::LogCapture;

constexpr char kTicket[] = "TICKET-5eed";

class MyClassStandinTest : public myclass_test::MyClassPageStandinTest {
protected:
    void SetUp() override { StartPage(kTicket); }
};

TEST_F(MyClassStandinTest, MainRoadFromTheClassListToTheServerCheck) {
    LogCapture log;
    m_ui->Run([&] { m_page->LoadClasses(); });
    const RecordedRequest list = Request(0);
    EXPECT_EQ(list.method, "POST");
    EXPECT_EQ(list.path, "/uc-api/user/classStudent/list");
    EXPECT_EQ(list.body, R"({"clientType":1,"courseType":null})");
    EXPECT_EQ(list.Cookie("d_t"), kTicket);
    EXPECT_EQ(list.Header("Content-Type"), "application/json");
    EXPECT_EQ(list.Header("cs"), "");

    Deliver(1);  // the list: the first class, then its short information
    const std::string cs = COxlaCryptDes::EncryptWithClientKey("3001");
    const std::string csBody = R"({"clientType":1,"cs":")" + cs + R"("})";
    const RecordedRequest shortInfo = Request(1);
    EXPECT_EQ(shortInfo.path, "/uc-api/user/classChapter/classShortInfo");
    EXPECT_EQ(shortInfo.body, csBody);
    EXPECT_EQ(shortInfo.Header("cs"), cs);

    Deliver(2);  // the short information: the chapter list
    const RecordedRequest chapters = Request(2);
    EXPECT_EQ(chapters.path, "/uc-api/user/classChapter/getNewChapterList");
    EXPECT_EQ(chapters.body, csBody);
    EXPECT_EQ(chapters.Header("cs"), cs);

    Deliver(3);  // the chapter list: the homework states under its token
    const RecordedRequest homework = Request(3);
    EXPECT_EQ(homework.path, "/uc-api/user/class/hw");
    EXPECT_EQ(homework.query, "token=standin-token-1%26x%3D1");
    EXPECT_EQ(homework.body, "");
    EXPECT_EQ(homework.Header("cs"), cs);
    EXPECT_EQ(homework.Cookie("d_t"), kTicket);

    // The homework states: rows, then the delay check and the server check. Both are under
    // way at once, so they may reach the service in either order (the page's posting order is
    // the unit tests' concern).
    Deliver(4);
    Request(5);
    const auto byPath = [&](const std::string& path) {
        for (const RecordedRequest& r : m_standin.Requests()) {
            if (oxla_standin::NormalizePath(r.path) == path) return r;
        }
        ADD_FAILURE() << "no request for " << path;
        return RecordedRequest{};
    };
    const RecordedRequest delay = byPath("/uc-api/api/user/class/delay/entrance");
    EXPECT_EQ(delay.target, "/uc-api//api/user/class/delay/entrance");
    EXPECT_EQ(delay.body, R"({"classStudentId":3001,"classTypeId":41,"clientType":1})");
    const RecordedRequest server = byPath("/uc-api/class/student/server/checkServer");
    EXPECT_EQ(server.Header("cs"), cs);
    Deliver(6);

    m_ui->Run([&] {
        EXPECT_EQ(m_host.label, "Standin Math A01");
        EXPECT_EQ(m_host.rows,
                  (std::vector<std::string>{"chapter:Chapter 1", "lesson:Lesson 1", "lesson:Lesson 2"}));
        ASSERT_TRUE(m_host.lessons[0].homeworkTag);  // the stand-in accepted the token
        EXPECT_EQ(m_host.lessons[0].homeworkTag->testPaperId, "tp-101");
        EXPECT_EQ(m_host.lessons[0].pptTag->scheduleSerialNum, "standin-schedule-uuid");
        EXPECT_TRUE(m_host["btn_audit_class"].visible);
        EXPECT_TRUE(m_host.notices.empty());
        EXPECT_EQ(m_host["tab_class_course"].page, 0);
    });
    const std::string text = log.Text();
    EXPECT_NE(text.find("plain http"), std::string::npos);
    EXPECT_EQ(text.find("standin-token"), std::string::npos) << text;
    EXPECT_EQ(text.find(kTicket), std::string::npos);
}

TEST_F(MyClassStandinTest, ReplyToAClosedWindowIsFreedAndNotDelivered) {
    oxla_standin::PathBehaviour stall;
    stall.stall = true;
    m_standin.SetBehaviour("/uc-api/user/classStudent/list", stall);
    m_ui->Run([&] { m_page->LoadClasses(); });
    ASSERT_TRUE(m_standin.WaitForStalled("/uc-api/user/classStudent/list", 1,
                                         oxla_testing::kDefaultWaitBound));
    m_ui->Run([&] { DestroyWindow(m_ui->Window()); });
    m_standin.ReleaseStall("/uc-api/user/classStudent/list");
    m_tools.Stop();  // waits for the completion, which finds no window
    EXPECT_EQ(m_ui->ResultCount(), 0u);
}

}  // namespace
