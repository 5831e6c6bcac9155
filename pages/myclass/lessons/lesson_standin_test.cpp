// A lesson's downloads against the stand-in on 127.0.0.1 through the real HTTP tools library:
// the staging check goes out as a GET with the lesson's cs and the ticket, the cloud search is
// signed with the client's own account and key (the stand-in checks the hash), and the offline
// package it names is queued.
#include <gtest/gtest.h>

#include <memory>

#include "app/client_secrets.h"
#include "lesson_actions.h"
#include "pages/myclass/testing/lesson_actions_test_support.h"
#include "pages/tab_pages/testing/page_standin_test.h"
#include "app/testing/requests_test_support.h"
#include "tools/standin/standin_lessons.h"
#include "tools/standin/standin_server.h"

namespace {

using myclass_test::RecordingActionHost;
using oxla_standin::RecordedRequest;

constexpr char kTicket[] = "TICKET-1e55on";

class LessonStandinTest : public page_testing::PageStandinTest {
protected:
    void Start(oxla_standin::LessonRouteOptions options, CloudAccount cloud) {
        oxla_standin::InstallLessonRoutes(m_standin, options);
        ASSERT_NO_FATAL_FAILURE(StartStandin());
        LessonAddresses addresses;
        addresses.ucApi = m_standin.ServiceAddress("ucApiDomain");
        addresses.cloud = m_standin.ServiceAddress("apiCsslCloudDomain");
        addresses.tongji = m_standin.ServiceAddress("tongjiDomain");
        m_host.now = 1700000000;
        m_ui->Run([&] {
            m_poster = std::make_unique<HttpClassRequestPoster>(m_ui->Window(),
                                                                [] { return kTicket; });
            m_actions = std::make_unique<LessonActions>(m_host, *m_poster, addresses, cloud, [] {
                LessonClassState state;
                state.hasClass = true;
                state.cs = "current-cs";
                return state;
            });
        });
    }
    void TearDown() override {
        StopAll([&] { m_actions.reset(); });
    }
    void Deliver(size_t count) {
        DeliverEach(count, [&](requests_test::ReceivedResult& result) {
            EXPECT_TRUE(m_actions->HandleResult(*result.message));
        });
    }
    static DownParameter CloudReplay() {
        DownParameter p;
        p.uid = "lve101";
        p.classId = "501";
        p.courseId = "101";
        p.type = 1;
        p.courseVideoId = "vid 101";
        p.fileName = "Lesson 1--回放.ccr";
        p.cs = "lesson-cs";
        return p;
    }

    RecordingActionHost m_host;  // touched on the UI thread only while it runs
    std::unique_ptr<HttpClassRequestPoster> m_poster;
    std::unique_ptr<LessonActions> m_actions;
};

CloudAccount ClientCloudAccount() {
    return {GetClientSecret(ClientSecret::kCloudAccountId),
            GetClientSecret(ClientSecret::kCloudApiKey)};
}

TEST_F(LessonStandinTest, CloudReplayIsStagedSearchedWithAValidHashAndQueued) {
    requests_test::LogCapture log;
    Start({}, ClientCloudAccount());
    m_ui->Run([&] { m_actions->CheckStaging(CloudReplay(), kStagingReplay); });
    const RecordedRequest staging = Request(0);
    EXPECT_EQ(staging.method, "GET");
    EXPECT_EQ(staging.path, "/uc-api/user/classChapter/checkStaging");
    EXPECT_EQ(staging.Header("cs"), "lesson-cs");
    EXPECT_EQ(staging.Cookie("d_t"), kTicket);
    Deliver(1);
    const RecordedRequest search = Request(1);
    EXPECT_EQ(search.method, "GET");
    EXPECT_EQ(search.path, "/cssl-cloud/api/v2/record/search");
    EXPECT_TRUE(search.Cookie("d_t").empty());
    EXPECT_EQ(search.query.find(GetClientSecret(ClientSecret::kCloudApiKey)), std::string::npos);
    Deliver(2);
    std::vector<LessonDownloadTask> tasks;
    m_ui->Run([&] { tasks = m_host.tasks; });
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].fileName, "Lesson 1--回放.ccr.zip");
    EXPECT_NE(tasks[0].fileUrl.find("/files/cloud/vid 101.zip"), std::string::npos);
    EXPECT_EQ(tasks[0].uid, "lve101");
    // Neither the cloud account nor its key reaches the log, nor the ticket.
    const std::string text = log.Text();
    EXPECT_NE(text.find("api/v2/record/search"), std::string::npos);
    EXPECT_EQ(text.find(GetClientSecret(ClientSecret::kCloudAccountId)), std::string::npos);
    EXPECT_EQ(text.find(GetClientSecret(ClientSecret::kCloudApiKey)), std::string::npos);
    EXPECT_EQ(text.find(kTicket), std::string::npos);
}

TEST_F(LessonStandinTest, SearchSignedWithAnotherKeyIsRefusedAndToasted) {
    Start({}, {GetClientSecret(ClientSecret::kCloudAccountId), "not-the-key"});
    m_ui->Run([&] { m_actions->CheckStaging(CloudReplay(), kStagingReplay); });
    Deliver(1);
    Deliver(2);
    std::vector<std::string> calls;
    m_ui->Run([&] { calls = m_host.calls; });
    EXPECT_EQ(calls, std::vector<std::string>{std::string("toast:") + kCloudFailedToast});
}

TEST_F(LessonStandinTest, UnpaidInstalmentShowsTheNotice) {
    oxla_standin::LessonRouteOptions options;
    options.staging = false;
    Start(options, ClientCloudAccount());
    m_ui->Run([&] { m_actions->CheckStaging(CloudReplay(), kStagingCourseware); });
    Deliver(1);
    std::vector<std::string> calls;
    m_ui->Run([&] { calls = m_host.calls; });
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find("num=standin-pay-1-02&appType=997&os=0"), std::string::npos);
    EXPECT_EQ(m_standin.Requests().size(), 1u);
}

}  // namespace
