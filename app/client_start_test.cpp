// The client's start-up and shut-down run for real inside the client harness: the stand-in
// answers the version request, the IM endpoint takes the SDK, the HTTP tools library is the
// real one, and the win32 clock is manual. Each test reads the steps in the order they ran,
// and every run's log is checked for the secrets the client carries.
#include "client_start.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client_config.h"
#include "client_secrets.h"
#include "http_request.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/client_harness.h"
#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"
#include "tools/standin/standin_server.h"
#include "win32/clock.h"
#include "win32/com.h"
#include "win32/messages.h"
#include "win32/module.h"
#include "win32/profile.h"
#include "win32/utf16.h"

namespace {

using namespace std::chrono_literals;
using oxla_testing::ClientHarness;

constexpr char kVersionPath[] = "/tupian/pcClient/version/version.txt";

// The program's windows as a test sees them: each call is recorded with the clock's reading,
// and a shown window ends the loop at once so that the run goes on to its shut-down.
class RecordingWindows : public ClientWindows {
public:
    bool ShowSignIn() override {
        shown.push_back("sign-in");
        if (atSignIn) {
            atSignIn();
        }
        shownAt = GetTickCount64();
        if (signInExists) {
            PostQuitMessage(0);
        }
        return signInExists;
    }
    bool ShowUpdater(const UpdateOffer& offer) override {
        shown.push_back("updater");
        this->offer = offer;
        if (updaterExists) {
            PostQuitMessage(0);
        }
        return updaterExists;
    }

    bool signInExists = true;
    bool updaterExists = false;
    std::function<void()> atSignIn;  // told as the sign-in window would be made
    std::vector<std::string> shown;
    UpdateOffer offer;
    ULONGLONG shownAt = 0;
};

// The order the client's life must follow, written out here rather than read from the code
// under test: the hand-off, the log, the program folder's libraries, libcurl, the download library's environment, COM, the
// rich-edit library, the crash filter, the IM SDK and the HTTP tools, the emoticons, the font,
// the UI kit's instance, the update folder, the version check and the first window. Each hook
// the program sets is told twice: its step, then its own call ("hook: ...").
const std::vector<std::string> kStartUp = {
    "hand-off",
    "log",
    "program folder",
    "hook: program folder",
    "curl",
    "download environment",
    "hook: init download environment",
    "download folder",
    "hook: hand download folder",
    "com",
    "rich edit",
    "crash filter",
    "im",
    "http tools",
    "emoticons",
    "hook: emoticons",
    "fonts",
    "hook: default font",
    "ui instance",
    "clear update box",
    "version check",
    "window",
};
const std::vector<std::string> kShutDown = {
    "app logout",
    "rich edit",
    "im cleanup",
    "im http tools",
    "curl",
    "download environment",
    "hook: clear download environment",
    "com",
};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::string> Without(std::vector<std::string> steps,
                                 const std::vector<std::string>& left) {
    for (const std::string& name : left) {
        std::erase(steps, name);
    }
    return steps;
}

class ClientStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        win32::RegisterModuleFile(kHttpToolsLibrary, OXLA_TOOLS_HTTP_LIBRARY);
        oxla_testing::ClientHarnessOptions options;
        options.tools_http_path = OXLA_TOOLS_HTTP_LIBRARY;
        options.fixtures_dir = OXLA_STANDIN_FIXTURES;
        harness_ = std::make_unique<ClientHarness>(options);
    }

    void TearDown() override {
        harness_->Stop();
        ExpectNoSecretInTheLog();
    }

    // The start-up body for the harness: verbose log, then the whole client run, with the
    // stand-in prepared by `prepare` first.
    std::function<void()> Body(std::function<void()> prepare = {}) {
        return [this, prepare] {
            const std::wstring ini =
                win32::Utf8ToUtf16Lenient(harness_->ProgramFolder() + "OxlaLogConf.ini");
            WritePrivateProfileStringW(L"global", L"default_loglevel", L"6", ini.c_str());
            if (prepare) {
                prepare();
            }
            started_.Signal();
            ClientStartOptions options;
            options.windows = &windows_;
            options.installCrashFilter = false;
            options.onStep = [this](const std::string& step) { steps_.push_back(step); };
            auto hook = [this](const char* name) {
                return [this, name] { steps_.push_back(std::string("hook: ") + name); };
            };
            options.hooks.checkProgramFolder = hook("program folder");
            options.hooks.initDownloadEnv = hook("init download environment");
            options.hooks.clearDownloadEnv = hook("clear download environment");
            options.hooks.handDownloadFolder = [this](const DownloadFolderSource&) {
                steps_.push_back("hook: hand download folder");
            };
            options.hooks.loadEmoticons = hook("emoticons");
            options.hooks.applyDefaultFont = hook("default font");
            if (dropHook_) {
                dropHook_(options.hooks);
            }
            result_ = RunClient(L"", options);
        };
    }

    void Run(std::function<void()> prepare = {}) {
        std::string error;
        ASSERT_TRUE(harness_->Start(Body(std::move(prepare)), &error)) << error;
    }

    std::string Log() const {
        return oxla_testing::ReadFileOrEmpty(
            win32::Utf16ToUtf8Lenient(GetClientLogSettings().fileName));
    }

    void ExpectNoSecretInTheLog() {
        const std::string log = Log();
        if (steps_.size() < 2) {
            return;  // the log never started
        }
        ASSERT_FALSE(log.empty()) << "the run wrote no log";
        for (size_t i = 0; i < kClientSecretCount; ++i) {
            const auto secret = static_cast<ClientSecret>(i);
            for (const std::string& value :
                 {GetClientSecret(secret),
                  std::string(GetClientSecretInfo(secret).compiledDefault)}) {
                if (!value.empty()) {
                    EXPECT_EQ(log.find(value), std::string::npos)
                        << "the log holds the secret " << GetClientSecretInfo(secret).iniKey;
                }
            }
        }
    }

    std::unique_ptr<ClientHarness> harness_;
    RecordingWindows windows_;
    std::vector<std::string> steps_;  // UI thread while the run lasts
    std::function<void(ClientStartHooks&)> dropHook_;  // set before Run
    int result_ = -1;
    oxla_testing::BoundedEvent started_;
};

TEST_F(ClientStartTest, ARunStartsInOrderShowsSignInAndShutsDownInReverse) {
    Run();
    EXPECT_EQ(result_, 0);
    const auto expected = Concat(Concat(kStartUp, {"message loop"}), kShutDown);
    EXPECT_EQ(steps_, expected);
    EXPECT_EQ(windows_.shown, std::vector<std::string>{"sign-in"});

    const auto requests = harness_->Standin().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, kVersionPath);
    EXPECT_EQ(requests[0].Header("Methord"), "get");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    const std::string log = Log();
    EXPECT_NE(log.find("the local version is latest."), std::string::npos) << log;
    EXPECT_NE(log.find("app logout"), std::string::npos);
    // COM was balanced: the UI thread starts it afresh.
    harness_->RunOnUiThread([] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        CoUninitialize();
    });
}

// A program that leaves a piece out (the download environment, as the client once did) must
// not read like a whole run: the step says it had no hook, and the whole-run order fails.
// Scenario: a client was killed after it wrote a sign-on page (its ticket inside) in the runtime
// folder and in a folder of its own in TMPDIR, and its pid now belongs to this process. The
// next start removes both pages and that folder before its first window.
TEST_F(ClientStartTest, AStartRemovesAKilledRunsPagesBeforeItsFirstWindow) {
    oxla_testing::TempDir dir("oxla_start_sweep");
    oxla_testing::ScopedEnvironment env;
    const std::string run = dir.Path("run");
    const std::string tmp = dir.Path("tmp");
    ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((run + "/oxla-pages").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    ASSERT_TRUE(env.Set("XDG_RUNTIME_DIR", run));
    ASSERT_TRUE(env.Set("TMPDIR", tmp));
    // Named after this pid with a start time that is not this process's.
    const std::string deadRun = std::to_string(::getpid()) + "-1-";
    const std::string page = run + "/oxla-pages/signon-" + deadRun + std::string(32, 'c') + ".html";
    const std::string folder = tmp + "/oxla-pages-" + deadRun + "Q1w2E3";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    std::ofstream(page) << "tc=TICKET";
    std::ofstream(folder + "/signon-" + deadRun + std::string(32, 'd') + ".html") << "tc=TICKET";

    bool leftAtSignIn = true;
    windows_.atSignIn = [&] {
        leftAtSignIn = std::filesystem::exists(page) || std::filesystem::exists(folder);
    };
    Run();
    EXPECT_EQ(windows_.shown, std::vector<std::string>{"sign-in"});
    EXPECT_FALSE(leftAtSignIn);
    EXPECT_FALSE(std::filesystem::exists(page));
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(ClientStartTest, AnUnsetHookIsToldAsMissingAndBreaksTheOrder) {
    dropHook_ = [](ClientStartHooks& hooks) {
        hooks.initDownloadEnv = nullptr;
        hooks.clearDownloadEnv = nullptr;
    };
    Run();
    const auto whole = Concat(Concat(kStartUp, {"message loop"}), kShutDown);
    EXPECT_NE(steps_, whole);
    std::vector<std::string> expected = whole;
    std::erase(expected, "hook: init download environment");
    std::erase(expected, "hook: clear download environment");
    std::replace(expected.begin(), expected.end(), std::string("download environment"),
                 std::string("download environment (no hook)"));
    EXPECT_EQ(steps_, expected);
    EXPECT_NE(Log().find("start-up step [download environment] has no hook"), std::string::npos);
}

TEST_F(ClientStartTest, ANewerVersionGoesToSignInWhileThereIsNoUpdaterWindow) {
    Run([this] {
        oxla_standin::ScriptedReply reply;
        reply.content_type = "text/plain";
        reply.body = "99.0.0.0#  http://127.0.0.1:9/OxlaSetup.exe ";
        harness_->Standin().SetReply(kVersionPath, reply);
    });
    EXPECT_EQ(windows_.shown, (std::vector<std::string>{"updater", "sign-in"}));
    EXPECT_EQ(windows_.offer.address, "http://127.0.0.1:9/OxlaSetup.exe");
    EXPECT_EQ(windows_.offer.target, harness_->ProgramFolder() + "updatebox/oxlaApp.exe");
    const std::string log = Log();
    EXPECT_NE(log.find("Need Update."), std::string::npos);
    EXPECT_NE(log.find("the updater window is not available: showing the sign-in window"),
              std::string::npos)
        << log;
}

TEST_F(ClientStartTest, ANewerVersionShowsTheUpdaterWhenItExists) {
    windows_.updaterExists = true;
    Run([this] {
        oxla_standin::ScriptedReply reply;
        reply.body = "99.0.0.0#http://127.0.0.1:9/OxlaSetup.exe";
        harness_->Standin().SetReply(kVersionPath, reply);
    });
    EXPECT_EQ(windows_.shown, std::vector<std::string>{"updater"});
}

TEST_F(ClientStartTest, ASignInWindowThatCannotBeMadeEndsTheClientInsteadOfLeavingItWindowless) {
    windows_.signInExists = false;  // nothing ends the loop but the start-up itself
    Run();
    EXPECT_EQ(windows_.shown, std::vector<std::string>{"sign-in"});
    EXPECT_EQ(steps_.back(), kShutDown.back());
    EXPECT_NE(Log().find("the sign-in window could not be made"), std::string::npos);
}

TEST_F(ClientStartTest, AVersionReplyThatNeverComesGivesSignInAfterFifteenSeconds) {
    ULONGLONG requestedAt = 0;
    std::thread starter([&] {
        Run([&] {
            oxla_standin::PathBehaviour stall;
            stall.stall = true;
            harness_->Standin().SetBehaviour(kVersionPath, stall);
            requestedAt = GetTickCount64();
        });
    });
    started_.WaitFor(1, "the start-up body");
    ASSERT_TRUE(harness_->Standin().WaitForStalled(kVersionPath, 1, 30s));
    harness_->AdvanceClocks(kVersionWaitMs - 1);
    harness_->AdvanceClocks(1);
    starter.join();
    EXPECT_EQ(windows_.shown, std::vector<std::string>{"sign-in"});
    EXPECT_EQ(windows_.shownAt - requestedAt, kVersionWaitMs) << "not before the time-out";
    EXPECT_NE(Log().find("no version reply within 15000 ms"), std::string::npos);
    EXPECT_EQ(steps_.back(), kShutDown.back());
}

TEST_F(ClientStartTest, AQuitDuringTheVersionCheckShowsNoWindowAndStillShutsDown) {
    std::thread starter([&] {
        Run([&] {
            oxla_standin::PathBehaviour stall;
            stall.stall = true;
            harness_->Standin().SetBehaviour(kVersionPath, stall);
        });
    });
    started_.WaitFor(1, "the start-up body");
    ASSERT_TRUE(harness_->Standin().WaitForStalled(kVersionPath, 1, 30s));
    PostThreadMessageW(harness_->UiThreadId(), WM_QUIT, 0, 0);  // as Ctrl-C does
    starter.join();
    EXPECT_TRUE(windows_.shown.empty());
    EXPECT_EQ(steps_, Concat(Concat(Without(kStartUp, {"window"}), {"message loop"}), kShutDown));
    EXPECT_NE(Log().find("asked to end during the version check"), std::string::npos);
}

TEST_F(ClientStartTest, AFailedComStartEndsAtOnceWithNoFurtherStep) {
    Run([] { win32::FailNextComCallsForTesting("OleInitialize", E_FAIL); });
    EXPECT_EQ(result_, 0);
    EXPECT_EQ(steps_, std::vector<std::string>(kStartUp.begin(), kStartUp.begin() + 10));
    EXPECT_TRUE(windows_.shown.empty());
    EXPECT_TRUE(harness_->Standin().Requests().empty());
    harness_->RunOnUiThread([] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK) << "the successful CoInitialize was undone";
        CoUninitialize();
    });
}

TEST_F(ClientStartTest, AFailedHttpToolsStartSkipsTheVersionCheckAndTheWindows) {
    win32::RegisterModuleFile(kHttpToolsLibrary, "/nonexistent/libOxlaToolsHttp.so");
    Run();
    EXPECT_EQ(steps_,
              Concat(Concat(Without(kStartUp, {"version check", "window"}), {"message loop"}),
                     kShutDown));
    EXPECT_TRUE(windows_.shown.empty());
    EXPECT_TRUE(harness_->Standin().Requests().empty());
}

}  // namespace
