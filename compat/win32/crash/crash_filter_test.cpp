// The filter's real path: each test starts the helper program (crash_helper.cpp), which
// installs the filter and crashes; the filter writes its report and starts the helper again.
// This process becomes a child subreaper, so the restarted helpers, orphaned when their parent
// dies, are reaped here too: waiting for every descendant needs no sleep. A table of chains runs
// them side by side, each under a forked child of this process that is the subreaper of its own
// chain.
#include <errno.h>
#include <gtest/gtest.h>

#include <cstring>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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
    pid_t firstPid = 0;
};

bool KilledBy(int status, int signalNumber) {
    return WIFSIGNALED(status) && WTERMSIG(status) == signalNumber;
}

bool ExitedCleanly(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class CrashFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        m_helper = std::filesystem::canonical(OXLA_CRASH_HELPER_PATH).string();
    }

    std::string DumpPath(const std::string& name) const { return m_dir.Path("dump/" + name); }

    // Runs the helper with these settings and waits for it and every restart of it. `folder`
    // (default: the test's folder) holds the start log and is the program folder unless the
    // settings name another.
    ChainResult RunChain(const std::map<std::string, std::string>& settings,
                         const std::string& folder = "") {
        const std::string home = folder.empty() ? m_dir.Path() : folder;
        ChainResult result;
        SpawnAndReap(settings, home, &result);
        ReadStarts(home, &result);
        return result;
    }

    // RunChain for each settings at once, each in a folder of its own (`folders`, made here):
    // a forked child of this process starts the chain, becomes its subreaper and hands the exit
    // statuses back through a pipe.
    std::vector<ChainResult> RunChains(const std::vector<std::map<std::string, std::string>>& table,
                                       std::vector<std::string>* folders) {
        struct Running {
            pid_t child;
            int pipe;
        };
        std::vector<Running> running;
        for (size_t i = 0; i < table.size(); ++i) {
            folders->push_back(m_dir.Path("chain" + std::to_string(i)));
            std::filesystem::create_directories(folders->back());
            int ends[2];
            EXPECT_EQ(pipe(ends), 0);
            const pid_t child = fork();
            if (child == 0) {
                close(ends[0]);
                ChainResult result;
                const bool ok = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0 &&
                                SpawnAndReap(table[i], folders->back(), &result);
                std::string text = std::to_string(ok ? 1 : 0) + " " + std::to_string(result.firstPid) +
                                   " " + std::to_string(result.firstStatus);
                for (int status : result.laterStatuses) {
                    text += " " + std::to_string(status);
                }
                const bool written = write(ends[1], text.data(), text.size()) ==
                                     static_cast<ssize_t>(text.size());
                _exit(written ? 0 : 1);
            }
            close(ends[1]);
            EXPECT_GT(child, 0);
            running.push_back({child, ends[0]});
        }
        std::vector<ChainResult> results(table.size());
        for (size_t i = 0; i < running.size(); ++i) {
            std::string text;
            char buffer[256];
            ssize_t got;
            while ((got = read(running[i].pipe, buffer, sizeof buffer)) > 0) {
                text.append(buffer, static_cast<size_t>(got));
            }
            close(running[i].pipe);
            int status = 0;
            EXPECT_EQ(waitpid(running[i].child, &status, 0), running[i].child);
            EXPECT_TRUE(ExitedCleanly(status)) << "chain " << i << ": " << status;
            std::istringstream fields(text);
            int ok = 0;
            fields >> ok >> results[i].firstPid >> results[i].firstStatus;
            EXPECT_EQ(ok, 1) << "chain " << i << " could not be started or reaped";
            int later;
            while (fields >> later) {
                results[i].laterStatuses.push_back(later);
            }
            ReadStarts((*folders)[i], &results[i]);
        }
        return results;
    }

    // Starts the helper and reaps it and every descendant. False when it could not be started.
    bool SpawnAndReap(const std::map<std::string, std::string>& settings, const std::string& home,
                      ChainResult* result) {
        std::map<std::string, std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const size_t equals = text.find('=');
            if (equals != std::string::npos) {
                env[text.substr(0, equals)] = text.substr(equals + 1);
            }
        }
        env["OXLA_CRASH_LOG"] = home + "/starts.log";
        env["OXLA_CRASH_FOLDER"] = home;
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

        pid_t first = 0;
        const int spawned =
            posix_spawn(&first, m_helper.c_str(), nullptr, nullptr, argv.data(), envp.data());
        EXPECT_EQ(spawned, 0);
        if (spawned != 0) {
            return false;
        }
        result->firstPid = first;
        for (;;) {
            int status = 0;
            const pid_t pid = waitpid(-1, &status, 0);
            if (pid < 0) {
                if (errno == EINTR) {
                    continue;
                }
                // In a chain's forked child a failed expectation is not seen: a false result is.
                if (errno != ECHILD) {
                    ADD_FAILURE() << "waitpid: " << std::strerror(errno);
                    return false;
                }
                break;
            }
            if (pid == first) {
                result->firstStatus = status;
            } else {
                result->laterStatuses.push_back(status);
            }
        }
        return true;
    }

    // The starts and faults the helpers logged in `home`.
    static void ReadStarts(const std::string& home, ChainResult* result) {
        std::istringstream log(oxla_testing::ReadFileOrEmpty(home + "/starts.log"));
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
                result->starts.emplace_back(fields.begin() + 1, fields.end());
            } else if (fields[0].rfind("fault ", 0) == 0) {
                result->faults.push_back(fields[0].substr(6));
            }
        }
    }

    std::vector<std::string> RestartArgv(const std::string& dumpName,
                                         const std::string& folder = "") const {
        return {m_helper, "/AppCrash",
                folder.empty() ? DumpPath(dumpName) : folder + "/dump/" + dumpName};
    }

    oxla_testing::TempDir m_dir{"oxla_crash"};
    std::string m_helper;
};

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
    // Only the first start crashes; the restart ends normally.
    std::vector<std::map<std::string, std::string>> table;
    for (const Case& c : cases) {
        table.push_back({{"OXLA_CRASH_MODE", c.mode}, {"OXLA_CRASH_MAX", "1"}});
    }
    std::vector<std::string> folders;
    const std::vector<ChainResult> chains = RunChains(table, &folders);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const ChainResult& chain = chains[i];
        SCOPED_TRACE(c.mode);
        EXPECT_TRUE(KilledBy(chain.firstStatus, c.signalNumber)) << chain.firstStatus;
        ASSERT_EQ(chain.laterStatuses.size(), 1u);
        EXPECT_TRUE(ExitedCleanly(chain.laterStatuses[0])) << chain.laterStatuses[0];
        ASSERT_EQ(chain.starts.size(), 2u);
        EXPECT_EQ(chain.starts[1], RestartArgv("20200102_030405.dmp", folders[i]));
        const std::string report =
            oxla_testing::ReadFileOrEmpty(folders[i] + "/dump/20200102_030405.dmp");
        EXPECT_NE(report.find(c.line), std::string::npos) << report;
        // raise and abort send the signal from the process itself.
        EXPECT_EQ(report.find("\nsender: pid " + std::to_string(chain.firstPid) + "\n") !=
                      std::string::npos,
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
    // The third start, if any, ends normally.
    std::vector<std::map<std::string, std::string>> table;
    for (const Case& c : cases) {
        table.push_back({{"OXLA_CRASH_MODE", "abort"},
                         {"OXLA_CRASH_ELAPSED", c.elapsed},
                         {"OXLA_CRASH_WINDOW", c.window},
                         {"OXLA_CRASH_MAX", "2"}});
    }
    std::vector<std::string> folders;
    const std::vector<ChainResult> chains = RunChains(table, &folders);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const ChainResult& chain = chains[i];
        SCOPED_TRACE(std::string(c.elapsed) + " s, window " + c.window + " s");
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
