// ShellExecute: arguments, Windows names, the desktop opener, and the error codes.
#include "win32/shell.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"
#include "win32/testing/temp_dir.h"
#include "win32/last_error.h"
#include "win32/recording_launcher.h"

namespace {

intptr_t Code(HINSTANCE result) {
    return reinterpret_cast<intptr_t>(result);
}

void WriteFile(const std::string& path, const std::string& content, mode_t mode) {
    std::ofstream(path) << content;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

class ShellExecuteTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_program = m_dir.Path("TrelixPlayer");
        WriteFile(m_program, "#!/bin/true\n", 0755);
        WriteFile(m_dir.Path("notes.txt"), "text", 0644);
    }

    win32::test::TempDir m_dir{"oxla_shell"};
    std::string m_program;
    win32::ScopedRecordingLauncher m_launcher;
};

TEST_F(ShellExecuteTest, ProgramGetsEachArgumentWhole) {
    // The quoted recording path with a blank arrives as one argument, nothing is a shell's.
    const std::wstring params = L"\"/data/my lessons/a b.gr\" $(rm -rf x);ls";
    const HINSTANCE result = ShellExecuteW(nullptr, L"open", m_dir.WidePath("TrelixPlayer").c_str(),
                                           params.c_str(), nullptr, SW_SHOWNORMAL);
    EXPECT_GT(Code(result), 32);
    const auto commands = m_launcher->Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].program, m_program);
    EXPECT_FALSE(commands[0].searchPath);
    EXPECT_EQ(commands[0].argv, (std::vector<std::string>{m_program, "/data/my lessons/a b.gr",
                                                          "$(rm", "-rf", "x);ls"}));
    EXPECT_EQ(commands[0].folder, "");
}

TEST_F(ShellExecuteTest, WindowsNamesReachTheLinuxProgram) {
    // "TrelixPlayer.exe" names the program file TrelixPlayer; "\" separates, a relative name
    // is found in the given folder, which becomes the working folder.
    std::wstring folder = m_dir.WidePath();
    for (wchar_t& c : folder) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    EXPECT_GT(Code(ShellExecuteW(nullptr, nullptr, L"TrelixPlayer.exe", L"x.gr", folder.c_str(),
                                 SW_HIDE)),
              32);
    const auto commands = m_launcher->Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].program, m_program);
    EXPECT_EQ(commands[0].argv, (std::vector<std::string>{m_program, "x.gr"}));
    EXPECT_EQ(commands[0].folder, m_dir.Path());
}

TEST_F(ShellExecuteTest, UrlsAndDocumentsGoToTheDesktopOpener) {
    const std::wstring url = L"https://example.test/a b?x=1&y=$(id)";
    EXPECT_GT(Code(ShellExecuteW(nullptr, L"open", url.c_str(), L"ignored", nullptr, 1)), 32);
    EXPECT_GT(Code(ShellExecuteW(nullptr, L"OPEN", m_dir.WidePath("notes.txt").c_str(), nullptr,
                                 nullptr, 1)),
              32);
    EXPECT_GT(Code(ShellExecuteW(nullptr, L"", m_dir.WidePath().c_str(), nullptr, nullptr, 1)), 32);
    const auto commands = m_launcher->Commands();
    ASSERT_EQ(commands.size(), 3u);
    const std::string expected[] = {"https://example.test/a b?x=1&y=$(id)", m_dir.Path("notes.txt"),
                                    m_dir.Path()};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(commands[i].program, "xdg-open");
        EXPECT_TRUE(commands[i].searchPath);
        EXPECT_EQ(commands[i].argv, (std::vector<std::string>{"xdg-open", expected[i]}));
    }
}

TEST_F(ShellExecuteTest, FailuresGiveWindowsCodes) {
    struct Case {
        const wchar_t* verb;
        std::wstring file;
        std::wstring folder;
        intptr_t code;
        DWORD error;
    };
    const Case cases[] = {
        {L"open", L"", L"", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
        {L"open", m_dir.WidePath("missing.exe"), L"", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
        {L"open", L"IEXPLORE.EXE", L"", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
        {L"open", m_dir.WidePath("no/such/dir/x.exe"), L"", SE_ERR_PNF, ERROR_PATH_NOT_FOUND},
        {L"open", L"TrelixPlayer", m_dir.WidePath("missing"), SE_ERR_PNF, ERROR_PATH_NOT_FOUND},
        {L"print", m_dir.WidePath("notes.txt"), L"", SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
        {L"open", std::wstring(1, static_cast<wchar_t>(0xD800)), L"", SE_ERR_FNF,
         ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        const HINSTANCE result =
            ShellExecuteW(nullptr, c.verb, c.file.c_str(), nullptr,
                          c.folder.empty() ? nullptr : c.folder.c_str(), SW_SHOWNORMAL);
        EXPECT_EQ(Code(result), c.code) << c.file;
        EXPECT_EQ(GetLastError(), c.error) << c.file;
    }
    EXPECT_EQ(Code(ShellExecuteW(nullptr, L"open", nullptr, nullptr, nullptr, 1)), SE_ERR_FNF);
    EXPECT_TRUE(m_launcher->Commands().empty());
}

TEST_F(ShellExecuteTest, LauncherErrorsMapToWindowsCodes) {
    const std::wstring program = m_dir.WidePath("TrelixPlayer");
    const std::pair<int, intptr_t> cases[] = {
        {ENOENT, SE_ERR_FNF},
        {EACCES, SE_ERR_ACCESSDENIED},
        {ENOMEM, SE_ERR_OOM},
        {ENOEXEC, ERROR_BAD_FORMAT},
        {EIO, 0},
    };
    for (const auto& [err, code] : cases) {
        m_launcher->FailWith(err);
        EXPECT_EQ(Code(ShellExecuteW(nullptr, L"open", program.c_str(), nullptr, nullptr, 1)), code)
            << err;
    }
    // No desktop opener installed: no association.
    m_launcher->FailWith(ENOENT);
    EXPECT_EQ(Code(ShellExecuteW(nullptr, L"open", L"https://example.test/", nullptr, nullptr, 1)),
              SE_ERR_NOASSOC);
}

// What the argv writer reported.
struct Report {
    long pid = 0;
    std::string probe;
    std::string cwd;
    std::vector<std::string> argv;
};

Report ReadReport(const std::string& path) {
    Report report;
    std::ifstream in(path);
    std::string line;
    in >> report.pid >> report.probe;
    in.get();
    auto readText = [&in](std::string& text) {
        size_t length = 0;
        if (!(in >> length)) {
            return false;
        }
        in.get();  // the blank
        text.resize(length);
        in.read(text.data(), static_cast<std::streamsize>(length));
        in.get();  // the line end
        return static_cast<bool>(in);
    };
    readText(report.cwd);
    std::string arg;
    while (readText(arg)) {
        report.argv.push_back(arg);
    }
    return report;
}

TEST(ShellExecuteRealTest, SpawnsWithoutAShellAndReapsTheChild) {
    win32::test::TempDir dir("oxla_shell");
    oxla_testing::ScopedEnvironment env;
    // A program path that a shell would take apart.
    const std::string folder = dir.Path("a;b $(touch PWNED) `touch PWNED2`");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::string program = folder + "/argv writer;id";
    std::filesystem::copy_file(OXLA_ARGV_WRITER, program);
    const std::string work = dir.Path("work folder");
    ASSERT_TRUE(std::filesystem::create_directory(work));
    const std::string out = dir.Path("argv.txt");
    ASSERT_TRUE(env.Set("OXLA_ARGV_OUT", out));

    // A descriptor of ours that is not close-on-exec must still not reach the child.
    const int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 3);
    ASSERT_EQ(::fcntl(fd, F_GETFD), 0);
    ASSERT_TRUE(env.Set("OXLA_PROBE_FD", std::to_string(fd)));

    std::wstring wideProgram;
    std::wstring wideWork;
    ASSERT_TRUE(win32::Utf8ToUtf16(program, wideProgram));
    ASSERT_TRUE(win32::Utf8ToUtf16(work, wideWork));
    const HINSTANCE result =
        ShellExecuteW(nullptr, L"open", wideProgram.c_str(),
                      L"\"a b.gr\" $(touch PWNED3) ;touch PWNED4 x\\\"y", wideWork.c_str(), 1);
    ASSERT_GT(Code(result), 32);
    win32::WaitForLaunchedChildrenForTesting();

    const Report report = ReadReport(out);
    EXPECT_EQ(report.argv, (std::vector<std::string>{program, "a b.gr", "$(touch", "PWNED3)",
                                                     ";touch", "PWNED4", "x\"y"}));
    EXPECT_EQ(report.cwd, work);
    EXPECT_EQ(report.probe, "probe-closed");
    // Reaped: a zombie would still take signal 0.
    ASSERT_GT(report.pid, 0);
    EXPECT_EQ(::kill(static_cast<pid_t>(report.pid), 0), -1);
    EXPECT_EQ(errno, ESRCH);
    // No shell ran any of it.
    for (const char* name : {"PWNED", "PWNED2", "PWNED3", "PWNED4"}) {
        EXPECT_FALSE(std::filesystem::exists(dir.Path(name))) << name;
        EXPECT_FALSE(std::filesystem::exists(folder + "/" + name)) << name;
        EXPECT_FALSE(std::filesystem::exists(work + "/" + name)) << name;
    }
    ::close(fd);
}

// A program the client starts and the desktop's opener hold the standard streams only,
// whatever the client holds without close-on-exec (a library's descriptor, one it was started
// with). Each child writes the descriptors it was started with as it starts.
TEST(ShellExecuteRealTest, ChildrenHoldOnlyTheStandardStreams) {
    win32::test::TempDir dir("oxla_shell");
    oxla_testing::ScopedEnvironment env;
    const std::string program = dir.Path("TrelixPlayer");
    std::filesystem::copy_file(OXLA_ARGV_WRITER, program);
    ASSERT_TRUE(std::filesystem::create_directory(dir.Path("bin")));
    std::filesystem::copy_file(OXLA_ARGV_WRITER, dir.Path("bin/xdg-open"));
    ASSERT_TRUE(env.Set("PATH", dir.Path("bin")));
    ASSERT_TRUE(env.Set("OXLA_ARGV_OUT", dir.Path("argv.txt")));
    const int open = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(open, 3);

    struct Start {
        const char* what;
        std::function<bool()> start;
    };
    const Start starts[] = {
        {"a program", [&] {
             std::wstring wide;
             return win32::Utf8ToUtf16(program, wide) &&
                    Code(ShellExecuteW(nullptr, L"open", wide.c_str(), L"x.gr", nullptr, 1)) > 32;
         }},
        {"the desktop's opener", [&] {
             return Code(ShellExecuteW(nullptr, L"open", L"https://example.test/", nullptr,
                                       nullptr, 1)) > 32;
         }},
        {"the desktop's opener, told its outcome", [&] {
             return win32::OpenWithDesktopOpener(dir.Path("lesson.ccr.zip"), 8000,
                                                 [](bool) {}) == 0;
         }},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.what);
        const std::string descriptors = dir.Path("fds.txt");
        std::filesystem::remove(descriptors);
        ASSERT_TRUE(env.Set("OXLA_FDS_OUT", descriptors));
        ASSERT_TRUE(start.start());
        win32::WaitForLaunchedChildrenForTesting();
        std::string started;
        std::getline(std::ifstream(descriptors), started);
        EXPECT_EQ(started, "0 1 2");
    }
    ::close(open);
}

TEST(ShellExecuteRealTest, MissingOpenerIsNoAssociation) {
    // An empty PATH hides xdg-open wherever it is installed.
    oxla_testing::ScopedEnvironment env;
    ASSERT_TRUE(env.Set("PATH", ""));
    EXPECT_EQ(Code(ShellExecuteW(nullptr, L"open", L"https://example.test/", nullptr, nullptr, 1)),
              SE_ERR_NOASSOC);
    EXPECT_EQ(GetLastError(), ERROR_NO_ASSOCIATION);
}

// The real launcher, whose children's outcomes are held back until the test has seen the child
// reach a known step: an outcome read at the bound (kStillRunning) then looks at the child as it
// stands at that step, however slowly it got there.
class HeldOutcomeLauncher final : public win32::Launcher {
public:
    int Launch(const win32::LaunchCommand& command, pid_t* pid) override {
        win32::LaunchCommand held = command;
        if (command.ended) {
            held.ended = [this, ended = command.ended](int status) {
                EXPECT_TRUE(m_stepReached.WaitFor(1, "the child at its step"));
                ended(status);
            };
        }
        return win32::PosixSpawnLauncher().Launch(held, pid);
    }
    // The child is at its step: its outcome may be read.
    void StepReached() { m_stepReached.Signal(); }

private:
    oxla_testing::BoundedEvent m_stepReached{oxla_testing::kLocalWaitBound};
};

// What the desktop's opener made of a file is told: a failing opener (xdg-open with nothing to
// open it with exits 3) or one ended by a signal is a failure; a good exit, or an opener still
// running at the bound with the viewer it started (and waits on) under it, opened; one still
// running at the bound with nothing under it did not answer. A missing opener is an error at
// once and nothing is told. The openers still running at their bound are held reading a FIFO
// (the viewer, or the opener itself) until their outcome is told; their outcome is read only
// once the FIFO's reader is there, so it never depends on how fast the opener got there.
TEST(ShellExecuteRealTest, TheOpenersOutcomeIsToldWithinItsBound) {
    using win32::OpenerOutcome;
    win32::test::TempDir dir("oxla_shell");
    const std::string fifo = dir.Path("hold");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Long enough for any opener that ends by itself: only a hang meets it.
    constexpr int kEndsItselfMs = 60000;
    struct Case {
        const char* what;
        std::string body;
        int boundMs;
        OpenerOutcome outcome;
    };
    const std::vector<Case> cases = {
        {"no method to open it", "echo \"no method available for opening '$1'\" >&2\nexit 3\n",
         kEndsItselfMs, OpenerOutcome::kFailed},
        {"ended by a signal", "kill -TERM $$\n", kEndsItselfMs, OpenerOutcome::kFailed},
        {"opened", "exit 0\n", kEndsItselfMs, OpenerOutcome::kOpened},
        // A subshell: a process of its own under the opener, as a viewer is.
        {"waiting on its viewer at the bound", "(read line < '" + fifo + "')\nexit 0\n", 100,
         OpenerOutcome::kOpened},
        {"still running alone at the bound", "read line < '" + fifo + "'\nexit 4\n", 100,
         OpenerOutcome::kNoAnswer},
    };
    oxla_testing::ScopedEnvironment env;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bin = dir.Path(std::string("bin-") + std::to_string(&c - &cases[0]));
        ASSERT_TRUE(std::filesystem::create_directory(bin));
        WriteFile(bin + "/xdg-open", "#!/bin/sh\n" + c.body, 0755);
        ASSERT_TRUE(env.Set("PATH", bin));
        HeldOutcomeLauncher launcher;
        win32::Launcher* const previous = win32::SetLauncherForTesting(&launcher);
        const bool held = c.boundMs < kEndsItselfMs;
        if (!held)
            launcher.StepReached();  // it ends by itself: nothing to wait for
        oxla_testing::BoundedEvent told(oxla_testing::kLocalWaitBound);
        std::mutex mutex;  // guards outcome
        std::optional<OpenerOutcome> outcome;
        const int started = win32::OpenWithDesktopOpener(
            dir.Path("lesson.ccr.zip"), c.boundMs, [&](OpenerOutcome end) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    outcome = end;
                }
                told.Signal();
            });
        EXPECT_EQ(started, 0);
        int writer = -1;
        if (held && started == 0) {
            // A writer opens only beside a reader; kept open, it holds the reader in its read.
            EXPECT_TRUE(oxla_testing::WaitUntil(
                [&] { return (writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; },
                "the held opener reading"));
            launcher.StepReached();
        }
        const bool wasTold = started == 0 && told.WaitFor(1, "the opener's outcome");
        if (writer >= 0) {  // the held opener is let go
            EXPECT_EQ(::write(writer, "go\n", 3), 3);
            ::close(writer);
        }
        win32::WaitForLaunchedChildrenForTesting();
        win32::SetLauncherForTesting(previous);
        ASSERT_TRUE(wasTold);
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(outcome, c.outcome);
    }
    ASSERT_TRUE(env.Set("PATH", dir.Path()));  // no opener there
    bool toldMissing = false;
    EXPECT_EQ(win32::OpenWithDesktopOpener("https://example.test/", 8000,
                                           [&](bool) { toldMissing = true; }),
              ENOENT);
    EXPECT_FALSE(toldMissing);
}

// A file or folder goes to the program the desktop has for its type or to nothing: the opener
// gets an empty browser list (xdg-open without a desktop of its own would start every web browser
// it knows on the file before it gives up, seconds apiece), while a web address keeps the
// person's own. The display is told of the opener as of a started program (the busy pointer
// while it works), with the opener's process id.
TEST(ShellExecuteRealTest, AFileReachesTheOpenerWithoutTheBrowserFallbackAndShowsAsStarting) {
    win32::test::TempDir dir("oxla_shell");
    const std::string bin = dir.Path("bin");
    ASSERT_TRUE(std::filesystem::create_directory(bin));
    const std::string seen = dir.Path("seen");
    WriteFile(bin + "/xdg-open",
              "#!/bin/sh\nprintf '%s %s' \"$$\" \"${BROWSER-unset}\" > '" + seen + "'\nexit 3\n",
              0755);
    oxla_testing::ScopedEnvironment env;
    ASSERT_TRUE(env.Set("PATH", bin));
    ASSERT_TRUE(env.Set("BROWSER", "firefox"));
    std::mutex mutex;  // guards started
    std::vector<pid_t> started;
    win32::SetProgramStartObserver([&](pid_t pid, int boundMs) {
        EXPECT_EQ(boundMs, 8000) << "the opener's own bound";
        std::lock_guard<std::mutex> lock(mutex);
        started.push_back(pid);
    });
    struct Case {
        std::string target;
        std::string browser;
    };
    for (const Case& c : {Case{dir.Path("lesson.ccr.zip"), ":"}, Case{dir.Path(), ":"},
                          Case{"https://example.test/", "firefox"}}) {
        SCOPED_TRACE(c.target);
        std::filesystem::remove(seen);
        oxla_testing::BoundedEvent told(oxla_testing::kLocalWaitBound);
        ASSERT_EQ(win32::OpenWithDesktopOpener(c.target, 8000, [&](bool) { told.Signal(); }), 0);
        ASSERT_TRUE(told.WaitFor(1, "the opener's outcome"));
        win32::WaitForLaunchedChildrenForTesting();
        const std::string line = oxla_testing::ReadFileOrEmpty(seen);
        const size_t blank = line.find(' ');
        ASSERT_NE(blank, std::string::npos) << line;
        EXPECT_EQ(line.substr(blank + 1), c.browser);
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_FALSE(started.empty());
        EXPECT_EQ(std::to_string(started.back()), line.substr(0, blank));
        started.clear();
    }
    win32::SetProgramStartObserver(nullptr);
}

}  // namespace
