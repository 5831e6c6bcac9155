// Files written under a name another user may have made first: what was planted under the name
// (a link to a file of the user's, a file, a folder) gets nothing, the file behind a link is never
// touched, and what cannot be written so is refused with the reason. Real files in a folder of
// the test's own; "another user" is a forked child that became nobody (root only).
#include "pathsearch/private_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/child_process.h"
#include "oxla_testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr char kTargetText[] = "the user's own file\n";

std::string Read(const std::string& path) {
    return oxla_testing::ReadFile(path).value_or("<none>");
}

bool IsLink(const std::string& path) {
    return fs::is_symlink(fs::symlink_status(path));
}

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// `body` run in a forked child that became `uid` in the folder `cwd` (entered first, so that
// the folders above it need not be open to `uid`); what it returns, or "<failed>".
std::string RunAs(uid_t uid, const std::string& cwd, const std::function<std::string()>& body) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return "<failed>";
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        if (::chdir(cwd.c_str()) != 0 || ::setresgid(uid, uid, uid) != 0 ||
            ::setresuid(uid, uid, uid) != 0) {
            ::_exit(3);
        }
        const std::string said = body();
        const bool written =
            ::write(pipeFds[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(pipeFds[1]);
    std::string said;
    char buffer[4096];
    for (;;) {
        pollfd readable{pipeFds[0], POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(oxla_testing::kLocalWaitBound.count())) != 1) {
            break;
        }
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        said.append(buffer, static_cast<size_t>(got));
    }
    ::close(pipeFds[0]);
    const int status =
        oxla_testing::ReapWithin(pid, "the other user", oxla_testing::kLocalWaitBound);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? said : "<failed>";
}

// Scenario: the player's page report is "report.txt" in a folder others can write; before it
// starts, someone put links (to a file of the user's), a file or a folder under the report's
// name and its ".part". The report replaces the name itself, never the file a link leads to;
// where a name cannot be removed or replaced it is refused, and says which name and why.
TEST(PrivateFileTest, AReplacedFileNeverWritesThroughWhatWasPlantedUnderItsNames) {
    oxla_testing::TempDir dir("private_file_replace");
    const std::string target = dir.Path("target");
    const std::string report = dir.Path("report.txt");
    const std::string part = report + ".part";
    auto linkToTarget = [&](const std::string& name) { fs::create_symlink(target, name); };
    auto fullFolder = [](const std::string& name) {
        fs::create_directories(name);
        std::ofstream(name + "/kept") << "x";
    };
    struct Case {
        const char* name;
        std::function<void()> plant;
        const char* refusal;  // "" written; else part of the reason
    };
    const Case cases[] = {
        {"nothing there", [] {}, ""},
        {"an earlier report", [&] { std::ofstream(report) << "old"; }, ""},
        {"the report a link", [&] { linkToTarget(report); }, ""},
        {"its .part a link", [&] { linkToTarget(part); }, ""},
        {"both links", [&] { linkToTarget(report); linkToTarget(part); }, ""},
        {"its .part a link to a file not there yet",
         [&] { fs::create_symlink(dir.Path("made-through-the-link"), part); }, ""},
        {"its .part a folder that cannot be removed",
         [&] { linkToTarget(report); fullFolder(part); }, ".part could not be made new"},
        {"the report a folder that cannot be replaced", [&] { fullFolder(report); },
         "report.txt could not be replaced"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : {report, part, dir.Path("made-through-the-link")}) {
            fs::remove_all(name);
        }
        std::ofstream(target, std::ios::trunc) << kTargetText;
        c.plant();
        const bool wasLink = IsLink(report);
        std::string why;
        const bool written = pathsearch::ReplaceFileWhole(report, "http://page\ntext", &why);
        EXPECT_EQ(Read(target), kTargetText) << "the file behind a link is untouched";
        EXPECT_FALSE(fs::exists(dir.Path("made-through-the-link")));
        if (c.refusal[0] == '\0') {
            ASSERT_TRUE(written) << why;
            EXPECT_FALSE(IsLink(report));
            EXPECT_EQ(Read(report), "http://page\ntext");
            EXPECT_EQ(ModeOf(report), 0600u);
            EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
        } else {
            EXPECT_FALSE(written);
            EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
            EXPECT_EQ(why.find("http://page"), std::string::npos) << "never the text";
            EXPECT_EQ(IsLink(report), wasLink) << "the report's name left as it was";
        }
    }
}

// Scenario: the same, in a folder anyone may write with the sticky bit (a shared temporary
// area), where the names were planted by another user: the user's process may neither remove
// nor replace them, so the report is refused, and what the links lead to is untouched. The
// user is played by nobody; the planter by root.
TEST(PrivateFileTest, InAStickyFolderAnotherUsersNamesRefuseTheReport) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can play two users";
    }
    oxla_testing::TempDir dir("private_file_sticky");
    const std::string area = dir.Path("area");
    ASSERT_EQ(::mkdir(area.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(area.c_str(), 01777), 0);
    const std::string target = area + "/target";
    const std::string report = area + "/report.txt";
    for (const bool reportLinked : {false, true}) {
        SCOPED_TRACE(reportLinked ? "the report and its .part links" : "its .part a link");
        fs::remove(report);
        fs::remove(report + ".part");
        std::ofstream(target, std::ios::trunc) << kTargetText;
        ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0) << "the user's own file";
        fs::create_symlink(target, report + ".part");
        if (reportLinked) {
            fs::create_symlink(target, report);
        }
        const std::string said = RunAs(kNobody, area, [] {
            std::string why;
            return pathsearch::ReplaceFileWhole("report.txt", "secret text", &why) ? "written"
                                                                                    : why;
        });
        EXPECT_NE(said.find(".part could not be made new (File exists)"), std::string::npos)
            << said;
        EXPECT_EQ(Read(target), kTargetText);
        EXPECT_TRUE(IsLink(report + ".part"));
    }
}

// Scenario: a report appended to line by line ("record:<file>", the heap reports), its name in a
// folder others can write. It is a file made new, or later the same private file of the user's
// own; anything else under the name (a link, a file open to others or of another user, a file
// with a second name, a FIFO, a folder) is refused without touching it or what it leads to.
TEST(PrivateFileTest, AnAppendedFileIsOneMadeNewOrAPrivateOneOfTheUsersOwn) {
    oxla_testing::TempDir dir("private_file_append");
    const std::string target = dir.Path("target");
    const std::string file = dir.Path("nav.txt");
    struct Case {
        const char* name;
        std::function<void()> plant;
        const char* refusal;  // "" accepted; else part of the reason
        bool asRoot = false;
    };
    const Case cases[] = {
        {"nothing there", [] {}, ""},
        {"the user's private file from an earlier line",
         [&] {
             const int fd = pathsearch::OpenPrivateFileToAppend(file, nullptr);
             ASSERT_GE(fd, 0);
             ::close(fd);
         },
         ""},
        {"a link to the user's file", [&] { fs::create_symlink(target, file); },
         "could not be opened without following a link"},
        {"a link to a file not there yet",
         [&] { fs::create_symlink(dir.Path("made-through-the-link"), file); },
         "could not be opened without following a link"},
        {"a file open to others",
         [&] {
             std::ofstream(file) << "planted\n";
             fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write |
                                       fs::perms::others_read,
                             fs::perm_options::replace);
         },
         "is not a private file"},
        {"a second name of the user's file", [&] { fs::create_hard_link(target, file); },
         "is not a private file"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "exists and"},
        {"a folder", [&] { fs::create_directories(file + "/inner"); }, "exists and"},
        {"another user's private file",
         [&] {
             std::ofstream(file) << "planted\n";
             fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write,
                             fs::perm_options::replace);
             ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
         },
         "is not a private file", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asRoot && ::geteuid() != 0) {
            continue;  // only root can give a file to another user
        }
        fs::remove_all(file);
        fs::remove_all(dir.Path("made-through-the-link"));
        std::ofstream(target, std::ios::trunc) << kTargetText;
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace);
        ASSERT_NO_FATAL_FAILURE(c.plant());
        const std::string before = IsLink(file) || !fs::is_regular_file(file) ? "" : Read(file);
        std::string why;
        const int fd = pathsearch::OpenPrivateFileToAppend(file, &why);
        if (fd >= 0) {
            EXPECT_EQ(::write(fd, "line\n", 5), 5);
            ::close(fd);
        }
        EXPECT_EQ(Read(target), kTargetText) << "the file behind a name is untouched";
        EXPECT_FALSE(fs::exists(dir.Path("made-through-the-link")));
        if (c.refusal[0] == '\0') {
            EXPECT_GE(fd, 0) << why;
            EXPECT_EQ(Read(file), before + "line\n");
            EXPECT_EQ(ModeOf(file), 0600u);
        } else {
            EXPECT_LT(fd, 0);
            EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
            EXPECT_NE(why.find(file), std::string::npos) << why;
            if (!before.empty()) {
                EXPECT_EQ(Read(file), before) << "the planted file gets nothing";
            }
        }
    }
}

// A file kept to be written again (a download's unfinished package, which becomes its output):
// opened only as a regular file of the user's own with one name, never through a link and
// never waiting on a FIFO, whatever access it gives others; OpenOwnPrivateFile also refuses the
// one open to others. Nothing is written through a name refused.
TEST(PrivateFileTest, AnOwnFileIsARegularFileOfTheUsersOwnWithOneNameWhateverItsMode) {
    oxla_testing::TempDir dir("private_file_own");
    const std::string target = dir.Path("target");
    const std::string file = dir.Path("package.gr");
    struct Case {
        const char* name;
        std::function<void()> plant;
        bool own;      // OpenOwnFile opens it
        bool private_; // OpenOwnPrivateFile opens it
        bool asRoot = false;
    };
    const auto planted = [&](fs::perms perms) {
        std::ofstream(file) << "planted\n";
        fs::permissions(file, perms, fs::perm_options::replace);
    };
    const auto rw = fs::perms::owner_read | fs::perms::owner_write;
    const Case cases[] = {
        {"the user's private file", [&] { planted(rw); }, true, true},
        {"the user's file others may read",
         [&] { planted(rw | fs::perms::group_read | fs::perms::others_read); }, true, false},
        {"a link to the user's file", [&] { fs::create_symlink(target, file); }, false, false},
        {"a second name of the user's file", [&] { fs::create_hard_link(target, file); }, false,
         false},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, false, false},
        {"a folder", [&] { fs::create_directories(file); }, false, false},
        {"another user's file",
         [&] {
             planted(rw | fs::perms::others_read);
             ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
         },
         false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asRoot && ::geteuid() != 0) {
            continue;  // only root can give a file to another user
        }
        std::ofstream(target, std::ios::trunc) << kTargetText;
        fs::permissions(target, rw, fs::perm_options::replace);
        for (const bool privateOnly : {false, true}) {
            SCOPED_TRACE(privateOnly ? "OpenOwnPrivateFile" : "OpenOwnFile");
            fs::remove_all(file);
            ASSERT_NO_FATAL_FAILURE(c.plant());
            std::string why;
            const int fd = privateOnly ? pathsearch::OpenOwnPrivateFile(file, O_RDWR, &why)
                                       : pathsearch::OpenOwnFile(file, O_RDWR, &why);
            if (fd >= 0) {
                EXPECT_EQ(::pwrite(fd, "written", 7, 0), 7);
                ::close(fd);
            }
            EXPECT_EQ(fd >= 0, privateOnly ? c.private_ : c.own) << why;
            if (fd < 0) {
                EXPECT_NE(why.find(file), std::string::npos) << why;
            }
            EXPECT_EQ(Read(target), kTargetText) << "the file behind a name is untouched";
        }
    }
}

}  // namespace
