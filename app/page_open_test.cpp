// Page opening against the recording launcher: the signed page-opening address, and the refusal
// of anything that is not a web page or a file of the client's own folders.
#include "page_open.h"

#include "app/manager/user/download_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base_util.h"
#include "client_config.h"
#include "client_secrets.h"
#include "request_signing.h"
#include "app/testing/requests_test_support.h"
#include "oxla_testing/bounded_wait.h"
#include "service_domains.h"
#include "signon_page.h"
#include "win32/recording_launcher.h"
#include "win32/shell.h"

namespace {

using requests_test::ForwardedAddress;
using requests_test::FormDecode;
using requests_test::IndependentMd5;
using requests_test::LogCapture;
using requests_test::ReadText;

constexpr char kTicket[] = "TICKET-7f3a";
constexpr char kUserId[] = "1024";

class PageOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(win32::test::UseAsConfigHome(m_dir.Path(), m_env));
        ASSERT_TRUE(m_env.Set("XDG_DATA_HOME", m_dir.Path()));
        ASSERT_EQ(::mkdir(m_dir.Path("run").c_str(), 0700), 0);
        ASSERT_TRUE(m_env.Set("XDG_RUNTIME_DIR", m_dir.Path("run")));
        ASSERT_TRUE(m_env.Set("TMPDIR", m_dir.Path("run")));
        SetProgramFolderForTesting(m_dir.WidePath("program"));
        std::filesystem::create_directories(m_dir.Path("program/download"));
        std::filesystem::create_directories(m_dir.Path("program/updatebox"));
        ssoDomain = "https://sso.example.test/";
        UserInfo user;
        user.ticket = kTicket;
        user.userId = kUserId;
        CUserManager::GetInstance()->SetUserInfo(user);
        m_startFolder = std::filesystem::current_path();
    }
    void TearDown() override {
        // Tests that change into the test's folder leave it before it is removed.
        std::filesystem::current_path(m_startFolder);
        CUserManager::GetInstance()->ResetForTesting();
        ResetSignOnPagesForTesting();
        ResetClientConfigForTesting();  // the addresses a test set
        SetProgramFolderForTesting(L"");
        SetPageOpenTeller(nullptr);
        InstallDownloadFolderSource({});  // the process's own again
    }

    // The addresses handed to the desktop opener, in order.
    std::vector<std::string> Opened() {
        std::vector<std::string> opened;
        for (const win32::LaunchCommand& command : m_launcher->Commands()) {
            EXPECT_EQ(command.program, "xdg-open");
            EXPECT_EQ(command.argv.size(), 2u);
            opened.push_back(command.argv.size() == 2 ? command.argv[1] : "");
        }
        return opened;
    }

    std::string File(const std::string& name) {
        const std::string path = m_dir.Path(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "content";
        return path;
    }

    win32::test::TempDir m_dir{"oxla_page_open"};

    // HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR and TMPDIR
    oxla_testing::ScopedEnvironment m_env;
    win32::ScopedRecordingLauncher m_launcher;
    std::filesystem::path m_startFolder;
};

// The query of an address as name -> decoded value; fails on a repeated name.
std::map<std::string, std::string> QueryOf(const std::string& address, size_t* pieces) {
    std::map<std::string, std::string> params;
    const std::string query = address.substr(address.find('?') + 1);
    size_t start = 0;
    *pieces = 0;
    for (;;) {
        const size_t amp = query.find('&', start);
        const std::string piece = query.substr(start, amp - start);
        const size_t equals = piece.find('=');
        EXPECT_TRUE(
            params.emplace(piece.substr(0, equals), FormDecode(piece.substr(equals + 1))).second)
            << piece;
        ++*pieces;
        if (amp == std::string::npos) {
            break;
        }
        start = amp + 1;
    }
    return params;
}

unsigned ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Scenario: the signed page-opening address went to xdg-open as its argument, where every local
// user reads it (ps, /proc/<pid>/cmdline) with the ticket in it. The opener now gets a private
// sign-on page that forwards the browser to the same signed address.
TEST_F(PageOpenTest, SafeOpenUrlOpensTheSignedPageOpeningAddress) {
    LogCapture log;
    const std::string target = "https://h.example/课程?a=1&b=2#part";
    CSessionManager::SafeOpenUrl(L"  " + UTF8ToUTF16(target) + L"\t", SW_SHOWNORMAL, false);

    const std::vector<std::string> opened = Opened();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].find(kTicket), std::string::npos) << opened[0];
    const std::string page = PathOfFileAddress(opened[0]);
    ASSERT_EQ(page.rfind(m_dir.Path("run/oxla-pages/"), 0), 0u) << opened[0];
    EXPECT_EQ(ModeOf(page), 0600u);
    EXPECT_EQ(ModeOf(m_dir.Path("run/oxla-pages")), 0700u);
    const std::string address = ForwardedAddress(ReadText(page));
    EXPECT_EQ(address.rfind("https://sso.example.test/uc/pc-op-web?tc=", 0), 0u) << address;
    EXPECT_EQ(address.find('#'), std::string::npos);  // the target's fragment stays inside rl
    size_t pieces = 0;
    std::map<std::string, std::string> query = QueryOf(address, &pieces);
    EXPECT_EQ(pieces, 4u);  // tc, ud, rl, signature: nothing of the target leaked out
    EXPECT_EQ(query["tc"], kTicket);
    EXPECT_EQ(query["ud"], kUserId);
    EXPECT_EQ(query["rl"], target);
    const std::string salt = GetClientSecretInfo(ClientSecret::kRequestSigningSalt).compiledDefault;
    EXPECT_EQ(query["signature"], IndependentMd5("rl=" + target + "&tc=" + std::string(kTicket) +
                                                 "&ud=" + kUserId + salt));

    // The opened address carries the ticket: the log has the target only.
    const std::string text = log.Text();
    EXPECT_EQ(text.find(kTicket), std::string::npos) << text;
    EXPECT_NE(text.find("CSessionManager::SafeOpenUrl"), std::string::npos) << text;
}

TEST_F(PageOpenTest, SafeOpenUrlWithoutTicketOpensTheAddressItself) {
    CSessionManager::SafeOpenUrl(L" HTTP://h.example/help ", SW_SHOWNORMAL, true);
    EXPECT_EQ(Opened(), (std::vector<std::string>{"HTTP://h.example/help"}));
}

TEST_F(PageOpenTest, SafeOpenUrlRefusesEverythingButWebAddresses) {
    const std::string local = File("program/download/lesson.pdf");
    const std::wstring refused[] = {
        L"file:///etc/passwd", L"FILE:///etc/passwd", L"javascript:alert(1)",
        L"ftp://h.example/x",  L"mailto:a@b.c",       L"smb://h/share",
        L"/usr/bin/xterm",     UTF8ToUTF16(local),    L"C:\\Windows\\System32\\calc.exe",
        L"www.example.com",    L"http:/one-slash",    L"",
    };
    for (const std::wstring& url : refused) {
        CSessionManager::SafeOpenUrl(url, SW_SHOWNORMAL, false);
        CSessionManager::SafeOpenUrl(url, SW_SHOWNORMAL, true);
    }
    EXPECT_TRUE(Opened().empty());

    // A sign-on address that is not a web address is refused too.
    ssoDomain = "file:///tmp/";
    CSessionManager::SafeOpenUrl(L"https://h.example/", SW_SHOWNORMAL, false);
    EXPECT_TRUE(Opened().empty());
}

TEST_F(PageOpenTest, OpenUrlOpensWebAddressesAndFilesOfTheClientsFolders) {
    const std::string download = File("program/download/课 件.pdf");
    const std::string installer = File("program/updatebox/oxlaApp.exe");
    const std::string chosen = File("chosen folder/lesson.gr");
    // The folder the start handed in, not a store read behind its back.
    const std::string chosenFolder = m_dir.Path("chosen folder");
    InstallDownloadFolderSource({[chosenFolder] { return chosenFolder + "/"; }, {}, {}});

    EXPECT_EQ(OpenUrl(L" https://h.example/a?b=1 "), 0);
    OpenUrl(UTF8ToUTF16(download));
    OpenUrl(UTF8ToUTF16(installer));
    OpenUrl(UTF8ToUTF16(chosen));
    OpenUrl(UTF8ToUTF16(m_dir.Path("chosen folder")));  // the download folder itself
    std::string backslashed = download;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    OpenUrl(UTF8ToUTF16(backslashed));
    EXPECT_EQ(Opened(), (std::vector<std::string>{"https://h.example/a?b=1", download, installer,
                                                  chosen, m_dir.Path("chosen folder"), download}));
}

TEST_F(PageOpenTest, OpenUrlRefusesOtherFilesAndSchemes) {
    const std::string outside = File("elsewhere/tool.sh");
    const std::string secret = File("program/secret.txt");
    std::filesystem::create_symlink(outside, m_dir.Path("program/download/link.sh"));
    ASSERT_EQ(::chdir(m_dir.Path("program/download").c_str()), 0);
    const std::wstring refused[] = {
        UTF8ToUTF16(outside),
        UTF8ToUTF16(secret),
        UTF8ToUTF16(m_dir.Path("program/download/../secret.txt")),
        UTF8ToUTF16(m_dir.Path("program/download/link.sh")),  // leads outside
        UTF8ToUTF16(m_dir.Path("program/download/missing.pdf")),
        UTF8ToUTF16(m_dir.Path("program/downloadx/a.pdf")),
        L"link.sh",  // relative, even from inside the folder
        L"file://" + UTF8ToUTF16(outside),
        L"javascript:alert(1)",
        L"/bin/sh",
        L"",
    };
    for (const std::wstring& url : refused) {
        EXPECT_EQ(OpenUrl(url), 0);
    }
    EXPECT_TRUE(Opened().empty());
}

// The page's outcome: the signed address goes to the desktop's opener, whose end (a non-zero
// exit: no browser would start) is told as not opened; a non-web address starts nothing, and an
// opener that cannot start, with no fallback browser on PATH, is kNoOpener.
TEST_F(PageOpenTest, AWebPagesOpenerTellsHowItEnded) {
    std::vector<bool> told;
    const auto outcome = [&](win32::OpenerOutcome end) {
        told.push_back(end == win32::OpenerOutcome::kOpened);
    };
    EXPECT_EQ(OpenWebPageWithOutcome(L" https://tk.example/practice/77?subId=11 ", false, outcome),
              LocalOpen::kStarted);
    const std::vector<std::string> opened = Opened();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].find(kTicket), std::string::npos) << opened[0];
    EXPECT_EQ(ForwardedAddress(ReadText(PathOfFileAddress(opened[0])))
                  .rfind("https://sso.example.test/uc/pc-op-web?tc=" + std::string(kTicket), 0),
              0u)
        << opened[0];
    const win32::LaunchCommand command = m_launcher->Commands()[0];
    ASSERT_TRUE(command.ended);
    EXPECT_EQ(command.endBoundMs, kOpenerFailureBoundMs);
    command.ended(3 << 8);
    EXPECT_EQ(told, std::vector<bool>{false});

    EXPECT_EQ(OpenWebPageWithOutcome(L"file:///etc/passwd", true, outcome), LocalOpen::kRefused);
    EXPECT_EQ(m_launcher->Commands().size(), 1u);
    m_launcher->FailWith(ENOENT);
    m_env.Set("PATH", m_dir.Path("empty"));
    EXPECT_EQ(OpenWebPageWithOutcome(L"https://h.example/", true, outcome), LocalOpen::kNoOpener);
    EXPECT_EQ(told, std::vector<bool>{false});
}

TEST_F(PageOpenTest, AFailedOpenFallsBackToTheBrowserProgramOnThePath) {
    m_launcher->FailWith(ENOENT);
    std::filesystem::create_directories(m_dir.Path("bin"));
    const std::string browser = m_dir.Path("bin/IEXPLORE.EXE");
    std::ofstream(browser) << "#!/bin/sh\n";
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    const char* oldPath = std::getenv("PATH");
    m_env.Set("PATH", m_dir.Path("bin") + ":" + (oldPath != nullptr ? oldPath : ""));
    OpenUrl(L"https://h.example/");
    const auto commands = m_launcher->Commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].program, "xdg-open");
    EXPECT_EQ(commands[1].argv, (std::vector<std::string>{browser, "https://h.example/"}));
}

// Scenario: the client was started from a folder holding a file named like the
// fallback browser; a failed open ran that file with the user's address.
TEST_F(PageOpenTest, TheFallbackBrowserIsNeverTakenFromTheCurrentFolder) {
    m_launcher->FailWith(ENOENT);
    ASSERT_EQ(::chdir(m_dir.Path().c_str()), 0);
    const std::string planted = m_dir.Path("IEXPLORE.EXE");
    std::ofstream(planted) << "#!/bin/sh\n";
    std::filesystem::permissions(planted, std::filesystem::perms::owner_all);
    const char* oldPath = std::getenv("PATH");
    // Empty and relative entries.
    m_env.Set("PATH", std::string("::.:") + (oldPath != nullptr ? oldPath : ""));
    OpenUrl(L"https://h.example/");
    const auto commands = m_launcher->Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].program, "xdg-open");
}

// The fallback browser is handed the sign-on page too, never the signed address.
TEST_F(PageOpenTest, TheFallbackBrowserGetsTheSignOnPageNotTheTicket) {
    m_launcher->FailWith(ENOENT);
    std::filesystem::create_directories(m_dir.Path("bin"));
    const std::string browser = m_dir.Path("bin/IEXPLORE.EXE");
    std::ofstream(browser) << "#!/bin/sh\n";
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    ASSERT_TRUE(m_env.Set("PATH", m_dir.Path("bin")));
    CSessionManager::SafeOpenUrl(L"https://h.example/a", SW_SHOWNORMAL, false);
    // The recording launcher fails the browser's start too: only its arguments matter here.
    OpenWebPageWithOutcome(L"https://h.example/b", false, nullptr);
    const auto commands = m_launcher->Commands();
    ASSERT_EQ(commands.size(), 4u);
    for (const size_t i : {1u, 3u}) {
        ASSERT_EQ(commands[i].argv.size(), 2u);
        EXPECT_EQ(commands[i].argv[0], browser);
        const std::string page = PathOfFileAddress(commands[i].argv[1]);
        EXPECT_EQ(page.rfind(m_dir.Path("run/oxla-pages/"), 0), 0u) << commands[i].argv[1];
        EXPECT_NE(ForwardedAddress(ReadText(page)).find("tc=" + std::string(kTicket)),
                  std::string::npos);
    }
    for (const win32::LaunchCommand& command : commands) {
        for (const std::string& arg : command.argv) {
            EXPECT_EQ(arg.find(kTicket), std::string::npos) << arg;
        }
    }
}

// Without a private folder for the page nothing is opened (the ticket never falls back onto a
// command line) and the caller hears it; a plain link still opens.
TEST_F(PageOpenTest, WithoutAPageFolderASignedPageIsNotOpened) {
    ASSERT_TRUE(m_env.Set("XDG_RUNTIME_DIR", std::nullopt));
    ASSERT_TRUE(m_env.Set("TMPDIR", m_dir.Path("missing")));
    CSessionManager::SafeOpenUrl(L"https://h.example/a", SW_SHOWNORMAL, false);
    EXPECT_EQ(OpenWebPageWithOutcome(L"https://h.example/b", false, nullptr), LocalOpen::kNoPage);
    EXPECT_TRUE(Opened().empty());
    CSessionManager::SafeOpenUrl(L"https://h.example/help", SW_SHOWNORMAL, true);
    EXPECT_EQ(Opened(), (std::vector<std::string>{"https://h.example/help"}));
}

// The real launcher and a stand-in desktop opener first on PATH, which records its arguments
// and copies the file it was given at once, as a browser reads it: the ticket is in no argument,
// the page holds the signed address, and a plain link is passed as it is.
TEST_F(PageOpenTest, TheDesktopOpenersArgumentsCarryNoTicket) {
    std::filesystem::create_directories(m_dir.Path("bin"));
    const std::string opener = m_dir.Path("bin/xdg-open");
    const std::string out = m_dir.Path("out");
    // The test's folder name holds no character the shell would expand inside double quotes.
    std::ofstream(opener) << "#!/bin/sh\n"
                          << "n=0; while [ -e \"" << out << "/argv.$n\" ]; do n=$((n+1)); done\n"
                          << "printf '%s\\n' \"$@\" > \"" << out << "/argv.$n\"\n"
                          << "case \"$1\" in file://*) cat \"${1#file://}\" > \"" << out
                          << "/page.$n\";; esac\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(m_dir.Path("out"));
    const char* path = std::getenv("PATH");
    ASSERT_TRUE(m_env.Set("PATH", m_dir.Path("bin") + ":" + (path != nullptr ? path : "/bin")));
    win32::Launcher* recording = win32::SetLauncherForTesting(nullptr);

    oxla_testing::BoundedEvent ended(oxla_testing::kLocalWaitBound);
    std::atomic<int> opened{0};
    const auto outcome = [&](win32::OpenerOutcome end) {
        opened += end == win32::OpenerOutcome::kOpened ? 1 : 0;
        ended.Signal();
    };
    EXPECT_EQ(OpenWebPageWithOutcome(L"https://tk.example/practice/77?subId=11&x=<'\">", false,
                                     outcome),
              LocalOpen::kStarted);
    ASSERT_TRUE(ended.WaitFor(1, "the signed page's opener"));
    EXPECT_EQ(OpenWebPageWithOutcome(L"https://h.example/help?a=1", true, outcome),
              LocalOpen::kStarted);
    ASSERT_TRUE(ended.WaitFor(2, "the plain link's opener"));
    win32::WaitForLaunchedChildrenForTesting();
    win32::SetLauncherForTesting(recording);
    EXPECT_EQ(opened.load(), 2);

    const std::string signedArgs = ReadText(m_dir.Path("out/argv.0"));
    EXPECT_EQ(signedArgs.find(kTicket), std::string::npos) << signedArgs;
    EXPECT_EQ(signedArgs.rfind("file://" + m_dir.Path("run/oxla-pages/signon-"), 0), 0u)
        << signedArgs;
    EXPECT_EQ(std::count(signedArgs.begin(), signedArgs.end(), '\n'), 1);
    const std::string target = "https://tk.example/practice/77?subId=11&x=<'\">";
    EXPECT_EQ(ForwardedAddress(ReadText(m_dir.Path("out/page.0"))),
              UTF16ToUTF8(BuildPageOpenUrl(UTF8ToUTF16(target),
                                           CUserManager::GetInstance()->GetUserInfo())));
    EXPECT_EQ(ReadText(m_dir.Path("out/argv.1")), "https://h.example/help?a=1\n");
}

// SafeOpenUrl's failures reach the teller the client installed: made on the caller's thread as
// the call begins, and told once of the opener's failing end or its silence at its bound, of no
// opener nor browser at all, and of a sign-on page that could not be written; a page that
// opened, or an address refused (logged), tells nothing.
TEST_F(PageOpenTest, SafeOpenUrlTellsTheInstalledTellerWhatCouldNotOpen) {
    int made = 0;
    std::vector<LocalOpen> told;
    std::mutex toldMutex;  // the opener's end is told on another thread in the client
    SetPageOpenTeller([&]() -> PageFailureTell {
        ++made;
        return [&](LocalOpen failure) {
            std::lock_guard<std::mutex> lock(toldMutex);
            told.push_back(failure);
        };
    });
    const struct {
        const char* what;
        std::optional<int> endStatus;  // the opener's wait status; none: it does not start
        bool withOutTicket;
        bool pageFolder;  // a private folder for the sign-on page
        std::vector<LocalOpen> expected;
    } rows[] = {
        {"the opener exits 3", 3 << 8, false, true, {LocalOpen::kNoOpener}},
        {"the plain link's opener exits 3", 3 << 8, true, true, {LocalOpen::kNoOpener}},
        {"the opener is killed", SIGKILL, true, true, {LocalOpen::kNoOpener}},
        {"the opener exits 0", 0, false, true, {}},
        // At its bound with nothing of its own running under it: it did not answer.
        {"the opener runs on alone", win32::kStillRunning, true, true, {LocalOpen::kNoOpener}},
        {"no opener nor browser", std::nullopt, false, true, {LocalOpen::kNoOpener}},
        {"no page folder", 3 << 8, false, false, {LocalOpen::kNoPage}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        win32::ScopedRecordingLauncher launcher;
        made = 0;
        told.clear();
        ASSERT_TRUE(m_env.Set("PATH", m_dir.Path("empty")));  // no fallback browser
        ASSERT_TRUE(m_env.Set("XDG_RUNTIME_DIR", row.pageFolder
                                                     ? std::optional<std::string>(m_dir.Path("run"))
                                                     : std::nullopt));
        ASSERT_TRUE(m_env.Set("TMPDIR", m_dir.Path(row.pageFolder ? "run" : "missing")));
        if (!row.endStatus) {
            launcher->FailWith(ENOENT);
        }
        CSessionManager::SafeOpenUrl(L" https://h.example/pay?id=7 ", 1, row.withOutTicket);
        EXPECT_EQ(made, 1);
        if (row.endStatus && row.pageFolder) {
            const std::vector<win32::LaunchCommand> commands = launcher->Commands();
            ASSERT_EQ(commands.size(), 1u);
            EXPECT_EQ(commands[0].program, "xdg-open");
            ASSERT_EQ(commands[0].argv.size(), 2u);
            if (row.withOutTicket) {
                EXPECT_EQ(commands[0].argv[1], "https://h.example/pay?id=7");
            } else {
                EXPECT_EQ(commands[0].argv[1].rfind("file://" + m_dir.Path("run/oxla-pages/"), 0),
                          0u)
                    << commands[0].argv[1];
            }
            ASSERT_TRUE(commands[0].ended);
            EXPECT_EQ(commands[0].endBoundMs, kOpenerFailureBoundMs);
            commands[0].ended(*row.endStatus);
        }
        if (!row.pageFolder) {
            EXPECT_TRUE(launcher->Commands().empty()) << "nothing started without the page";
        }
        std::lock_guard<std::mutex> lock(toldMutex);
        EXPECT_EQ(told, row.expected);
    }

    win32::ScopedRecordingLauncher launcher;
    told.clear();
    CSessionManager::SafeOpenUrl(L"file:///etc/passwd", 1, true);
    CSessionManager::SafeOpenUrl(L"www.example.com", 1, false);
    EXPECT_TRUE(launcher->Commands().empty());
    EXPECT_TRUE(told.empty());
}

TEST(BuildPageOpenUrlTest, NoUserGivesEmptyTicketAndId) {
    ssoDomain = "https://sso.example.test/";
    const std::wstring address = BuildPageOpenUrl(L"https://h/x", UserInfo());
    const std::string salt = GetClientSecretInfo(ClientSecret::kRequestSigningSalt).compiledDefault;
    EXPECT_EQ(UTF16ToUTF8(address),
              "https://sso.example.test/uc/pc-op-web?tc=&ud=&rl=https://h/x&signature=" +
                  IndependentMd5("rl=https://h/x&tc=&ud=" + salt));
}

}  // namespace
