// Regression: a client that crashes during start-up must leave a private crash report and be
// started again once, and a restarted client that crashes again soon must not be started a
// third time (a crash loop). The helper is a real client run under the real crash filter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/child_process.h"
#include "oxla_testing/temp_dir.h"

extern char** environ;

namespace {

struct Chain {
    std::vector<int> statuses;                     // every process, in the order they ended
    std::vector<std::vector<std::string>> starts;  // arguments of each start
};

// The helper's environment: this process's, the sanitizer kept off the crash signals, the
// program folder and `extra` ("NAME=value").
std::vector<std::string> HelperEnvironment(const std::string& folder,
                                           const std::vector<std::string>& extra = {}) {
    std::vector<std::string> envText;
    bool asanSet = false;
    // The sanitizer's own fatal-signal handlers would take the crash from the filter.
    const std::string noHandlers =
        "handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        if (text.rfind("ASAN_OPTIONS=", 0) == 0) {
            text += ":" + noHandlers;
            asanSet = true;
        }
        envText.push_back(text);
    }
    if (!asanSet) {
        envText.push_back("ASAN_OPTIONS=" + noHandlers);
    }
    envText.push_back("OXLA_CLIENT_FOLDER=" + folder);
    envText.insert(envText.end(), extra.begin(), extra.end());
    return envText;
}

Chain RunHelperChain(const std::string& folder) {
    std::vector<std::string> envText = HelperEnvironment(folder);
    std::vector<char*> envp;
    for (std::string& text : envText) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    std::string helper = OXLA_CLIENT_CRASH_HELPER;
    std::vector<char*> argv = {helper.data(), nullptr};

    Chain chain;
    // Restarts are children of the crashed helper: adopt them so that they can be waited for.
    EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    pid_t first = 0;
    EXPECT_EQ(posix_spawn(&first, helper.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    for (;;) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;  // ECHILD: the chain has ended
        }
        chain.statuses.push_back(status);
    }
    std::istringstream log(oxla_testing::ReadFileOrEmpty(folder + "/starts.log"));
    std::string line;
    while (std::getline(log, line)) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        std::string field;
        while (std::getline(parts, field, '\t')) {
            fields.push_back(field);
        }
        chain.starts.emplace_back(fields.begin() + 1, fields.end());
    }
    return chain;
}

TEST(ClientCrashTest, AStartUpCrashWritesAPrivateReportAndRestartsOnlyOnce) {
    oxla_testing::TempDir dir("oxla_client_crash");
    ASSERT_TRUE(
        oxla_testing::WriteFile(dir.Path("OxlaLogConf.ini"), "[global]\ndefault_loglevel=4\n"));
    const Chain chain = RunHelperChain(dir.Path());

    ASSERT_EQ(chain.statuses.size(), 2u) << "the crashed client and one restart, no more";
    for (const int status : chain.statuses) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    }
    ASSERT_EQ(chain.starts.size(), 2u);
    EXPECT_TRUE(chain.starts[0].empty());
    ASSERT_EQ(chain.starts[1].size(), 2u);
    EXPECT_EQ(chain.starts[1][0], "/AppCrash");

    const std::filesystem::path dumps = dir.Path("dump");
    struct stat info {};
    ASSERT_EQ(::stat(dumps.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "the dump folder is private";
    std::vector<std::string> reports;
    for (const auto& entry : std::filesystem::directory_iterator(dumps)) {
        reports.push_back(entry.path().string());
        ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
        EXPECT_EQ(entry.path().extension(), ".dmp");
        EXPECT_NE(oxla_testing::ReadFileOrEmpty(entry.path()).find("SIGSEGV"), std::string::npos);
    }
    // Both crashes may fall in the same second and share one report name.
    ASSERT_GE(reports.size(), 1u);
    EXPECT_NE(std::find(reports.begin(), reports.end(), chain.starts[1][1]), reports.end())
        << "the restart names the first crash's report";
    // The restarted client ran the start-up again (its log starts afresh each time).
    EXPECT_NE(oxla_testing::ReadFileOrEmpty(dir.Path("Log/OxlaClientChat.log")).find("app start"),
              std::string::npos);
}

// One "<pid><TAB><page path>" line of the FIFO `fd`, read within the local bound.
std::string ReadLine(int fd, std::string& buffered) {
    while (buffered.find('\n') == std::string::npos) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(oxla_testing::kLocalWaitBound.count())) != 1) {
            ADD_FAILURE() << "no line from the helper";
            return {};
        }
        char chunk[4096];
        const ssize_t got = ::read(fd, chunk, sizeof(chunk));
        if (got > 0) {
            buffered.append(chunk, static_cast<size_t>(got));
        }
    }
    const std::string line = buffered.substr(0, buffered.find('\n'));
    buffered.erase(0, line.size() + 1);
    return line;
}

// Scenario: a signed-in client crashes with its sign-on page (its ticket) in the runtime folder;
// the crash filter starts it again while the crashed process is still ending, or has ended and
// its parent has not yet collected it. The restarted client's start leaves no page of the
// crashed run.
TEST(ClientCrashTest, AfterTheCrashRestartNoPageOfTheCrashedRunRemains) {
    oxla_testing::TempDir dir("oxla_client_crash_pages");
    ASSERT_TRUE(
        oxla_testing::WriteFile(dir.Path("OxlaLogConf.ini"), "[global]\ndefault_loglevel=4\n"));
    ASSERT_EQ(::mkdir(dir.Path("run").c_str(), 0700), 0);
    const std::string lines = dir.Path("pages.log");
    ASSERT_EQ(::mkfifo(lines.c_str(), 0600), 0);
    const int reader = ::open(lines.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int keepOpen = ::open(lines.c_str(), O_WRONLY | O_CLOEXEC);  // no end of file between runs
    ASSERT_GE(keepOpen, 0);

    std::vector<std::string> envText = HelperEnvironment(
        dir.Path(), {"XDG_RUNTIME_DIR=" + dir.Path("run"), "OXLA_CLIENT_SIGNON=1"});
    std::vector<char*> envp;
    for (std::string& text : envText) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    std::string helper = OXLA_CLIENT_CRASH_HELPER;
    std::vector<char*> argv = {helper.data(), nullptr};
    // The restart is the crashed helper's child: adopted here once the helper has ended.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    pid_t first = 0;
    ASSERT_EQ(posix_spawn(&first, helper.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);

    std::string buffered;
    const std::string crashed = ReadLine(reader, buffered);
    // The restart writes its own page after its start's sweep: the crashed helper is by then
    // ending or ended, and not collected (this test collects it only below).
    const std::string restarted = ReadLine(reader, buffered);
    ::close(keepOpen);
    ::close(reader);
    const std::string crashedPage = crashed.substr(crashed.find('\t') + 1);
    ASSERT_EQ(crashed.substr(0, crashed.find('\t')), std::to_string(first)) << crashed;
    ASSERT_EQ(crashedPage.rfind(dir.Path("run") + "/oxla-pages/signon-" + std::to_string(first) +
                                    "-", 0),
              0u)
        << crashedPage;
    struct stat info {};
    EXPECT_NE(::lstat(crashedPage.c_str(), &info), 0) << "the crashed run's page remains";

    const pid_t second = static_cast<pid_t>(std::stol(restarted.substr(0, restarted.find('\t'))));
    const int firstStatus = oxla_testing::ReapWithin(first, "the crashed run", oxla_testing::kLocalWaitBound);
    const int secondStatus = oxla_testing::ReapWithin(second, "the restarted run", oxla_testing::kLocalWaitBound);
    EXPECT_TRUE(WIFSIGNALED(firstStatus) && WTERMSIG(firstStatus) == SIGSEGV) << firstStatus;
    EXPECT_TRUE(WIFSIGNALED(secondStatus) && WTERMSIG(secondStatus) == SIGSEGV) << secondStatus;
    EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
}

}  // namespace
