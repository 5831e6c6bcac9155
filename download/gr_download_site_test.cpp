// The recorded-lesson road end to end: the queue, its worker and manager over the real
// recording library, against the stand-in recording site on 127.0.0.1.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "down_test_support.h"
#include "gr_download_manager.h"
#include "oxla_testing/scoped_environment.h"
#include "qvsdk/qvsdk.h"
#include "service_domains.h"
#include "standin_vodsite.h"

namespace oxla_download::test {
namespace {

class RecordedLessonSiteTest : public DownQueueFixture {
protected:
    void SetUp() override {
        // The library's log folder goes inside the test's own.
        ASSERT_TRUE(m_env.Set("XDG_DATA_HOME", m_dir.Path()));
        DownQueueFixture::SetUp();
        SetVodDownloadFactoryForTesting({});  // the real library, whatever ran before
        ASSERT_EQ(InitVodDownloadEnv(), 0);
        ASSERT_EQ(SetVodDownloadScheme("http"), 0);
        grVideoDomain = "127.0.0.1:" + std::to_string(m_server.Port());
    }
    void TearDown() override {
        ClearVodDownloadEnv();
        DownQueueFixture::TearDown();
    }

    oxla_testing::ScopedEnvironment m_env;  // XDG_DATA_HOME
};

TEST_F(RecordedLessonSiteTest, LessonIsRenamedToItsPathAndFinishesAtOneHundredPercent) {
    const std::vector<oxla_standin::VodFile> files = {
        {"record.xml", "<conf version=\"1\"/>\n"},
        {"v1.flv", Pattern(400000, 3)},
        {"page 1.txt", Pattern(6000, 4)}};
    const std::string xmlUrl = oxla_standin::PublishVodRecording(m_server, "rec42", files);
    oxla_standin::SetVodSignInReply(m_server, oxla_standin::VodSignInAccepted(xmlUrl));

    Add("lesson-site", "第1课 回放.gr", "/unused", 2, "rec42");
    ASSERT_EQ(Count(WM_DOWN_STARTED, "lesson-site"), 1);
    ASSERT_TRUE(PumpUntilCount(WM_DOWN_END, "lesson-site", DOWN_END_FINISHED, 1,
                               "the recorded lesson to finish"));
    EXPECT_EQ(Count(WM_DOWN_PROGRESS, "lesson-site", -1), 0);
    EXPECT_GE(Count(WM_DOWN_PROGRESS, "lesson-site"), 1);  // the sign-in's 0 at least

    const DownloadRecord record = CDbManager::GetInstance()->GetDownloadRecord("lesson-site");
    EXPECT_EQ(record.fileStatus, 1);
    EXPECT_EQ(record.down_curr_percent, 100);
    EXPECT_EQ(record.filePath, DownloadFolder() + "第1课回放.gr");
    EXPECT_GT(record.totleSize, 400000);
    EXPECT_EQ(GetFileSizeByPath(UTF8ToUTF16(record.filePath)), record.totleSize);
    EXPECT_FALSE(FilePathIsExist(UTF8ToUTF16(DownloadFolder() + "rec42.gr"), false));
    EXPECT_EQ(WorkersLeft(), 0u);
}

TEST_F(RecordedLessonSiteTest, RefusedSignInStopsTheTaskAndFreesItsPlace) {
    oxla_standin::SetVodSignInReply(m_server, oxla_standin::VodSignInRefused(7));
    Add("lesson-refused", "lesson.gr", "/unused", 2, "rec7");
    ASSERT_TRUE(PumpUntilCount(WM_DOWN_PROGRESS, "lesson-refused", -1, 1, "the refusal"));
    EXPECT_EQ(Count(WM_DOWN_END), 0);
    EXPECT_EQ(CDbManager::GetInstance()->GetDownloadRecord("lesson-refused").fileStatus, 0);
    EXPECT_EQ(CDownManager::GetDownTaskState("lesson-refused"), -1);
    EXPECT_EQ(WorkersLeft(), 0u);
}

}  // namespace
}  // namespace oxla_download::test
