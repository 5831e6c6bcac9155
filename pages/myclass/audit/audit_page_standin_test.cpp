// The my-classes page's audit class against the stand-in on 127.0.0.1 through the real HTTP
// tools library: the audit chapter list and its homework states under the stand-in's token,
// and the choice saved as a signed form that the stand-in verifies.
#include <gtest/gtest.h>

#include <memory>

#include "pages/myclass/testing/myclass_standin_fixture.h"
#include "pages/myclass/panels/page_notify.h"
#include "tools/standin/standin_audit_choice.h"

namespace {

using oxla_standin::RecordedRequest;

constexpr char kTicket[] = "TICKET-a0d17";

class AuditStandinTest : public myclass_test::MyClassPageStandinTest {
protected:
    void SetUp() override {
        oxla_standin::InstallAuditChoiceRoutes(m_standin);
        ASSERT_NO_FATAL_FAILURE(StartPage(kTicket));
        m_ui->Run([&] { m_page->LoadClasses(); });
        // The own class's road: list, short information, chapters, homework, then the delay
        // and server checks together.
        for (size_t results : {1, 2, 3, 4, 6}) Deliver(results);
        m_ui->Run([&] {
            m_cs = m_page->CurrentClass().cs;
            ASSERT_EQ(m_host.rows.size(), 3u);
        });
        ASSERT_FALSE(m_cs.empty());
    }
    RecordedRequest OnlyRequestTo(const std::string& path) {
        const std::vector<RecordedRequest> requests = m_standin.RequestsTo(path);
        EXPECT_EQ(requests.size(), 1u) << path;
        return requests.empty() ? RecordedRequest{} : requests.back();
    }
    static AuditRecord Audit(int64_t classId) {
        AuditRecord audit;
        audit.classId = classId;
        audit.classTypeId = 4294967296 + 41;
        audit.uuid = "audit-uuid";
        return audit;
    }

    std::string m_cs;
};

TEST_F(AuditStandinTest, AuditListLoadsUnderItsTokenAndTheChoiceIsASignedForm) {
    requests_test::LogCapture log;
    m_standin.ClearRequests();
    m_ui->Run([&] {
        m_page->LoadAuditCourse(Audit(601));
        m_page->SaveAuditRecord(Audit(601));
    });
    Deliver(8);  // the chapter list and the save, in either order

    const RecordedRequest save = OnlyRequestTo(oxla_standin::kSaveAuditRecordPath);
    EXPECT_EQ(save.method, "POST");
    EXPECT_EQ(save.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_TRUE(save.signature_required);
    EXPECT_EQ(save.signature, oxla_standin::SignatureVerdict::kValid);
    EXPECT_FALSE(save.rejected);
    EXPECT_EQ(save.body.rfind("classId=601&classTypeId=4294967337&signature=", 0), 0u)
        << save.body;
    EXPECT_EQ(save.Header("cs"), m_cs);
    EXPECT_EQ(save.Cookie("d_t"), kTicket);

    const RecordedRequest chapters = OnlyRequestTo("/uc-api/user/classChapter/getNewChapterList");
    EXPECT_EQ(chapters.body, R"({"auditClassId":601,"clientType":1,"cs":")" + m_cs + R"("})");
    EXPECT_EQ(chapters.Header("cs"), m_cs);
    EXPECT_EQ(chapters.Cookie("d_t"), kTicket);

    Deliver(9);  // the homework states, accepted for the audit list's token
    const RecordedRequest homework = OnlyRequestTo("/uc-api/user/class/hw");
    EXPECT_EQ(homework.query, "token=standin-token-2%26x%3D1");
    m_ui->Run([&] {
        EXPECT_EQ(m_host.auditRows,
                  (std::vector<std::string>{"chapter:Audit Chapter 1", "lesson:Audit Lesson 1",
                                            "chapter:Audit Chapter 2"}));
        ASSERT_EQ(m_host.auditLessons.size(), 1u);
        ASSERT_TRUE(m_host.auditLessons[0].homeworkTag);
        EXPECT_EQ(m_host.auditLessons[0].homeworkTag->attendClassId, 601);
        EXPECT_EQ(m_host.rows.size(), 3u);  // the own lessons stay in their list
        EXPECT_EQ(m_host["tab_class_course"].page, 0);
        EXPECT_TRUE(m_host["btn_back_class"].visible);
        EXPECT_EQ(m_host["btn_ref_class"].tag, 1);
    });
    const std::string text = log.Text();
    EXPECT_NE(text.find(R"(reply:[{"code":200,"result":true}])"), std::string::npos) << text;
    EXPECT_EQ(text.find("standin-token"), std::string::npos);
    EXPECT_EQ(text.find(kTicket), std::string::npos);
}

// Regression: an audit chapter list the service failed left an empty list that said nothing.
// A 500 (and a class the service does not know, its code 500) shows the failure page; its
// retry reloads the audit class and brings its lessons.
TEST_F(AuditStandinTest, FailedAuditListShowsTheFailurePageWhoseRetryReloadsIt) {
    const std::string path = "/uc-api/user/classChapter/getNewChapterList";
    const auto showsFailurePage = [&] {
        EXPECT_TRUE(m_host.auditRows.empty());
        EXPECT_EQ(m_host["tab_class_course"].page, 1);
        EXPECT_EQ(m_host["btn_info_retry"].tag, 1);  // the retry reloads the audit list
        EXPECT_TRUE(m_host["btn_back_class"].visible);
        EXPECT_FALSE(m_host["list_course"].visible);
    };
    oxla_standin::PathBehaviour failing;
    failing.reply = oxla_standin::ReplyOverride::kServerError;
    m_standin.SetBehaviour(path, failing);
    m_ui->Run([&] { m_page->LoadAuditCourse(Audit(601)); });
    Deliver(7);
    m_ui->Run(showsFailurePage);

    m_standin.SetBehaviour(path, oxla_standin::PathBehaviour());
    m_ui->Run([&] {
        PageNotifyInput retry;
        retry.type = "click";
        retry.sender = "btn_info_retry";
        retry.tag = m_host["btn_info_retry"].tag;
        PageNotifyState state;
        state.auditViewOpen = m_page->CurrentAuditClass() != nullptr;
        state.cs = m_cs;
        ASSERT_EQ(DecidePageNotify(retry, state).kind,
                  PageNotifyAction::Kind::kReloadAuditCourse);
        const AuditRecord current = *m_page->CurrentAuditClass();
        m_page->LoadAuditCourse(current);  // what the page's window does for the action
    });
    Deliver(8);  // the chapter list, whose token asks for the homework states
    Deliver(9);
    m_ui->Run([&] {
        EXPECT_EQ(m_host.auditRows,
                  (std::vector<std::string>{"chapter:Audit Chapter 1", "lesson:Audit Lesson 1",
                                            "chapter:Audit Chapter 2"}));
        EXPECT_EQ(m_host["tab_class_course"].page, 0);
    });

    m_ui->Run([&] { m_page->LoadAuditCourse(Audit(999)); });  // not served: code 500
    Deliver(10);
    m_ui->Run(showsFailurePage);
}

}  // namespace
