// The main panel's decisions, called directly: the badge's address, the received-message
// table, kick-out and re-login, the slide steps and the menu and button tables.
#include "main_panel_logic.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "main_chat_win.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/child_process.h"
#include "oxla_testing/temp_dir.h"
#include "app/request_signing.h"
#include "win32/process.h"

extern char** environ;

namespace oxla_main {
namespace {

constexpr char kPictures[] = "https://img.oxla.example";

TEST(MainPanelLogicTest, LevelIconSlashesAreFoldedBeforeThePictureHostIsPrefixed) {
    struct Case {
        const char* icon;
        const char* url;
    };
    const Case cases[] = {
        {"//img///a.png", "https://img.oxla.example/img/a.png"},
        {"img/a.png", "https://img.oxla.example/img/a.png"},
        {"/img/a.png", "https://img.oxla.example/img/a.png"},
        {"////b.png", "https://img.oxla.example/b.png"},
    };
    for (const Case& c : cases) {
        const std::string reply =
            std::string(R"({"code":200,"result":{"levelIcon":")") + c.icon + "\"}}";
        EXPECT_EQ(ParseMemberLevelReply(reply, kPictures), c.url) << c.icon;
    }
}

TEST(MainPanelLogicTest, AMemberLevelReplyWithoutCode200AndAResultObjectShowsNoBadge) {
    for (const char* reply : {
             R"({"code":"200","result":{"levelIcon":"a.png"}})",  // code as text
             R"({"code":300,"result":{"levelIcon":"a.png"}})",
             R"({"code":200,"result":"a.png"})",
             R"({"code":200,"result":{"levelIcon":""}})",
             R"({"code":200,"result":{}})",
             R"([200])",
             "not json",
             "",
         }) {
        EXPECT_EQ(ParseMemberLevelReply(reply, kPictures), "") << reply;
    }
}

// The service's forced sign-out arrives percent-encoded; only "logout" and "uppwd" for the
// signed-in ticket end the client.
TEST(MainPanelLogicTest, ReceivedMessagesEndTheClientOnlyForThisUsersTicket) {
    const std::string ticket = "TK-42";
    const std::string uppwd = UrlEncodeForm(
        R"({"res":"uppwd","msg":"%E5%AF%86%E7%A0%81%E5%B7%B2%E4%BF%AE%E6%94%B9","logoutTicket":"TK-42"})");
    const ReceivedMessageDecision forced = DecideReceivedMessage(uppwd, ticket);
    EXPECT_TRUE(forced.forcedOut);
    EXPECT_EQ(forced.message, L"密码已修改");

    const std::string logout = UrlEncodeForm(R"({"res":"logout","msg":"bye","logoutTicket":"TK-42"})");
    EXPECT_TRUE(DecideReceivedMessage(logout, ticket).forcedOut);

    for (const std::string& other : {
             UrlEncodeForm(R"({"res":"uppwd","msg":"x","logoutTicket":"TK-43"})"),
             UrlEncodeForm(R"({"res":"notice","msg":"x","logoutTicket":"TK-42"})"),
             UrlEncodeForm(R"({"msg":"x","logoutTicket":"TK-42"})"),
             UrlEncodeForm(R"(["logout"])"),
             std::string("%7Bbroken"),
             std::string(),
         }) {
        EXPECT_FALSE(DecideReceivedMessage(other, ticket).forcedOut) << other;
    }
    // Nobody signed in (no ticket) is never matched by a message without one.
    EXPECT_FALSE(
        DecideReceivedMessage(UrlEncodeForm(R"({"res":"logout","logoutTicket":""})"), "").forcedOut);
}

TEST(MainPanelLogicTest, KickOutAndReloginDecisions) {
    EXPECT_TRUE(KickOutEndsClient(1));
    for (int reason : {0, 2, 3, -1})
        EXPECT_FALSE(KickOutEndsClient(reason)) << reason;
    EXPECT_TRUE(ReloginRestoresChannel(200, true));
    EXPECT_FALSE(ReloginRestoresChannel(200, false));
    EXPECT_FALSE(ReloginRestoresChannel(302, true));
}

TEST(MainPanelLogicTest, SlidesTakeSixStepsEachWay) {
    std::vector<int> up;
    int top = 0;
    for (SlideStep step = NextSlideUp(top); ; step = NextSlideUp(top)) {
        top = step.top;
        up.push_back(top);
        if (step.finished)
            break;
    }
    EXPECT_EQ(up, (std::vector<int>{-100, -200, -300, -400, -500, -600, kHiddenTop}));
    std::vector<int> down;
    for (SlideStep step = NextSlideDown(top); ; step = NextSlideDown(top)) {
        top = step.top;
        down.push_back(top);
        if (step.finished)
            break;
    }
    EXPECT_EQ(down, (std::vector<int>{-598, -498, -398, -298, -198, -98, 0}));
    EXPECT_TRUE(SnapsToTop(-30));
    EXPECT_TRUE(SnapsToTop(0));
    EXPECT_FALSE(SnapsToTop(10));
}

TEST(MainPanelLogicTest, SlideUpNeedsADockedShownAllowedPanelAndTheCursorOutside) {
    const DockState docked;
    EXPECT_TRUE(ShouldSlideUp(docked, false, 0));
    EXPECT_FALSE(ShouldSlideUp(docked, true, 0));
    EXPECT_FALSE(ShouldSlideUp(docked, false, 10));
    DockState menuOpened;
    menuOpened.dockAllowed = false;
    EXPECT_FALSE(ShouldSlideUp(menuOpened, false, 0));
    DockState hidden;
    hidden.shown = false;
    EXPECT_FALSE(ShouldSlideUp(hidden, false, kHiddenTop));
}

TEST(MainPanelLogicTest, TextsAndAddresses) {
    EXPECT_EQ(PanelUserName("  "), L"奥啦学员");
    EXPECT_EQ(PanelUserName(" 小王 "), L"小王");
    EXPECT_EQ(PanelSignature(""), L"在奥啦，重塑你的职业未来");
    EXPECT_EQ(PanelSignature("hi"), L"hi");
    EXPECT_EQ(SoundMenuText(true), L"关闭声音");
    EXPECT_EQ(SoundMenuText(false), L"打开声音");
    const POINT at = PanelStartPosition(1920, kPanelWidth);
    EXPECT_EQ(at.x, 1920 - 300 - 50);
    EXPECT_EQ(at.y, 50);
    EXPECT_EQ(SignOutUrl("https://sso/"), "https://sso/pc/pc-lo");
    EXPECT_EQ(SignOutParams("T"), "ticket=T&source=pc");
    EXPECT_EQ(AnswerCommunityUrl("https://bang/", 77), "https://bang/duiba/sku/77");
    EXPECT_EQ(MemberLevelUrl("https://uc/"), "https://uc/user/getUserMemberLevel");
}

TEST(MainPanelLogicTest, ButtonAndMenuTables) {
    EXPECT_EQ(ClassTabOfButton(L"main_btn_date"), 0);
    EXPECT_EQ(ClassTabOfButton(L"main_btn_down"), 3);
    EXPECT_EQ(ClassTabOfButton(L"main_btn_answer"), -1);
    EXPECT_EQ(CommandOfMenuItem(L"menu_try_out"), PanelCommand::kQuit);
    EXPECT_EQ(CommandOfMenuItem(L"menu_quit"), PanelCommand::kQuit);
    EXPECT_EQ(CommandOfMenuItem(L"menu_try_syset"), PanelCommand::kSettings);
    EXPECT_EQ(CommandOfMenuItem(L"menu_publicity_of_qualification_certificate"),
              PanelCommand::kCertificates);
    EXPECT_EQ(CommandOfMenuItem(L"menu_Quit"), PanelCommand::kNone);
}

// A real process (a copy of sleep) under a program name no other process of the user has: the
// player's own name would end every player the user runs, among them those of other test
// programs running beside this one.
class PlayerProcess {
public:
    PlayerProcess(const std::string& folder, const std::string& name) : m_path(folder + "/" + name) {
        std::filesystem::copy_file(SLEEP_PROGRAM, m_path);
        char* argv[] = {m_path.data(), const_cast<char*>("30"), nullptr};
        if (posix_spawn(&m_pid, m_path.c_str(), nullptr, nullptr, argv, environ) != 0)
            m_pid = -1;
    }
    ~PlayerProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t Pid() const { return m_pid; }
    // Waits for the end within a hang bound; the wait status, or -1 (a failure, and the process
    // killed) when it did not end.
    int Reap() {
        const int status = oxla_testing::ReapWithin(m_pid, "the player's end");
        m_pid = -1;
        return status;
    }

private:
    std::string m_path;
    pid_t m_pid = -1;
};

uid_t SomeoneElse() {
    return getuid() + 1;
}

TEST(KillProcessByNameTest, EndsTheUsersPlayersOnlyAndSaysWhetherOneMatched) {
    oxla_testing::TempDir dir("oxla_kill_player");
    // Unique to this process.
    const std::string name = "KillProbe" + std::to_string(getpid() % 100000);
    const std::wstring exe(name.begin(), name.end());
    PlayerProcess player(dir.Path(), name);
    ASSERT_GT(player.Pid(), 0);

    // Seen as another user's process, it is neither listed nor ended.
    const win32::ProcessSource mine = win32::DefaultProcessSource();
    win32::SetProcessSourceForTesting(win32::ProcessSource{mine.procRoot, &SomeoneElse});
    EXPECT_FALSE(KillProcessByName(exe + L".exe"));
    win32::SetProcessSourceForTesting(mine);
    EXPECT_EQ(waitpid(player.Pid(), nullptr, WNOHANG), 0) << "still running";

    std::wstring lower = exe;
    lower[0] = L'k';
    EXPECT_FALSE(KillProcessByName(lower + L".exe")) << "names compare with case";
    EXPECT_TRUE(KillProcessByName(exe + L".exe"));
    const int status = player.Reap();
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(KillProcessByName(exe + L".exe")) << "none left";
}

// Stand-ins for players: a copy of the shell under a player's name, running a script that notes
// each SIGTERM in its log. The polite one ends on it; the stubborn one notes it and goes on.
class StandInPlayer {
public:
    // `environment` ("NAME=value"), when given, replaces or adds to this process's for it.
    StandInPlayer(const std::string& folder, const std::string& name, const std::string& tag,
                  bool stubborn, const std::vector<std::string>& environment = {})
        : m_log(folder + "/" + tag + ".log"), m_ready(folder + "/" + tag + ".ready") {
        const std::string program = folder + "/" + name;
        if (!std::filesystem::exists(program)) {
            std::filesystem::copy_file(BASH_PROGRAM, program);
        }
        // The sleep is waited for by `wait`, which a trapped signal interrupts at once.
        const std::string script =
            stubborn ? "trap 'echo TERM >> \"$1\"; kill $s' TERM; : > \"$2\"; "
                       "while :; do sleep 5 & s=$!; wait $s; done"
                     : "trap 'echo TERM >> \"$1\"; kill $s; exit 0' TERM; sleep 30 & s=$!; "
                       ": > \"$2\"; wait $s";
        std::vector<std::string> args = {program, "-c", script, name, m_log, m_ready};
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('=') + 1);
            bool replaced = false;
            for (const std::string& own : environment)
                replaced = replaced || own.compare(0, name.size(), name) == 0;
            if (!replaced)
                env.push_back(text);
        }
        env.insert(env.end(), environment.begin(), environment.end());
        std::vector<char*> envp;
        for (std::string& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        if (posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
    }
    // Not ended (looked at without reaping it).
    bool Running() const {
        siginfo_t info{};
        return m_pid > 0 && waitid(P_PID, static_cast<id_t>(m_pid), &info,
                                   WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }
    ~StandInPlayer() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool WaitReady() {
        return oxla_testing::WaitUntil([&] { return std::filesystem::exists(m_ready); },
                                       "the stand-in to set its trap");
    }
    std::string Signals() const { return oxla_testing::ReadFileOrEmpty(m_log); }
    // Waits for the end within a hang bound (a SIGKILL that never came fails the test instead of
    // hanging it); the wait status, or -1 (a failure, and the stand-in killed).
    int Reap() {
        const int status = oxla_testing::ReapWithin(m_pid, "the stand-in player's end (" + m_log + ")");
        m_pid = -1;
        return status;
    }

private:
    std::string m_log;
    std::string m_ready;
    pid_t m_pid = -1;
};

// The quit's way of ending players: all are asked (SIGTERM) at once; one that ends on it ends by
// its own hand, one that does not is killed once the shared grace has passed, and the whole
// call returns within about that grace.
TEST(KillProcessByNameTest, AsksEveryPlayerFirstAndKillsOnlyTheStubbornAfterTheGrace) {
    oxla_testing::TempDir dir("oxla_end_player");
    const std::string name = "TrelixPlayerStandIn" + std::to_string(getpid() % 100000);
    const std::string other = "CcrStandIn" + std::to_string(getpid() % 100000);
    StandInPlayer polite(dir.Path(), name, "polite", false);
    StandInPlayer stubborn(dir.Path(), name, "stubborn", true);
    StandInPlayer second(dir.Path(), other, "second", false);
    ASSERT_TRUE(polite.WaitReady());
    ASSERT_TRUE(stubborn.WaitReady());
    ASSERT_TRUE(second.WaitReady());

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(KillProcessesByName({std::wstring(name.begin(), name.end()) + L".exe",
                                     std::wstring(other.begin(), other.end()) + L".exe"}));
    const auto took = std::chrono::steady_clock::now() - start;

    const int politeStatus = polite.Reap();
    EXPECT_EQ(polite.Signals(), "TERM\n");
    ASSERT_TRUE(WIFEXITED(politeStatus)) << "ended by its own hand, not killed";
    EXPECT_EQ(WEXITSTATUS(politeStatus), 0);
    const int secondStatus = second.Reap();
    EXPECT_EQ(second.Signals(), "TERM\n");
    EXPECT_TRUE(WIFEXITED(secondStatus));

    const int stubbornStatus = stubborn.Reap();
    EXPECT_EQ(stubborn.Signals(), "TERM\n") << "asked once, first";
    ASSERT_TRUE(WIFSIGNALED(stubbornStatus));
    EXPECT_EQ(WTERMSIG(stubbornStatus), SIGKILL);
    // A hang bound, not a timing: the quit waits for its players within a bound.
    EXPECT_LT(took, std::chrono::milliseconds(3 * kPlayerEndGraceMs));
}

// Scenario: a test's client, quitting, ended a developer's own player running beside it under
// the same uid (its own home and runtime folder). The quit ends the players of its session: a
// player started with this process's home and runtime folder is asked to end; one of another
// home or runtime folder gets no signal at all.
TEST(KillProcessByNameTest, EndsOnlyThePlayersOfThisSession) {
    oxla_testing::TempDir dir("oxla_session_player");
    const std::string name = "TrelixPlayerStandIn" + std::to_string(getpid() % 100000);
    StandInPlayer own(dir.Path(), name, "own", false);
    StandInPlayer otherHome(dir.Path(), name, "other-home", false,
                            {"HOME=" + dir.Path("elsewhere")});
    StandInPlayer otherRuntime(dir.Path(), name, "other-runtime", false,
                               {"XDG_RUNTIME_DIR=" + dir.Path("run")});
    ASSERT_TRUE(own.WaitReady());
    ASSERT_TRUE(otherHome.WaitReady());
    ASSERT_TRUE(otherRuntime.WaitReady());

    EXPECT_TRUE(KillProcessesByName({std::wstring(name.begin(), name.end()) + L".exe"}));
    const int ownStatus = own.Reap();
    EXPECT_EQ(own.Signals(), "TERM\n");
    EXPECT_TRUE(WIFEXITED(ownStatus)) << ownStatus;
    EXPECT_TRUE(otherHome.Running());
    EXPECT_EQ(otherHome.Signals(), "") << "a player of another home was signalled";
    EXPECT_TRUE(otherRuntime.Running());
    EXPECT_EQ(otherRuntime.Signals(), "") << "a player of another runtime folder was signalled";
}

TEST(KillProcessByNameTest, ASessionIsItsHomeAndRuntimeFolder) {
    const std::vector<std::string> both = {"PATH=/bin", "HOME=/h", "XDG_RUNTIME_DIR=/run/u"};
    EXPECT_TRUE(IsOfThisSession(both, "/h", "/run/u"));
    EXPECT_FALSE(IsOfThisSession(both, "/h2", "/run/u"));
    EXPECT_FALSE(IsOfThisSession(both, "/h", "/run/v"));
    EXPECT_FALSE(IsOfThisSession(both, "/h", nullptr)) << "set against unset";
    EXPECT_FALSE(IsOfThisSession({"HOME=/h"}, "/h", "/run/u")) << "unset against set";
    EXPECT_TRUE(IsOfThisSession({"HOME=/h"}, "/h", nullptr)) << "unset on both sides";
    EXPECT_FALSE(IsOfThisSession({"HOMER=/h", "XDG_RUNTIME_DIR=/run/u"}, "/h", "/run/u"));
    EXPECT_FALSE(IsOfThisSession({"HOME=/h/", "XDG_RUNTIME_DIR=/run/u"}, "/h", "/run/u"));
}

}  // namespace
}  // namespace oxla_main
