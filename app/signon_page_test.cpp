// Sign-on pages: the forwarding page's text, the private folder it is written in, and its
// removal after its time (the manual tick clock, the writing thread's timer) and at exit.
#include "signon_page.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"
#include "app/testing/requests_test_support.h"
#include "pathsearch/run_name.h"
#include "win32/clock.h"
#include "win32/messages.h"
#include "win32/process.h"
#include "win32/shell.h"

namespace {

constexpr char kSigned[] =
    "https://sso.example.test/uc/pc-op-web?tc=TICKET-7f3a&ud=1024&rl=https://h/a?b=1&c='\"<x>"
    "&signature=0123";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Runs the calling thread's due timers (and whatever else waits in its queue).
void PumpThreadMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&msg);
    }
}

class SignOnPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir(m_dir.Path("run").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(m_dir.Path("tmp").c_str(), 0700), 0);
        ASSERT_TRUE(m_env.Set("XDG_RUNTIME_DIR", m_dir.Path("run")));
        ASSERT_TRUE(m_env.Set("TMPDIR", m_dir.Path("tmp")));
    }
    void TearDown() override { ResetSignOnPagesForTesting(); }

    oxla_testing::TempDir m_dir{"oxla_signon_page"};
    oxla_testing::ScopedEnvironment m_env;  // XDG_RUNTIME_DIR, TMPDIR
};

// The signed address, whatever it holds, comes back exactly from each of the page's three
// forwarding places; nothing in it can end an attribute or start a tag.
TEST_F(SignOnPageTest, ThePageForwardsToTheExactAddressEscaped) {
    const std::string addresses[] = {
        kSigned,
        "https://sso.example.test/uc/pc-op-web?tc=T&ud=1&rl=https://h/%E8%AF%BE&signature=ab",
        "https://h.example/\"><script>alert(1)</script>",
    };
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        const std::string html = SignOnPageHtml(address);
        std::smatch found;
        ASSERT_TRUE(std::regex_search(html, found, std::regex("content=\"0;url=([^\"]*)\"")));
        EXPECT_EQ(requests_test::HtmlUnescape(found[1]), address);
        ASSERT_TRUE(
            std::regex_search(html, found, std::regex("<a id=\"signon\" href=\"([^\"]*)\"")));
        EXPECT_EQ(requests_test::HtmlUnescape(found[1]), address);
        EXPECT_NE(html.find("location.replace(document.getElementById(\"signon\").href)"),
                  std::string::npos);
        EXPECT_EQ(html.find("<script>alert"), std::string::npos);
        EXPECT_EQ(std::count(html.begin(), html.end(), '<'), 15);  // the page's own tags only
    }
}

// The page sits in a folder only this user can enter, is readable by this user only, and its
// name is new each time and nobody's guess.
TEST_F(SignOnPageTest, ThePageIsPrivateInAPrivateFolder) {
    const std::string first = PathOfFileAddress(WriteSignOnPage(kSigned));
    const std::string second = PathOfFileAddress(WriteSignOnPage(kSigned));
    ASSERT_FALSE(first.empty());
    const std::string folder = m_dir.Path("run") + "/oxla-pages";
    EXPECT_EQ(std::filesystem::path(first).parent_path(), folder);
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(first), 0600u);
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::regex_match(
        std::filesystem::path(first).filename().string(),
        std::regex("signon-" + std::to_string(::getpid()) + "-[0-9]+-[0-9a-f]{32}\\.html")))
        << first;
    EXPECT_EQ(ReadFile(first), SignOnPageHtml(kSigned));
}

// A runtime folder that is missing, relative, open to others or a link is not used: the page
// goes to a folder of this process's own, made with an unguessable name in TMPDIR, which goes
// with the last page at the end. Without any folder no page is written.
TEST_F(SignOnPageTest, WithoutAPrivateRuntimeFolderTheProcessMakesItsOwn) {
    ASSERT_EQ(::mkdir(m_dir.Path("open").c_str(), 0755), 0);
    std::filesystem::create_directory_symlink(m_dir.Path("run"), m_dir.Path("link"));
    const std::optional<std::string> runtimes[] = {std::nullopt, "relative/run", m_dir.Path("open"),
                                                   m_dir.Path("link")};
    for (const auto& runtime : runtimes) {
        SCOPED_TRACE(runtime.value_or("(unset)"));
        ASSERT_TRUE(m_env.Set("XDG_RUNTIME_DIR", runtime));
        const std::string page = PathOfFileAddress(WriteSignOnPage(kSigned));
        ASSERT_FALSE(page.empty());
        const std::string folder = std::filesystem::path(page).parent_path();
        EXPECT_TRUE(
            std::regex_match(folder, std::regex(m_dir.Path("tmp") + "/oxla-pages-" +
                                                std::to_string(::getpid()) + "-[0-9]+-.{6}")))
            << folder;
        EXPECT_EQ(ModeOf(folder), 0700u);
        EXPECT_EQ(ModeOf(page), 0600u);
        EXPECT_FALSE(Exists(m_dir.Path("open/oxla-pages")));
        RemoveAllSignOnPages();
        EXPECT_FALSE(Exists(page));
        EXPECT_FALSE(Exists(folder));
    }
    ASSERT_TRUE(m_env.Set("XDG_RUNTIME_DIR", std::nullopt));
    ASSERT_TRUE(m_env.Set("TMPDIR", m_dir.Path("missing")));
    EXPECT_EQ(WriteSignOnPage(kSigned), "");
}

// A page made by someone else in the runtime folder's place is never written through: the
// folder must be a private folder of ours.
TEST_F(SignOnPageTest, AnOpenPageFolderIsRefused) {
    ASSERT_EQ(::mkdir((m_dir.Path("run") + "/oxla-pages").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((m_dir.Path("run") + "/oxla-pages").c_str(), 0755), 0);
    const std::string page = PathOfFileAddress(WriteSignOnPage(kSigned));
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(std::filesystem::path(page).parent_path().string().rfind(m_dir.Path("tmp"), 0), 0u)
        << page;
}

// Scenario: the browser reads the page within its minute; after that the page, which holds the
// ticket, is removed by the writing thread's timer even when nothing else is opened.
TEST_F(SignOnPageTest, ThePageIsRemovedWhenItsTimeHasPassed) {
    win32::ScopedManualClockForTesting clock(1000);
    const std::string first = PathOfFileAddress(WriteSignOnPage(kSigned));
    win32::AdvanceClockForTesting(30000);
    const std::string second = PathOfFileAddress(WriteSignOnPage(kSigned));
    ASSERT_TRUE(Exists(first));
    win32::AdvanceClockForTesting(kSignOnPageLifeMs - 30000 - 1);
    PumpThreadMessages();
    EXPECT_TRUE(Exists(first));
    win32::AdvanceClockForTesting(1);
    PumpThreadMessages();
    EXPECT_FALSE(Exists(first));
    EXPECT_TRUE(Exists(second));
    win32::AdvanceClockForTesting(30000);
    PumpThreadMessages();
    EXPECT_FALSE(Exists(second));

    // A thread that serves no timers has its old pages removed by the next page it writes.
    const std::string third = PathOfFileAddress(WriteSignOnPage(kSigned));
    win32::AdvanceClockForTesting(kSignOnPageLifeMs);
    const std::string fourth = PathOfFileAddress(WriteSignOnPage(kSigned));
    EXPECT_FALSE(Exists(third));
    EXPECT_TRUE(Exists(fourth));
}

// A child process that writes one page in the runtime folder and one in a folder of its own
// in TMPDIR (no runtime folder), tells both paths and then waits for its pipe to close.
struct PageWriter {
    pid_t pid = -1;
    int hold = -1;  // closing it lets the child end
    std::string runtimePage;
    std::string fallbackPage;
};

PageWriter StartPageWriter() {
    PageWriter writer;
    int toParent[2];
    int toChild[2];
    if (::pipe(toParent) != 0 || ::pipe(toChild) != 0) {
        ADD_FAILURE() << "pipe";
        return writer;
    }
    writer.pid = ::fork();
    if (writer.pid == 0) {
        ::close(toParent[0]);
        ::close(toChild[1]);
        std::string paths = PathOfFileAddress(WriteSignOnPage(kSigned)) + "\n";
        ::unsetenv("XDG_RUNTIME_DIR");
        paths += PathOfFileAddress(WriteSignOnPage(kSigned)) + "\n";
        if (::write(toParent[1], paths.data(), paths.size()) !=
            static_cast<ssize_t>(paths.size())) {
            ::_exit(3);
        }
        char go = 0;
        while (::read(toChild[0], &go, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);  // no exit handlers: the pages stay for the test to see
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    writer.hold = toChild[1];
    std::string text;
    char buffer[4096];
    while (std::count(text.begin(), text.end(), '\n') < 2) {
        pollfd readable{toParent[0], POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(oxla_testing::kLocalWaitBound.count())) != 1) {
            break;
        }
        const ssize_t got = ::read(toParent[0], buffer, sizeof(buffer));
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(toParent[0]);
    std::istringstream lines(text);
    std::getline(lines, writer.runtimePage);
    std::getline(lines, writer.fallbackPage);
    return writer;
}

// Scenario: a client was killed (SIGKILL: no exit handler ran) after writing a sign-on page,
// which holds its ticket, in the runtime folder and in a folder of its own in TMPDIR; another
// client still runs with its pages. The next start removes the dead run's pages and folder and
// leaves the live run's, whatever its pid was; a folder named after a dead run that is not a
// private folder of this user's own is not touched, and a page named after no run goes only
// when its time has passed.
TEST_F(SignOnPageTest, AStartRemovesWhatAKilledRunLeftAndKeepsALiveRunsPages) {
    PageWriter killed = StartPageWriter();
    PageWriter live = StartPageWriter();
    ASSERT_GT(killed.pid, 0);
    ASSERT_GT(live.pid, 0);
    for (const PageWriter* writer : {&killed, &live}) {
        ASSERT_FALSE(writer->runtimePage.empty());
        ASSERT_FALSE(writer->fallbackPage.empty());
        ASSERT_TRUE(Exists(writer->runtimePage) && Exists(writer->fallbackPage));
        EXPECT_EQ(std::filesystem::path(writer->runtimePage).parent_path(),
                  m_dir.Path("run") + "/oxla-pages");
    }
    ASSERT_EQ(::kill(killed.pid, SIGKILL), 0);
    const int status =
        win32::EndChildWithin(killed.pid, static_cast<int>(oxla_testing::kLocalWaitBound.count()));
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    ::close(killed.hold);

    // Named after the killed run, but open to others, or a link to a private folder.
    const std::string killedFolder = std::filesystem::path(killed.fallbackPage).parent_path();
    const std::string runName = std::filesystem::path(killedFolder).filename().string();
    const std::string open =
        m_dir.Path("tmp") + "/" + runName.substr(0, runName.size() - 6) + "open00";
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    std::ofstream(open + "/signon-x.html") << "x";
    ASSERT_EQ(::mkdir(m_dir.Path("private").c_str(), 0700), 0);
    const std::string link =
        m_dir.Path("tmp") + "/" + runName.substr(0, runName.size() - 6) + "link00";
    std::filesystem::create_directory_symlink(m_dir.Path("private"), link);
    std::ofstream(m_dir.Path("private") + "/signon-y.html") << "y";
    // Written before pages carried their run: one old, one young.
    const std::string oldPage =
        m_dir.Path("run") + "/oxla-pages/signon-" + std::string(32, 'a') + ".html";
    const std::string youngPage =
        m_dir.Path("run") + "/oxla-pages/signon-" + std::string(32, 'b') + ".html";
    std::ofstream(oldPage) << "old";
    std::ofstream(youngPage) << "young";
    const timespec times[2] = {{::time(nullptr) - 61, 0}, {::time(nullptr) - 61, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, oldPage.c_str(), times, 0), 0);

    RemoveDeadRunsSignOnPages();

    EXPECT_FALSE(Exists(killed.runtimePage));
    EXPECT_FALSE(Exists(killed.fallbackPage));
    EXPECT_FALSE(Exists(killedFolder));
    EXPECT_TRUE(Exists(live.runtimePage));
    EXPECT_TRUE(Exists(live.fallbackPage));
    EXPECT_TRUE(Exists(open + "/signon-x.html"));
    EXPECT_TRUE(Exists(link));
    EXPECT_TRUE(Exists(m_dir.Path("private") + "/signon-y.html"));
    EXPECT_FALSE(Exists(oldPage));
    EXPECT_TRUE(Exists(youngPage));

    // The live run ends without its handlers too; then its leftovers go the same way.
    ::close(live.hold);
    ASSERT_TRUE(WIFEXITED(
        win32::EndChildWithin(live.pid, static_cast<int>(oxla_testing::kLocalWaitBound.count()))));
    RemoveDeadRunsSignOnPages();
    EXPECT_FALSE(Exists(live.runtimePage));
    EXPECT_FALSE(Exists(live.fallbackPage));
    EXPECT_FALSE(Exists(std::filesystem::path(live.fallbackPage).parent_path()));
}

// The run of a process that ended without its exit handlers (killed and collected), as its
// names carry it.
std::string KilledRunTag() {
    int toParent[2];
    if (::pipe(toParent) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string tag = pathsearch::OwnRunTag() + "\n";
        if (::write(toParent[1], tag.data(), tag.size()) != static_cast<ssize_t>(tag.size())) {
            ::_exit(3);
        }
        ::pause();
        ::_exit(0);
    }
    ::close(toParent[1]);
    std::string tag;
    char buffer[256];
    pollfd readable{toParent[0], POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(oxla_testing::kLocalWaitBound.count())) == 1) {
        const ssize_t got = ::read(toParent[0], buffer, sizeof(buffer));
        tag.assign(buffer, got > 0 ? static_cast<size_t>(got) : 0);
    }
    ::close(toParent[0]);
    ::kill(child, SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(
        win32::EndChildWithin(child, static_cast<int>(oxla_testing::kLocalWaitBound.count()))));
    return tag.substr(0, tag.find('\n'));
}

// Scenario: a page named after a killed run lies in a folder the sweep must not work in: the
// runtime page folder or a temporary folder named after the run that is open to others, a link
// to a private folder, or (as root) another user's folder; or a runtime folder open to others.
// Each keeps its page; the same page in the user's own private folder goes.
TEST_F(SignOnPageTest, AStartKeepsAKilledRunsPageInAFolderNotPrivateToTheUser) {
    const std::string dead = KilledRunTag();
    ASSERT_TRUE(std::regex_match(dead, std::regex("[0-9]+-[0-9]+"))) << dead;
    const std::string page = "signon-" + dead + "-" + std::string(32, 'c') + ".html";
    constexpr uid_t kNobody = 65534;
    enum class Place { kRuntimeFolder, kTemporaryFolder };
    enum class Kind { kPrivate, kOpen, kLink, kOtherUser, kOpenRuntime };
    struct Row {
        const char* name;
        Place place;
        Kind kind;
    };
    const Row rows[] = {
        {"the runtime page folder, private", Place::kRuntimeFolder, Kind::kPrivate},
        {"the runtime page folder, open to others", Place::kRuntimeFolder, Kind::kOpen},
        {"the runtime page folder, a link", Place::kRuntimeFolder, Kind::kLink},
        {"the runtime page folder, another user's", Place::kRuntimeFolder, Kind::kOtherUser},
        {"a runtime folder open to others", Place::kRuntimeFolder, Kind::kOpenRuntime},
        {"the run's temporary folder, private", Place::kTemporaryFolder, Kind::kPrivate},
        {"the run's temporary folder, open to others", Place::kTemporaryFolder, Kind::kOpen},
        {"the run's temporary folder, a link", Place::kTemporaryFolder, Kind::kLink},
        {"the run's temporary folder, another user's", Place::kTemporaryFolder, Kind::kOtherUser},
    };
    int number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.kind == Kind::kOtherUser && ::geteuid() != 0) {
            continue;  // only root can give a folder to another user
        }
        const std::string base = m_dir.Path("row" + std::to_string(number++));
        ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((base + "/run").c_str(), row.kind == Kind::kOpenRuntime ? 0755 : 0700), 0);
        ASSERT_EQ(::chmod((base + "/run").c_str(), row.kind == Kind::kOpenRuntime ? 0755 : 0700), 0);
        ASSERT_EQ(::mkdir((base + "/tmp").c_str(), 0700), 0);
        ASSERT_TRUE(m_env.Set("XDG_RUNTIME_DIR", base + "/run"));
        ASSERT_TRUE(m_env.Set("TMPDIR", base + "/tmp"));
        const std::string folder = row.place == Place::kRuntimeFolder
                                       ? base + "/run/oxla-pages"
                                       : base + "/tmp/oxla-pages-" + dead + "-Ab12Cd";
        // Where the page really lies: the folder itself, or the private folder a link leads to.
        std::string holder = folder;
        if (row.kind == Kind::kLink) {
            holder = base + "/target";
            ASSERT_EQ(::mkdir(holder.c_str(), 0700), 0);
            std::filesystem::create_directory_symlink(holder, folder);
        } else {
            const mode_t mode = row.kind == Kind::kOpen ? 0755 : 0700;
            ASSERT_EQ(::mkdir(folder.c_str(), mode), 0);
            ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
        }
        std::ofstream(holder + "/" + page) << "ticket";
        ASSERT_TRUE(Exists(holder + "/" + page));
        if (row.kind == Kind::kOtherUser) {
            ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
        }

        RemoveDeadRunsSignOnPages();

        if (row.kind == Kind::kPrivate) {
            EXPECT_FALSE(Exists(holder + "/" + page));
        } else {
            EXPECT_TRUE(Exists(holder + "/" + page));
            EXPECT_TRUE(Exists(folder));
        }
        ResetSignOnPagesForTesting();
        std::filesystem::remove_all(base);
    }
}

// Scenario: a client was killed and its parent has not collected it yet (a zombie, for a
// moment or for as long as a careless parent runs): the next start removes its pages and its
// folder all the same. A run that crashed and started this one is gone too, even while it is
// still ending; another live run keeps its pages.
TEST_F(SignOnPageTest, AStartRemovesTheZombiesAndTheCrashedRunsPages) {
    PageWriter zombie = StartPageWriter();
    PageWriter crashed = StartPageWriter();
    PageWriter live = StartPageWriter();
    for (const PageWriter* writer : {&zombie, &crashed, &live}) {
        ASSERT_GT(writer->pid, 0);
        ASSERT_TRUE(Exists(writer->runtimePage) && Exists(writer->fallbackPage));
    }
    ASSERT_EQ(::kill(zombie.pid, SIGKILL), 0);
    siginfo_t ended{};  // ended, and left unreaped
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie.pid), &ended, WEXITED | WNOWAIT), 0);
    const std::string crashedName =
        std::filesystem::path(crashed.runtimePage).filename().string();  // signon-<run>-<hex>
    const std::string crashedRun = crashedName.substr(7, crashedName.rfind('-') - 7);
    ASSERT_TRUE(std::regex_match(crashedRun, std::regex("[0-9]+-[0-9]+"))) << crashedRun;

    RemoveDeadRunsSignOnPages(crashedRun);

    EXPECT_FALSE(Exists(zombie.runtimePage));
    EXPECT_FALSE(Exists(zombie.fallbackPage));
    EXPECT_FALSE(Exists(std::filesystem::path(zombie.fallbackPage).parent_path()));
    EXPECT_FALSE(Exists(crashed.runtimePage));
    EXPECT_FALSE(Exists(crashed.fallbackPage));
    EXPECT_TRUE(Exists(live.runtimePage));
    EXPECT_TRUE(Exists(live.fallbackPage));

    // The last started first: each writer holds the earlier ones' pipes.
    for (PageWriter* writer : {&live, &crashed, &zombie}) {
        ::close(writer->hold);
        win32::EndChildWithin(writer->pid, static_cast<int>(oxla_testing::kLocalWaitBound.count()));
    }
    RemoveDeadRunsSignOnPages();
}

// A page is gone when the process ends, whether it returns from main (exit handlers) or ends
// through ExitProcess (the client's sign-out and kick-out), long before its minute.
TEST_F(SignOnPageTest, ThePagesGoWhenTheProcessEnds) {
    for (const bool exitProcess : {false, true}) {
        SCOPED_TRACE(exitProcess ? "ExitProcess" : "exit");
        int toParent[2];
        int toChild[2];
        ASSERT_EQ(::pipe(toParent), 0);
        ASSERT_EQ(::pipe(toChild), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(toParent[0]);
            ::close(toChild[1]);
            const std::string page = PathOfFileAddress(WriteSignOnPage(kSigned)) + "\n";
            if (::write(toParent[1], page.data(), page.size()) !=
                static_cast<ssize_t>(page.size())) {
                ::_exit(3);
            }
            char go = 0;
            if (::read(toChild[0], &go, 1) < 0) {  // the parent saw the page
                ::_exit(4);
            }
            if (exitProcess) {
                ExitProcess(0);
            }
            std::exit(0);
        }
        ::close(toParent[1]);
        ::close(toChild[0]);
        std::string page;
        pollfd readable{toParent[0], POLLIN, 0};
        ASSERT_EQ(::poll(&readable, 1, static_cast<int>(oxla_testing::kLocalWaitBound.count())), 1);
        char buffer[4096];
        const ssize_t got = ::read(toParent[0], buffer, sizeof(buffer));
        ASSERT_GT(got, 1);
        page.assign(buffer, static_cast<size_t>(got) - 1);
        ::close(toParent[0]);
        EXPECT_TRUE(Exists(page)) << page;
        ::close(toChild[1]);  // go
        const int status =
            win32::EndChildWithin(child, static_cast<int>(oxla_testing::kLocalWaitBound.count()));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_FALSE(Exists(page)) << page;
    }
}

}  // namespace
