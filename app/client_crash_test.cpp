// Regression: a client that crashes during start-up must leave a private crash report and be
// started again once, and a restarted client that crashes again soon must not be started a
// third time (a crash loop). The helper is a real client run under the real crash filter.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "oxla_testing/temp_dir.h"

extern char** environ;

namespace {

struct Chain {
    std::vector<int> statuses;                     // every process, in the order they ended
    std::vector<std::vector<std::string>> starts;  // arguments of each start
};

Chain RunHelperChain(const std::string& folder) {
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

}  // namespace
