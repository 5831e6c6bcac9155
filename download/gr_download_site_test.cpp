// The recorded-lesson road end to end: the queue, its worker and manager over the real
// recording library, against the stand-in recording site on 127.0.0.1.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "download/testing/down_test_support.h"
#include "gr_download_manager.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/child_process.h"
#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/socket_states.h"
#include "qvsdk/qvsdk.h"
#include "app/service_domains.h"
#include "tools/standin/standin_vodsite.h"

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

// The descriptors without close-on-exec this program was started with (its parent's, taken
// before main): not the client's to close, and no concern of the checks below.
const std::vector<std::string> kInheritedAtStart = oxla_testing::InheritableDescriptors();

std::set<int> NumbersOf(const std::vector<std::string>& descriptors) {
    std::set<int> numbers;
    for (const std::string& text : descriptors) {
        numbers.insert(std::atoi(text.c_str()));
    }
    return numbers;
}

// Whether process `pid` waits in clock_nanosleep or nanosleep (x86-64 numbers 230 and 35).
bool SleepsInTheKernel(pid_t pid) {
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return static_cast<bool>(syscall >> number) && (number == 230 || number == 35);
}

// This process's connections to `port` that are not yet wholly closed (TIME-WAIT aside).
size_t OpenConnectionsTo(uint16_t port) {
    size_t count = 0;
    for (const oxla_testing::TcpSocket& socket : oxla_testing::OwnTcpSockets()) {
        count += socket.remote_port == port && socket.state != oxla_testing::TcpState::kTimeWait;
    }
    return count;
}

// Nothing the process holds now is inherited by a program started now: no descriptor above 2
// lacks close-on-exec (those this program was started with aside), and a child, once it
// sleeps, holds only its standard streams and those.
void ExpectNothingInherited(const std::string& when) {
    SCOPED_TRACE(when);
    const std::set<int> inherited = NumbersOf(kInheritedAtStart);
    for (const std::string& descriptor : oxla_testing::InheritableDescriptors()) {
        EXPECT_EQ(inherited.count(std::atoi(descriptor.c_str())), 1u)
            << "without close-on-exec: " << descriptor;
    }
    oxla_testing::ChildProcess child;
    ASSERT_TRUE(child.Start({"/bin/sleep", "60"}));
    // Read once the child sleeps: while its loader and C library start they open files of their
    // own for a moment.
    ASSERT_TRUE(oxla_testing::WaitUntil([&child] { return SleepsInTheKernel(child.Pid()); },
                                        "the child to sleep", oxla_testing::kLocalWaitBound));
    for (const int fd : oxla_testing::DescriptorsOf(child.Pid())) {
        EXPECT_TRUE(fd <= 2 || inherited.count(fd) == 1) << "the child holds " << fd;
    }
}

// A program started while a lesson's file is on its way (the web engine's processes, the
// player, a desktop opener) gets none of the download's sockets: checked while the site holds
// the file's reply half sent, so the connection is open. After the lesson the site closes the
// connections it kept open (as a site does after its keep-alive time): the library closes its
// ends at once, so that no socket stays half-closed (CLOSE-WAIT) until the next download.
TEST_F(RecordedLessonSiteTest, ALessonsConnectionsAreNeverInheritedNorLeftHalfClosed) {
    const std::vector<oxla_standin::VodFile> files = {{"record.xml", "<conf version=\"1\"/>\n"},
                                                      {"v1.flv", Pattern(300000, 6)}};
    const std::string xmlUrl = oxla_standin::PublishVodRecording(m_server, "rec51", files);
    oxla_standin::SetVodSignInReply(m_server, oxla_standin::VodSignInAccepted(xmlUrl));
    const std::string held = "/vod/rec51/v1.flv";
    oxla_standin::PathBehaviour behaviour;
    behaviour.stall = true;
    behaviour.stall_at_byte = 100000;
    m_server.SetBehaviour(held, behaviour);
    Add("lesson-closed", "lesson.gr", "/unused", 2, "rec51");
    ASSERT_TRUE(PumpUntilStalled(held));
    const uint16_t port = static_cast<uint16_t>(m_server.Port());
    ASSERT_GE(OpenConnectionsTo(port), 1u) << "the held file's connection";
    ExpectNothingInherited("while the file's connection is open");

    m_server.ReleaseStall(held);
    ASSERT_TRUE(PumpUntilCount(WM_DOWN_END, "lesson-closed", DOWN_END_FINISHED, 1,
                               "the recorded lesson to finish"));
    m_server.Stop();  // the site closes every connection it kept open
    EXPECT_TRUE(PumpUntil([port] { return OpenConnectionsTo(port) == 0; },
                          "the library to close the connections the site closed",
                          oxla_testing::kLocalWaitBound));
    EXPECT_EQ(oxla_testing::CountOwnTcpSockets(port, oxla_testing::TcpState::kCloseWait), 0u);
    ExpectNothingInherited("after the lesson");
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
