// A client killed in the middle of five downloads and started again on the same database: the
// second run resumes every file from what the first left on disk, and each ends byte-identical
// to its source with one record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/base_util.h"
#include "app/db_manager.h"
#include "download/testing/down_test_support.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/temp_dir.h"
#include "tools/standin/standin_server.h"
#include "tools/standin/standin_vodsite.h"

namespace oxla_download::test {
namespace {

using oxla_testing::kDefaultWaitBound;

// A child process with its standard output on a pipe.
class Child {
public:
    explicit Child(const std::vector<std::string>& arguments) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            std::vector<char*> argv;
            for (const std::string& argument : arguments) {
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        m_out = fds[0];
    }
    ~Child() {
        Kill();
        if (m_out >= 0) {
            ::close(m_out);
        }
    }

    // Reads lines until `line` arrives `count` times in all; false (with a test failure) when the
    // output ends or the bound passes first.
    bool WaitForLine(const std::string& prefix, int count) {
        const auto deadline = std::chrono::steady_clock::now() + kDefaultWaitBound;
        while (CountLines(prefix) < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd poll{m_out, POLLIN, 0};
            char buffer[4096];
            ssize_t got = 0;
            if (left.count() <= 0 || ::poll(&poll, 1, static_cast<int>(left.count())) <= 0 ||
                (got = ::read(m_out, buffer, sizeof buffer)) <= 0) {
                ADD_FAILURE() << "waiting for " << count << " lines \"" << prefix
                              << "\"; output so far:\n" << m_text;
                return false;
            }
            m_text.append(buffer, static_cast<size_t>(got));
        }
        return true;
    }

    const std::string& Text() const { return m_text; }

    int CountLines(const std::string& prefix) const {
        int count = 0;
        size_t start = 0;
        for (size_t end; (end = m_text.find('\n', start)) != std::string::npos; start = end + 1) {
            count += m_text.compare(start, prefix.size(), prefix) == 0 ? 1 : 0;
        }
        return count;
    }

    void Kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    int Wait() {
        int status = -1;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return status;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_text;
};

TEST(DownRestartTest, KilledInTheMiddleOfFiveDownloadsResumesEveryFileOnRestart) {
    constexpr int kFiles = 5;
    constexpr size_t kSize = 1024 * 1024;
    constexpr size_t kHeldAt = 256 * 1024;
    oxla_testing::TempDir dir("oxla_down_restart");
    oxla_standin::StandinServer server{oxla_standin::StandinOptions{}};
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    std::vector<std::string> sources;
    for (int i = 0; i < kFiles; ++i) {
        sources.push_back(Pattern(kSize, i));
        const std::string path = "/files/r" + std::to_string(i) + ".bin";
        server.AddFile(path, sources.back());
        oxla_standin::PathBehaviour held;
        held.stall = true;
        held.stall_at_byte = kHeldAt;
        server.SetBehaviour(path, held);
    }
    const std::string data = dir.Path("data");
    const std::string folder = dir.Path("dl") + "/";
    ASSERT_TRUE(CreateDirectoryRecursively(UTF8ToUTF16(folder)));
    auto fileOf = [&](int i) { return folder + "r" + std::to_string(i) + ".bin"; };

    {
        Child first({OXLA_DOWNLOAD_CHILD, data, folder, server.BaseUrl(), "start",
                     std::to_string(kFiles)});
        ASSERT_TRUE(first.WaitForLine("started ", kFiles));
        for (int i = 0; i < kFiles; ++i) {
            ASSERT_TRUE(server.WaitForStalled("/files/r" + std::to_string(i) + ".bin", 1,
                                              kDefaultWaitBound));
            ASSERT_TRUE(oxla_testing::WaitUntil(
                [&] { return GetFileSizeByPath(UTF8ToUTF16(fileOf(i))) ==
                             static_cast<int64_t>(kHeldAt); },
                "the bytes before the hold in " + fileOf(i)));
        }
        first.Kill();  // SIGKILL: nothing of the client runs any more
    }
    for (int i = 0; i < kFiles; ++i) {
        server.ReleaseStall("/files/r" + std::to_string(i) + ".bin");
    }
    server.ClearRequests();

    Child second({OXLA_DOWNLOAD_CHILD, data, folder, server.BaseUrl(), "resume"});
    ASSERT_TRUE(second.WaitForLine("done", 1));
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_EQ(second.CountLines("end "), kFiles);

    for (int i = 0; i < kFiles; ++i) {
        EXPECT_TRUE(oxla_testing::ReadFileOrEmpty(fileOf(i)) == sources[i]) << fileOf(i);
    }
    std::multiset<std::string> ranges;
    for (const auto& request : server.Requests()) {
        EXPECT_NE(request.method, "HEAD");  // the stored size is known: no probe
        ranges.insert(request.Header("Range"));
    }
    EXPECT_EQ(ranges.count("bytes=" + std::to_string(kHeldAt) + "-"), static_cast<size_t>(kFiles));

    CDbManager::GetInstance()->ResetForTesting();  // an earlier test's database may be open
    CDbManager::GetInstance()->SetUser(data, "1001");
    EXPECT_TRUE(CDbManager::GetInstance()->GetUnfinishedDownloads().empty());
    std::set<std::string> uids;
    const auto finished = CDbManager::GetInstance()->GetFinishedDownloads(0, 100);
    for (const DownloadRecord& record : finished) {
        uids.insert(record.uid);
        EXPECT_EQ(record.totleSize, static_cast<int64_t>(kSize));
    }
    EXPECT_EQ(finished.size(), static_cast<size_t>(kFiles));
    EXPECT_EQ(uids.size(), static_cast<size_t>(kFiles));
}

// A client killed after it queued eight files (five run, three wait) and before the first
// bytes: the server holds each transfer after its first byte. The records the click stored are committed once, right after the
// click, and a transfer starts only once its record is committed, so the next run's resume
// finds all eight and each ends whole under its own name.
TEST(DownRestartTest, KilledBetweenQueueingAndTheFirstByteLosesNoQueuedFile) {
    constexpr int kFiles = 8;
    constexpr int kRunning = 5;
    constexpr size_t kSize = 300 * 1024 + 3;
    oxla_testing::TempDir dir("oxla_down_queued");
    oxla_standin::StandinServer server{oxla_standin::StandinOptions{}};
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    std::vector<std::string> sources;
    std::set<std::string> names;
    for (int i = 0; i < kFiles; ++i) {
        sources.push_back(Pattern(kSize, i + 31));
        names.insert("r" + std::to_string(i) + ".bin");
        const std::string path = "/files/r" + std::to_string(i) + ".bin";
        server.AddFile(path, sources.back());
        oxla_standin::PathBehaviour held;
        held.stall = true;
        held.stall_at_byte = 1;  // the reply's head (the size) is sent, its body held
        server.SetBehaviour(path, held);
    }
    const std::string data = dir.Path("data");
    const std::string folder = dir.Path("dl") + "/";
    ASSERT_TRUE(CreateDirectoryRecursively(UTF8ToUTF16(folder)));
    {
        Child first({OXLA_DOWNLOAD_CHILD, data, folder, server.BaseUrl(), "start",
                     std::to_string(kFiles)});
        ASSERT_TRUE(first.WaitForLine("started ", kRunning));
        for (int i = 0; i < kRunning; ++i) {
            ASSERT_TRUE(server.WaitForStalled("/files/r" + std::to_string(i) + ".bin", 1,
                                              kDefaultWaitBound));
        }
        first.Kill();
    }
    for (int i = 0; i < kFiles; ++i) {
        server.ReleaseStall("/files/r" + std::to_string(i) + ".bin");
        server.SetBehaviour("/files/r" + std::to_string(i) + ".bin", {});
    }

    Child second({OXLA_DOWNLOAD_CHILD, data, folder, server.BaseUrl(), "resume"});
    ASSERT_TRUE(second.WaitForLine("done", 1));
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_EQ(second.CountLines("end "), kFiles) << second.Text();

    std::set<std::string> present;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        present.insert(entry.path().filename().string());
    }
    EXPECT_EQ(present, names);
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = folder + "r" + std::to_string(i) + ".bin";
        EXPECT_TRUE(oxla_testing::ReadFileOrEmpty(path) == sources[i]) << path;
    }
    CDbManager::GetInstance()->ResetForTesting();
    CDbManager::GetInstance()->SetUser(data, "1001");
    EXPECT_TRUE(CDbManager::GetInstance()->GetUnfinishedDownloads().empty());
    EXPECT_EQ(CDbManager::GetInstance()->GetFinishedDownloads(0, 100).size(),
              static_cast<size_t>(kFiles));
    CDbManager::GetInstance()->ResetForTesting();
}

// A client of eight queued files (five run, three wait) killed after the given number of its
// reports (a start or an end; every step from the first start to the last end), then the person
// asks for every file again: each file ends whole under its own name and with one finished
// record, and the folder holds nothing else (no second copy of a file whose record was lost).
class DownRestartStepTest : public ::testing::TestWithParam<int> {};

TEST_P(DownRestartStepTest, KilledAfterAnyReportEveryFileEndsWholeOnceAskedAgain) {
    constexpr int kFiles = 8;
    constexpr size_t kSize = 1536 * 1024 + 7;  // more than one gathered piece
    oxla_testing::TempDir dir("oxla_down_steps");
    oxla_standin::StandinServer server{oxla_standin::StandinOptions{}};
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    std::vector<std::string> sources;
    std::set<std::string> names;
    for (int i = 0; i < kFiles; ++i) {
        sources.push_back(Pattern(kSize, i + 11));
        names.insert("r" + std::to_string(i) + ".bin");
        server.AddFile("/files/r" + std::to_string(i) + ".bin", sources.back());
    }
    const std::string data = dir.Path("data");
    const std::string folder = dir.Path("dl") + "/";
    ASSERT_TRUE(CreateDirectoryRecursively(UTF8ToUTF16(folder)));
    const std::vector<std::string> start = {OXLA_DOWNLOAD_CHILD, data, folder, server.BaseUrl(),
                                            "start", std::to_string(kFiles)};
    {
        Child first(start);
        ASSERT_TRUE(first.WaitForLine("", GetParam()));
        first.Kill();
        SCOPED_TRACE("first run:\n" + first.Text());
    }
    Child again(start);
    ASSERT_TRUE(again.WaitForLine("done", 1));
    EXPECT_EQ(again.Wait(), 0);
    SCOPED_TRACE("second run:\n" + again.Text());

    for (int i = 0; i < kFiles; ++i) {
        const std::string path = folder + "r" + std::to_string(i) + ".bin";
        EXPECT_TRUE(oxla_testing::ReadFileOrEmpty(path) == sources[i]) << path;
    }
    std::set<std::string> present;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        present.insert(entry.path().filename().string());
    }
    EXPECT_EQ(present, names);
    CDbManager::GetInstance()->ResetForTesting();
    CDbManager::GetInstance()->SetUser(data, "1001");
    EXPECT_TRUE(CDbManager::GetInstance()->GetUnfinishedDownloads().empty());
    const auto finished = CDbManager::GetInstance()->GetFinishedDownloads(0, 100);
    std::set<std::string> paths;
    for (const DownloadRecord& record : finished) {
        paths.insert(record.filePath);
        EXPECT_EQ(record.totleSize, static_cast<int64_t>(kSize)) << record.uid;
    }
    EXPECT_EQ(finished.size(), static_cast<size_t>(kFiles));
    EXPECT_EQ(paths.size(), static_cast<size_t>(kFiles));
    CDbManager::GetInstance()->ResetForTesting();
}

// Eight starts and eight ends: the kill comes after the first report up to after the last.
INSTANTIATE_TEST_SUITE_P(EveryReport, DownRestartStepTest, ::testing::Range(1, 17));

// The files in `folder` (not below it).
std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            names.insert(entry.path().filename().string());
        }
    }
    return names;
}

// A recorded lesson's client killed in the middle of its download leaves no file in the
// download folder (not even an empty one under the recording's id); killed between the
// library's finish and the queue's taking of the package (which renames it to the lesson's
// name), it leaves the whole package under the recording's id, and the next start asks the site
// for nothing: that package is taken up and the lesson is in place, finished.
TEST(DownRestartTest, ARecordedLessonKilledBeforeItIsTakenIsNeverFetchedAgain) {
    oxla_testing::TempDir dir("oxla_down_lesson");
    oxla_standin::StandinServer server{oxla_standin::StandinOptions{}};
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    const std::vector<oxla_standin::VodFile> files = {
        {"record.xml", "<conf version=\"1\"/>\n"},
        {"v1.flv", Pattern(1536 * 1024 + 5, 3)},
        {"page1.txt", Pattern(7000, 4)}};
    oxla_standin::SetVodSignInReply(
        server, oxla_standin::VodSignInAccepted(
                    oxla_standin::PublishVodRecording(server, "rec9", files)));
    const std::string data = dir.Path("data");
    const std::string folder = dir.Path("dl") + "/";
    ASSERT_TRUE(CreateDirectoryRecursively(UTF8ToUTF16(folder)));
    const std::vector<std::string> lesson = {OXLA_DOWNLOAD_CHILD, data, folder, server.BaseUrl(),
                                             "lesson", "lesson9", "rec9"};

    // Killed while the stream is held: nothing in the download folder but the cache.
    oxla_standin::PathBehaviour held;
    held.stall = true;
    held.stall_at_byte = 600 * 1024;
    server.SetBehaviour("/vod/rec9/v1.flv", held);
    {
        Child first(lesson);
        ASSERT_TRUE(server.WaitForStalled("/vod/rec9/v1.flv", 1, kDefaultWaitBound));
        first.Kill();
    }
    server.ReleaseStall("/vod/rec9/v1.flv");
    server.SetBehaviour("/vod/rec9/v1.flv", {});
    EXPECT_EQ(FilesIn(folder), std::set<std::string>{});

    // Killed between the library's finish and the queue's taking of the package.
    std::vector<std::string> stopping = lesson;
    stopping.push_back("stop-at-finish");
    {
        Child second(stopping);
        ASSERT_TRUE(second.WaitForLine("library finished", 1));
        second.Kill();
    }
    ASSERT_EQ(FilesIn(folder), std::set<std::string>{"rec9.gr"});
    const std::string whole = oxla_testing::ReadFileOrEmpty(folder + "rec9.gr");

    server.ClearRequests();
    Child third(lesson);
    ASSERT_TRUE(third.WaitForLine("done", 1));
    EXPECT_EQ(third.Wait(), 0);
    std::string asked;
    for (const auto& request : server.Requests()) {
        asked += request.path + " ";
    }
    EXPECT_EQ(asked, "") << "the next start asked the site";
    EXPECT_EQ(FilesIn(folder), std::set<std::string>{"lesson9.gr"});
    EXPECT_TRUE(oxla_testing::ReadFileOrEmpty(folder + "lesson9.gr") == whole);
    size_t bytes = 0;
    for (const auto& file : files) {
        bytes += file.content.size();
    }
    EXPECT_GT(whole.size(), bytes);
    CDbManager::GetInstance()->ResetForTesting();
    CDbManager::GetInstance()->SetUser(data, "1001");
    const DownloadRecord record = CDbManager::GetInstance()->GetDownloadRecord("lesson9");
    EXPECT_EQ(record.fileStatus, 1);
    EXPECT_EQ(record.filePath, folder + "lesson9.gr");
    EXPECT_EQ(record.totleSize, static_cast<int64_t>(whole.size()));
    CDbManager::GetInstance()->ResetForTesting();
}

}  // namespace
}  // namespace oxla_download::test
