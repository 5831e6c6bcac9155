// The user's folders in the temporary area: one folder per user for every process and run, found
// again by its owner when someone else took the usual name; the run's own folder when even that
// cannot be had, removed by a later start once its run is gone. Each row in a TMPDIR of its own;
// the processes are real (forked), and so are the folders.
#include "pathsearch/private_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "diag/diag.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/child_process.h"
#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"
#include "pathsearch/run_name.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string UserName() {
    return "oxla-" + std::to_string(::geteuid());
}

// The entries of `area` whose names match `pattern`.
std::vector<std::string> Matching(const std::string& area, const std::string& pattern) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(area)) {
        if (std::regex_match(entry.path().filename().string(), std::regex(pattern))) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

// A process of the user's: runs `body` in a forked child, which writes what it returns and a
// line break to the test, then waits until `hold` is closed (when given) and ends without its
// exit handlers.
struct UserRun {
    pid_t pid = -1;
    int hold = -1;
    std::string said;
};

UserRun StartRun(const std::function<std::string()>& body, bool stay) {
    UserRun run;
    int toParent[2];
    int toChild[2];
    if (::pipe2(toParent, O_CLOEXEC) != 0 || ::pipe2(toChild, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return run;
    }
    run.pid = ::fork();
    if (run.pid == 0) {
        ::close(toParent[0]);
        ::close(toChild[1]);
        const std::string said = body() + "\n";
        if (::write(toParent[1], said.data(), said.size()) != static_cast<ssize_t>(said.size())) {
            ::_exit(3);
        }
        char go = 0;
        while (stay && ::read(toChild[0], &go, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    run.hold = toChild[1];
    char buffer[4096];
    while (run.said.find('\n') == std::string::npos) {
        pollfd readable{toParent[0], POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(oxla_testing::kLocalWaitBound.count())) != 1) {
            ADD_FAILURE() << "the run said nothing";
            break;
        }
        const ssize_t got = ::read(toParent[0], buffer, sizeof(buffer));
        if (got <= 0) {
            break;
        }
        run.said.append(buffer, static_cast<size_t>(got));
    }
    ::close(toParent[0]);
    run.said = run.said.substr(0, run.said.find('\n'));
    if (!stay) {
        ::close(run.hold);
        run.hold = -1;
        EXPECT_TRUE(WIFEXITED(oxla_testing::ReapWithin(run.pid, "a run", oxla_testing::kLocalWaitBound)));
    }
    return run;
}

// What one more process of the user's gets for `name`.
std::string NextProcessGets(const std::string& name) {
    return StartRun([&] { return pathsearch::UserFolderInTemporaryArea(name); }, false).said;
}

// The diagnostic sink's lines, collected for the life of the object.
class CollectedReports {
public:
    CollectedReports() {
        diag::SetSink([this](std::string_view area, std::string_view text) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(std::string(area) + ": " + std::string(text));
        });
    }
    ~CollectedReports() { diag::SetSink({}); }
    int CountContaining(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(std::count_if(m_lines.begin(), m_lines.end(), [&](const auto& l) {
            return l.find(text) != std::string::npos;
        }));
    }

private:
    std::mutex m_mutex;  // guards m_lines
    std::vector<std::string> m_lines;
};

// Scenario: a system user without a home asks for its folder again and again, in one process
// and the next. Where someone else took the usual name first (another user's folder, one open
// to everybody, a link, a file), the user's own folder under a name it made is found again by
// every later call and process: one folder, not one per process, and the taken name is said
// once. What was in the usual name's place is not touched.
TEST(PrivateFolderTest, TheUsersFolderIsFoundAgainByEveryProcess) {
    oxla_testing::TempDir dir("private_folder");
    oxla_testing::ScopedEnvironment env;
    const std::string user = UserName();
    enum class Expect { kUsual, kFoundAgain, kRunsOwn };
    struct Case {
        const char* name;
        std::function<void(const std::string& area)> prepare;
        Expect expect;
        bool asRoot;
    };
    const Case cases[] = {
        {"nothing there", [](const std::string&) {}, Expect::kUsual, false},
        {"made by an earlier run",
         [&](const std::string& area) {
             ASSERT_EQ(::mkdir((area + "/" + user).c_str(), 0700), 0);
             ASSERT_EQ(::mkdir((area + "/" + user + "/download").c_str(), 0700), 0);
         },
         Expect::kUsual, false},
        {"made first by another user",
         [&](const std::string& area) {
             ASSERT_EQ(::mkdir((area + "/" + user).c_str(), 0700), 0);
             ASSERT_EQ(::chown((area + "/" + user).c_str(), kNobody, kNobody), 0);
         },
         Expect::kFoundAgain, true},
        {"made first by another user, open to everybody",
         [&](const std::string& area) {
             ASSERT_EQ(::mkdir((area + "/" + user).c_str(), 0777), 0);
             ASSERT_EQ(::chmod((area + "/" + user).c_str(), 0777), 0);
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown((area + "/" + user).c_str(), kNobody, kNobody), 0);
             }
         },
         Expect::kFoundAgain, false},
        {"a link to a private folder",
         [&](const std::string& area) {
             ASSERT_EQ(::mkdir((area + "/elsewhere").c_str(), 0700), 0);
             fs::create_directory_symlink(area + "/elsewhere", area + "/" + user);
         },
         Expect::kFoundAgain, false},
        {"a file",
         [&](const std::string& area) { ASSERT_TRUE(std::ofstream(area + "/" + user).good()); },
         Expect::kFoundAgain, false},
        {"its inner folder a link",
         [&](const std::string& area) {
             ASSERT_EQ(::mkdir((area + "/" + user).c_str(), 0700), 0);
             ASSERT_EQ(::mkdir((area + "/elsewhere").c_str(), 0700), 0);
             fs::create_directory_symlink(area + "/elsewhere", area + "/" + user + "/download");
         },
         Expect::kRunsOwn, false},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asRoot && ::geteuid() != 0) {
            continue;  // only root can give a folder to another user
        }
        CollectedReports reports;
        const std::string area = dir.Path("area" + std::to_string(row++));
        ASSERT_EQ(::mkdir(area.c_str(), 0755), 0);
        ASSERT_TRUE(env.Set("TMPDIR", area + "/"));
        ASSERT_NO_FATAL_FAILURE(c.prepare(area));
        EXPECT_EQ(pathsearch::TemporaryArea(), area);

        const std::string first = pathsearch::UserFolderInTemporaryArea("download");
        const std::string second = pathsearch::UserFolderInTemporaryArea("download");
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(second, first) << "one for the process";
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(first))) << first;
        EXPECT_EQ(ModeOf(first), 0700u) << first;
        EXPECT_TRUE(!fs::exists(area + "/elsewhere") || fs::is_empty(area + "/elsewhere"));
        switch (c.expect) {
            case Expect::kUsual:
                EXPECT_EQ(first, area + "/" + user + "/download");
                EXPECT_EQ(NextProcessGets("download"), first);
                EXPECT_EQ(reports.CountContaining("is not a private folder"), 0);
                break;
            case Expect::kFoundAgain: {
                EXPECT_TRUE(std::regex_match(first, std::regex(area + "/" + user +
                                                               "-[A-Za-z0-9]{6}/download")))
                    << first;
                EXPECT_EQ(ModeOf(fs::path(first).parent_path()), 0700u);
                // The next processes, and another name in them and in this one.
                EXPECT_EQ(NextProcessGets("download"), first);
                EXPECT_EQ(NextProcessGets("download"), first);
                const std::string data = pathsearch::UserFolderInTemporaryArea("data");
                EXPECT_EQ(fs::path(data).parent_path(), fs::path(first).parent_path());
                EXPECT_EQ(NextProcessGets("data"), data);
                EXPECT_EQ(Matching(area, user + "-.*").size(), 1u);
                EXPECT_EQ(reports.CountContaining(area + "/" + user + " is not a private folder"),
                          1)
                    << "said once by this process";
                break;
            }
            case Expect::kRunsOwn:
                EXPECT_TRUE(std::regex_match(
                    first, std::regex(area + "/oxla-download-" + pathsearch::OwnRunTag() +
                                      "-[A-Za-z0-9]{6}")))
                    << first;
                break;
        }
    }
    ASSERT_TRUE(env.Set("TMPDIR", dir.Path("missing")));
    EXPECT_EQ(pathsearch::UserFolderInTemporaryArea("download"), "");
}

// Scenario: the usual name is taken and several processes of the user start at the same moment
// (the client and a player opened from the desktop): each makes or finds the user's folder, and
// they all get the same one.
TEST(PrivateFolderTest, ProcessesStartingTogetherFindOneFolder) {
    oxla_testing::TempDir dir("private_folder_together");
    oxla_testing::ScopedEnvironment env;
    const std::string area = dir.Path("area");
    ASSERT_EQ(::mkdir(area.c_str(), 0755), 0);
    ASSERT_TRUE(env.Set("TMPDIR", area));
    ASSERT_TRUE(std::ofstream(area + "/" + UserName()).good());
    int start[2];
    ASSERT_EQ(::pipe2(start, O_CLOEXEC), 0);
    std::vector<std::pair<pid_t, int>> children;
    for (int i = 0; i < 8; ++i) {
        int answer[2];
        ASSERT_EQ(::pipe2(answer, O_CLOEXEC), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(start[1]);
            ::close(answer[0]);
            char byte = 0;
            while (::read(start[0], &byte, 1) < 0 && errno == EINTR) {
            }
            const std::string folder = pathsearch::UserFolderInTemporaryArea("download") + "\n";
            const bool written =
                ::write(answer[1], folder.data(), folder.size()) == static_cast<ssize_t>(folder.size());
            ::_exit(written ? 0 : 3);
        }
        ::close(answer[1]);
        children.emplace_back(pid, answer[0]);
    }
    ::close(start[0]);
    ::close(start[1]);  // all start
    std::vector<std::string> answers;
    for (const auto& [pid, fd] : children) {
        std::string text;
        char buffer[4096];
        for (;;) {
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, static_cast<int>(oxla_testing::kLocalWaitBound.count())) != 1) {
                ADD_FAILURE() << "no answer from " << pid;
                break;
            }
            const ssize_t got = ::read(fd, buffer, sizeof(buffer));
            if (got <= 0) {
                break;
            }
            text.append(buffer, static_cast<size_t>(got));
        }
        ::close(fd);
        EXPECT_TRUE(WIFEXITED(oxla_testing::ReapWithin(pid, "a run", oxla_testing::kLocalWaitBound)));
        answers.push_back(text);
    }
    ASSERT_EQ(answers.size(), 8u);
    for (const std::string& answer : answers) {
        EXPECT_EQ(answer, answers.front());
    }
    EXPECT_EQ(Matching(area, UserName() + "-.*").size(), 1u);
}

// Scenario: runs that could not have the user's folder kept folders of their own, named after
// the run; some were killed (one already collected by its parent, one not yet: a zombie), one
// still runs. The next start removes the killed runs' folders with what is in them and keeps the
// live run's; a folder named after a killed run that is open to others, a link, or (as root)
// another user's is not touched, nor is what the link leads to.
TEST(PrivateFolderTest, AStartRemovesTheFoldersOfTheUsersDeadRunsOnly) {
    oxla_testing::TempDir dir("private_folder_sweep");
    oxla_testing::ScopedEnvironment env;
    const std::string area = dir.Path("area");
    ASSERT_EQ(::mkdir(area.c_str(), 0755), 0);
    ASSERT_TRUE(env.Set("TMPDIR", area));
    // The usual folder is the user's, but its inner folder is not private: each run makes its own.
    const std::string user = area + "/" + UserName();
    ASSERT_EQ(::mkdir(user.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.Path("elsewhere").c_str(), 0700), 0);
    fs::create_directory_symlink(dir.Path("elsewhere"), user + "/download");

    auto makeFolderAndFill = [] {
        const std::string folder = pathsearch::UserFolderInTemporaryArea("download");
        std::ofstream(folder + "/lesson.zip") << "bytes";
        ::mkdir((folder + "/unpacked").c_str(), 0700);
        std::ofstream(folder + "/unpacked/part") << "bytes";
        return folder + " " + pathsearch::OwnRunTag();
    };
    UserRun reaped = StartRun(makeFolderAndFill, true);
    UserRun zombie = StartRun(makeFolderAndFill, true);
    UserRun live = StartRun(makeFolderAndFill, true);
    auto folderOf = [](const UserRun& run) { return run.said.substr(0, run.said.find(' ')); };
    const std::string deadTag = reaped.said.substr(reaped.said.find(' ') + 1);
    for (const UserRun* run : {&reaped, &zombie, &live}) {
        ASSERT_TRUE(std::regex_match(folderOf(*run),
                                     std::regex(area + "/oxla-download-[0-9]+-[0-9]+-.{6}")))
            << run->said;
        ASSERT_TRUE(Exists(folderOf(*run) + "/unpacked/part"));
    }
    ASSERT_EQ(::kill(reaped.pid, SIGKILL), 0);
    ASSERT_TRUE(WIFSIGNALED(oxla_testing::ReapWithin(reaped.pid, "a run", oxla_testing::kLocalWaitBound)));
    ASSERT_EQ(::kill(zombie.pid, SIGKILL), 0);
    {
        siginfo_t ended{};  // ended, and left unreaped
        ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie.pid), &ended, WEXITED | WNOWAIT), 0);
    }

    // Named after the reaped run, but not the user's private folders.
    const std::string named = area + "/oxla-download-" + deadTag + "-";
    ASSERT_EQ(::mkdir((named + "open00").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((named + "open00").c_str(), 0755), 0);
    std::ofstream(named + "open00/kept") << "x";
    ASSERT_EQ(::mkdir(dir.Path("target").c_str(), 0700), 0);
    std::ofstream(dir.Path("target") + "/kept") << "x";
    fs::create_directory_symlink(dir.Path("target"), named + "link00");
    if (::geteuid() == 0) {
        ASSERT_EQ(::mkdir((named + "other0").c_str(), 0700), 0);
        std::ofstream(named + "other0/kept") << "x";
        ASSERT_EQ(::chown((named + "other0").c_str(), kNobody, kNobody), 0);
    }

    // The next start: another process of the user's asks for a folder.
    const std::string next = NextProcessGets("download");
    EXPECT_FALSE(Exists(folderOf(reaped)));
    EXPECT_FALSE(Exists(folderOf(zombie))) << "a zombie's run has ended";
    EXPECT_TRUE(Exists(folderOf(live) + "/unpacked/part"));
    EXPECT_TRUE(Exists(named + "open00/kept"));
    EXPECT_TRUE(Exists(named + "link00"));
    EXPECT_TRUE(Exists(dir.Path("target") + "/kept"));
    if (::geteuid() == 0) {
        EXPECT_TRUE(Exists(named + "other0/kept"));
    }
    // That start's own folder went with it too (it ended without its handlers, and is reaped).
    EXPECT_FALSE(next.empty());

    ASSERT_TRUE(WIFSIGNALED(oxla_testing::ReapWithin(zombie.pid, "a run", oxla_testing::kLocalWaitBound)));
    ::close(live.hold);
    ASSERT_TRUE(WIFEXITED(oxla_testing::ReapWithin(live.pid, "a run", oxla_testing::kLocalWaitBound)));
    EXPECT_EQ(pathsearch::UserFolderInTemporaryArea("download").rfind(area + "/oxla-download-", 0),
              0u);
    EXPECT_FALSE(Exists(folderOf(live))) << "once its run is gone";
    EXPECT_FALSE(Exists(next)) << "once its run is gone";
    fs::remove_all(named + "open00");
    fs::remove_all(named + "other0");
}

// Scenario: a user without a home whose TMPDIR another user owns (or may write without the
// sticky bit). That user renamed the user's own folder, with a lesson and the settings in it,
// to the name of a run of the user's that is gone. The next start removes nothing there: a
// name proves nothing in such an area, and the folder is kept with what is in it. Where nobody
// else can rename the user's folders (the user's own area, sticky and open to all, as /tmp) a
// dead run's folder still goes. Root plays the owner of the area (chown), the user renames.
TEST(PrivateFolderTest, InAnAreaSomeoneElseCanRenameInAStartRemovesNothing) {
    oxla_testing::TempDir dir("private_folder_renamed");
    oxla_testing::ScopedEnvironment env;
    const std::string deadRun = StartRun([] { return pathsearch::OwnRunTag(); }, false).said;
    ASSERT_FALSE(deadRun.empty());
    struct Case {
        const char* name;
        uid_t owner;  // of the area
        mode_t mode;
        bool kept;
    };
    const Case cases[] = {
        {"another user's area", kNobody, 0755, true},
        {"another user's sticky area open to all", kNobody, 01777, true},
        {"the user's area others may write", ::geteuid(), 0777, true},
        {"the user's sticky area open to all", ::geteuid(), 01777, false},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.owner != ::geteuid() && ::geteuid() != 0) {
            continue;  // only root can give a folder to another user
        }
        CollectedReports reports;
        const std::string area = dir.Path("area" + std::to_string(row++));
        ASSERT_EQ(::mkdir(area.c_str(), 0700), 0);
        ASSERT_TRUE(env.Set("TMPDIR", area));
        const std::string mine = NextProcessGets("download");
        ASSERT_EQ(mine, area + "/" + UserName() + "/download");
        std::ofstream(mine + "/lesson.zip") << "bytes";
        std::ofstream(area + "/" + UserName() + "/settings.db") << "settings";
        ASSERT_EQ(::chmod(area.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(area.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        const std::string renamed = area + "/oxla-download-" + deadRun + "-abcDEF";
        ASSERT_EQ(::rename((area + "/" + UserName()).c_str(), renamed.c_str()), 0);

        // The next start (this process's first call for the area).
        EXPECT_FALSE(pathsearch::UserFolderInTemporaryArea("download").empty());
        if (c.kept) {
            EXPECT_TRUE(Exists(renamed + "/download/lesson.zip"));
            EXPECT_TRUE(Exists(renamed + "/settings.db"));
            EXPECT_EQ(reports.CountContaining(area + " belongs to uid"), 1);
        } else {
            EXPECT_FALSE(Exists(renamed)) << "a dead run's folder where only the user renames";
            EXPECT_EQ(reports.CountContaining("belongs to uid"), 0);
        }
        ASSERT_EQ(::chown(area.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    }
}

// The home HOME names counts only when it exists; without HOME, the password database's home
// does, when it exists.
TEST(PrivateFolderTest, TheHomeIsAnExistingFolder) {
    oxla_testing::TempDir dir("private_folder_home");
    oxla_testing::ScopedEnvironment env;
    ASSERT_TRUE(env.Set("HOME", dir.Path() + "/"));
    EXPECT_EQ(pathsearch::ExistingHome(), dir.Path());
    ASSERT_TRUE(env.Set("HOME", dir.Path("missing")));
    EXPECT_EQ(pathsearch::ExistingHome(), "");
    for (const char* unset : {"relative", ""}) {
        SCOPED_TRACE(unset);
        ASSERT_TRUE(env.Set("HOME", std::string(unset)));
        const std::string home = pathsearch::ExistingHome();
        EXPECT_NE(home, unset);
        EXPECT_TRUE(home.empty() || fs::is_directory(home)) << home;
    }
}

}  // namespace
