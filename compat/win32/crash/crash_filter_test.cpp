// The filter's real path: each test starts the helper program (crash_helper.cpp), which
// installs the filter and crashes; the filter writes its report and starts the helper again.
// This process becomes a child subreaper, so the restarted helpers, orphaned when their parent
// dies, are reaped here too: waiting for every descendant needs no sleep.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "oxla_testing/temp_dir.h"

extern char** environ;

namespace {

struct ChainResult {
    int firstStatus = -1;                          // the helper this test started
    std::vector<int> laterStatuses;                // its restarts, in the order they ended
    std::vector<std::vector<std::string>> starts;  // argv of each start
    std::vector<std::string> faults;               // addresses written before each fault
};

class CrashFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        m_helper = std::filesystem::canonical(OXLA_CRASH_HELPER_PATH).string();
    }

    std::string DumpPath(const std::string& name) const { return m_dir.Path("dump/" + name); }

    // Runs the helper with these settings and waits for it and every restart of it.
    ChainResult RunChain(const std::map<std::string, std::string>& settings) {
        std::map<std::string, std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const size_t equals = text.find('=');
            if (equals != std::string::npos) {
                env[text.substr(0, equals)] = text.substr(equals + 1);
            }
        }
        env["OXLA_CRASH_LOG"] = m_dir.Path("starts.log");
        env["OXLA_CRASH_FOLDER"] = m_dir.Path();
        for (const auto& [name, value] : settings) {
            env[name] = value;
        }
        // The sanitizer's own fatal-signal handlers would take the crash from the filter.
        std::string& asan = env["ASAN_OPTIONS"];
        asan += std::string(asan.empty() ? "" : ":") +
                "handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0";
        std::vector<std::string> envText;
        for (const auto& [name, value] : env) {
            envText.push_back(name + "=" + value);
        }
        std::vector<char*> envp;
        for (std::string& text : envText) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);
        std::vector<char*> argv = {m_helper.data(), nullptr};

        ChainResult result;
        pid_t first = 0;
        EXPECT_EQ(posix_spawn(&first, m_helper.c_str(), nullptr, nullptr, argv.data(), envp.data()),
                  0);
        m_firstPid = first;
        for (;;) {
            int status = 0;
            const pid_t pid = waitpid(-1, &status, 0);
            if (pid < 0) {
                if (errno == EINTR) {
                    continue;
                }
                EXPECT_EQ(errno, ECHILD);
                break;
            }
            if (pid == first) {
                result.firstStatus = status;
            } else {
                result.laterStatuses.push_back(status);
            }
        }

        std::istringstream log(oxla_testing::ReadFileOrEmpty(m_dir.Path("starts.log")));
        std::string line;
        while (std::getline(log, line)) {
            std::vector<std::string> fields;
            std::istringstream parts(line);
            std::string field;
            while (std::getline(parts, field, '\t')) {
                fields.push_back(field);
            }
            if (fields.empty()) {
                continue;
            }
            if (fields[0] == "start") {
                result.starts.emplace_back(fields.begin() + 1, fields.end());
            } else if (fields[0].rfind("fault ", 0) == 0) {
                result.faults.push_back(fields[0].substr(6));
            }
        }
        return result;
    }

    std::vector<std::string> RestartArgv(const std::string& dumpName) const {
        return {m_helper, "/AppCrash", DumpPath(dumpName)};
    }

    oxla_testing::TempDir m_dir{"oxla_crash"};
    std::string m_helper;
    pid_t m_firstPid = 0;
};

bool KilledBy(int status, int signalNumber) {
    return WIFSIGNALED(status) && WTERMSIG(status) == signalNumber;
}

bool ExitedCleanly(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(CrashFilterTest, ACrashWritesItsReportAndRestartsOnceButNotInALoop) {
    // The program folder may come with Windows separators.
    std::string folder = m_dir.Path();
    for (char& c : folder) {
        c = c == '/' ? '\\' : c;
    }
    const ChainResult chain =
        RunChain({{"OXLA_CRASH_FOLDER", folder}, {"OXLA_CRASH_MODE", "segv"}});

    // Start 0 at 03:04:05 crashes and restarts; start 1 at 03:04:06 crashes at once and stops.
    ASSERT_EQ(chain.starts.size(), 2u);
    EXPECT_EQ(chain.starts[0], std::vector<std::string>{m_helper});
    EXPECT_EQ(chain.starts[1], RestartArgv("20200102_030405.dmp"));
    EXPECT_TRUE(KilledBy(chain.firstStatus, SIGSEGV)) << chain.firstStatus;
    ASSERT_EQ(chain.laterStatuses.size(), 1u);
    EXPECT_TRUE(KilledBy(chain.laterStatuses[0], SIGSEGV)) << chain.laterStatuses[0];
    ASSERT_EQ(chain.faults.size(), 2u);

    const char* names[] = {"20200102_030405.dmp", "20200102_030406.dmp"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        struct stat st {};
        ASSERT_EQ(stat(DumpPath(names[i]).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        const std::string report = oxla_testing::ReadFileOrEmpty(DumpPath(names[i]));
        EXPECT_NE(
            report.find("\nsignal: 11 (SIGSEGV)\ncode: 2\naddress: " + chain.faults[i] + "\n"),
            std::string::npos)
            << report;
        const size_t frames = report.find("\nbacktrace:\n");
        ASSERT_NE(frames, std::string::npos) << report;
        EXPECT_NE(report.find("CrashHelperCrashNow", frames), std::string::npos) << report;
    }
    EXPECT_NE(oxla_testing::ReadFileOrEmpty(DumpPath(names[0]))
                  .find("\nrestart: " + m_helper + " /AppCrash " + DumpPath(names[0]) + "\n"),
              std::string::npos);
    EXPECT_NE(
        oxla_testing::ReadFileOrEmpty(DumpPath(names[1]))
            .find("\nrestart: none, started after a crash 0 s before this one (window 60 s)\n"),
        std::string::npos)
        << oxla_testing::ReadFileOrEmpty(DumpPath(names[1]));
    int reports = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path("dump"))) {
        reports += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(reports, 2);
}

TEST_F(CrashFilterTest, EveryFatalSignalIsReportedAndEndsTheProcessWithIt) {
    struct Case {
        const char* mode;
        int signalNumber;
        const char* line;
        bool raised;  // by the process itself rather than by a fault
    };
    const Case cases[] = {
        {"7", SIGBUS, "\nsignal: 7 (SIGBUS)\n", true},
        {"4", SIGILL, "\nsignal: 4 (SIGILL)\n", true},
        {"8", SIGFPE, "\nsignal: 8 (SIGFPE)\n", true},
        {"abort", SIGABRT, "\nsignal: 6 (SIGABRT)\n", true},
        {"throw", SIGABRT,
         "\nuncaught exception: std::runtime_error: helper exception\nrestart: ", true},
        // No room left on the stack: the handler runs on its own.
        {"overflow", SIGSEGV, "\nsignal: 11 (SIGSEGV)\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        std::filesystem::remove_all(m_dir.Path("dump"));
        std::filesystem::remove(m_dir.Path("starts.log"));
        // Only the first start crashes; the restart ends normally.
        const ChainResult chain = RunChain({{"OXLA_CRASH_MODE", c.mode}, {"OXLA_CRASH_MAX", "1"}});
        EXPECT_TRUE(KilledBy(chain.firstStatus, c.signalNumber)) << chain.firstStatus;
        ASSERT_EQ(chain.laterStatuses.size(), 1u);
        EXPECT_TRUE(ExitedCleanly(chain.laterStatuses[0])) << chain.laterStatuses[0];
        ASSERT_EQ(chain.starts.size(), 2u);
        EXPECT_EQ(chain.starts[1], RestartArgv("20200102_030405.dmp"));
        const std::string report = oxla_testing::ReadFileOrEmpty(DumpPath("20200102_030405.dmp"));
        EXPECT_NE(report.find(c.line), std::string::npos) << report;
        // raise and abort send the signal from the process itself.
        EXPECT_EQ(
            report.find("\nsender: pid " + std::to_string(m_firstPid) + "\n") != std::string::npos,
            c.raised)
            << report;
        EXPECT_NE(report.find("\nbacktrace:\n"), std::string::npos) << report;
    }
}

TEST_F(CrashFilterTest, ARestartedProcessRestartsAgainOnlyAfterTheWindow) {
    struct Case {
        const char* elapsed;
        const char* window;
        size_t starts;
    };
    const Case cases[] = {
        {"59", "60", 2},  // still within the window: the loop stops
        {"60", "60", 3},  // the window has passed: started again
        {"0", "0", 3},    // no window
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.elapsed) + " s, window " + c.window + " s");
        std::filesystem::remove_all(m_dir.Path("dump"));
        std::filesystem::remove(m_dir.Path("starts.log"));
        // The third start, if any, ends normally.
        const ChainResult chain = RunChain({{"OXLA_CRASH_MODE", "abort"},
                                            {"OXLA_CRASH_ELAPSED", c.elapsed},
                                            {"OXLA_CRASH_WINDOW", c.window},
                                            {"OXLA_CRASH_MAX", "2"}});
        ASSERT_EQ(chain.starts.size(), c.starts);
        EXPECT_TRUE(KilledBy(chain.firstStatus, SIGABRT));
        EXPECT_EQ(chain.laterStatuses.size(), c.starts - 1);
    }
}

TEST_F(CrashFilterTest, AReportThatCannotBeWrittenStillRestarts) {
    // The program folder is a file, so "dump/" cannot be made under it.
    const std::string file = m_dir.Path("not-a-folder");
    { std::ofstream out(file); }
    const ChainResult chain = RunChain(
        {{"OXLA_CRASH_FOLDER", file}, {"OXLA_CRASH_MODE", "abort"}, {"OXLA_CRASH_MAX", "1"}});
    EXPECT_TRUE(KilledBy(chain.firstStatus, SIGABRT));
    ASSERT_EQ(chain.starts.size(), 2u);
    EXPECT_EQ(chain.starts[1], (std::vector<std::string>{m_helper, "/AppCrash",
                                                         file + "/dump/20200102_030405.dmp"}));
}

}  // namespace
