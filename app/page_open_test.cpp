// Page opening against the recording launcher: the signed page-opening address, and the refusal
// of anything that is not a web page or a file of the client's own folders.
#include "page_open.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base_util.h"
#include "client_config.h"
#include "client_secrets.h"
#include "regedit_manager.h"
#include "request_signing.h"
#include "requests_test_support.h"
#include "service_domains.h"
#include "win32/recording_launcher.h"

namespace {

using requests_test::FormDecode;
using requests_test::IndependentMd5;
using requests_test::LogCapture;

constexpr char kTicket[] = "TICKET-7f3a";
constexpr char kUserId[] = "1024";

class PageOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(win32::test::UseAsConfigHome(m_dir.Path(), m_env));
        ASSERT_TRUE(m_env.Set("XDG_DATA_HOME", m_dir.Path()));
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
        ResetClientConfigForTesting();  // the addresses a test set
        SetProgramFolderForTesting(L"");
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

    oxla_testing::ScopedEnvironment m_env;  // HOME, XDG_CONFIG_HOME and XDG_DATA_HOME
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

TEST_F(PageOpenTest, SafeOpenUrlOpensTheSignedPageOpeningAddress) {
    LogCapture log;
    const std::string target = "https://h.example/课程?a=1&b=2#part";
    CSessionManager::SafeOpenUrl(L"  " + UTF8ToUTF16(target) + L"\t", SW_SHOWNORMAL, false);

    const std::vector<std::string> opened = Opened();
    ASSERT_EQ(opened.size(), 1u);
    const std::string& address = opened[0];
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
    CRegeditManager::GetInstance()->SetRegDownLoadValue(m_dir.Path("chosen folder"));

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
    const auto outcome = [&](bool opened) { told.push_back(opened); };
    EXPECT_EQ(OpenWebPageWithOutcome(L" https://tk.example/practice/77?subId=11 ", false, outcome),
              LocalOpen::kStarted);
    const std::vector<std::string> opened = Opened();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].rfind("https://sso.example.test/uc/pc-op-web?tc=", 0), 0u) << opened[0];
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

TEST(BuildPageOpenUrlTest, NoUserGivesEmptyTicketAndId) {
    ssoDomain = "https://sso.example.test/";
    const std::wstring address = BuildPageOpenUrl(L"https://h/x", UserInfo());
    const std::string salt = GetClientSecretInfo(ClientSecret::kRequestSigningSalt).compiledDefault;
    EXPECT_EQ(UTF16ToUTF8(address),
              "https://sso.example.test/uc/pc-op-web?tc=&ud=&rl=https://h/x&signature=" +
                  IndependentMd5("rl=https://h/x&tc=&ud=" + salt));
}

}  // namespace
