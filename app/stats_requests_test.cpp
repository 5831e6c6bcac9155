// Statistics reports against a server on 127.0.0.1 through the real HTTP tools library.
#include "stats_requests.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "client_secrets.h"
#include "app/testing/requests_test_support.h"
#include "service_domains.h"
#include "app/manager/user/user_manager.h"

namespace {

using requests_test::IndependentMd5;
using requests_test::LoadedHttpTools;
using requests_test::LogCapture;
using requests_test::ReceivedRequest;
using requests_test::RecordingServer;
using requests_test::VerifySignedBody;

class StatsRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(win32::test::UseAsConfigHome(m_dir.Path(), m_env));
        ASSERT_TRUE(m_env.Set("XDG_DATA_HOME", m_dir.Path()));
        ASSERT_TRUE(m_tools.Loaded());
        UserInfo user;
        user.userId = "42";
        user.ticket = "TICKET-never-sent";
        CUserManager::GetInstance()->SetUserInfo(user);
        tongjiDomain = "http://127.0.0.1:" + std::to_string(m_server.Port());
    }

    static std::string Salt() {
        return GetClientSecretInfo(ClientSecret::kRequestSigningSalt).compiledDefault;
    }

    win32::test::TempDir m_dir{"oxla_stats"};

    oxla_testing::ScopedEnvironment m_env;  // HOME, XDG_CONFIG_HOME and XDG_DATA_HOME
    RecordingServer m_server{"{\"code\":200}"};
    LoadedHttpTools m_tools;
};

TEST_F(StatsRequestsTest, DownloadReportsAreSignedFormPosts) {
    LogCapture log;
    TrackPptDownload("7", "第 1 课 讲义.pdf", "9");
    TrackVideoDownload("7", "回放 1", "10");
    log.WaitFor("ret:[", 2);

    std::vector<ReceivedRequest> requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    std::sort(requests.begin(), requests.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
    const std::string expectedJoined[] = {
        "classId=7&courseId=9&pptName=第 1 课 讲义.pdf&source=PC&userId=42",
        "classId=7&courseId=10&source=PC&userId=42&videoName=回放 1",
    };
    EXPECT_EQ(requests[0].path, "/trackClassCoursePptDownload/add");
    EXPECT_EQ(requests[1].path, "/trackClassCourseVideoDownload/add");
    for (size_t i = 0; i < requests.size(); ++i) {
        const ReceivedRequest& request = requests[i];
        EXPECT_EQ(request.method, "POST");
        std::string joined;
        EXPECT_TRUE(VerifySignedBody(request.body, Salt(), &joined)) << request.body;
        EXPECT_EQ(joined, expectedJoined[i]);
        EXPECT_EQ(request.headers.count("Cookie"), 0u);
        ASSERT_EQ(request.headers.count("Content-Type"), 1u);
        EXPECT_EQ(request.headers.find("Content-Type")->second,
                  "application/x-www-form-urlencoded");
        ASSERT_EQ(request.headers.count("charset"), 1u);
        EXPECT_EQ(request.headers.find("charset")->second, "utf-8");
    }

    // The request and its completion are logged, the signatures redacted.
    int completions = 0;
    for (const auto& record : log.Records()) {
        if (record.message.rfind("ret:[1] response_code:[200] reply:[{\"code\":200}] url:[", 0) ==
            0) {
            ++completions;
            EXPECT_EQ(record.severity, oxla_log::verbose);
            EXPECT_EQ(record.function, "TjPostCallback");
        }
        if (record.message.find("bodySign:[") != std::string::npos) {
            EXPECT_NE(record.message.find("signature=***]"), std::string::npos) << record.message;
        }
    }
    EXPECT_EQ(completions, 2);
}

TEST_F(StatsRequestsTest, NothingIsSentWithoutAStatisticsAddress) {
    tongjiDomain.clear();
    TrackPptDownload("7", "a.pdf", "9");
    TrackVideoDownload("7", "a", "9");
    EXPECT_TRUE(m_server.Requests().empty());
}

TEST_F(StatsRequestsTest, AnAmpersandInANameBecomesAnotherPiece) {
    LogCapture log;
    TrackPptDownload("7", "A&B", "9");
    log.WaitFor("ret:[", 1);
    ASSERT_EQ(m_server.Requests().size(), 1u);
    std::string joined;
    EXPECT_TRUE(VerifySignedBody(m_server.Requests()[0].body, Salt(), &joined));
    EXPECT_EQ(joined, "B&classId=7&courseId=9&pptName=A&source=PC&userId=42");
}

TEST_F(StatsRequestsTest, TjPostSignedCarriesTheFirstSignatureAsAParameter) {
    LogCapture log;
    const std::string params = "userId=42&classId=7&source=PC&appType=0&platform=3";
    TjPostSigned(params, tongjiDomain + "/trackLogin/add");
    TjPostSigned("a=1", tongjiDomain + "/trackLogin/add");  // no "&": nothing is sent
    log.WaitFor("ret:[", 1);

    ASSERT_EQ(m_server.Requests().size(), 1u);
    const ReceivedRequest request = m_server.Requests()[0];
    EXPECT_EQ(request.path, "/trackLogin/add");
    const std::string first =
        IndependentMd5("appType=0&classId=7&platform=3&source=PC&userId=42" + Salt());
    std::string joined;
    EXPECT_TRUE(VerifySignedBody(request.body, Salt(), &joined)) << request.body;
    EXPECT_EQ(joined, "appType=0&classId=7&platform=3&signature=" + first + "&source=PC&userId=42");
}

}  // namespace
