// The credential prompt, scripted: an empty name keeps the dialog open, cancel gives 2, an ended
// dialog 3, a request while it is open 5 and later the outcome on its own thread, with the typed
// credentials only for the same proxy and realm, and never in the log.
#include "tp/proxy/credentialprompt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <thread>

#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"
#include "qvbase/qvrefptr.h"
#include "PLATFORM/tp/core/testing/tp_test_support.h"

namespace {

using oxla_testing::WaitUntil;

// Each Show takes the next scripted press, waiting (bounded) for the test to give it.
class ScriptedDialog : public IAuthDialog {
public:
    struct Step {
        int result;
        std::string user, password;
    };
    int Show(const std::string& line1, const std::string& line2, std::string& user,
             std::string& password) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++shown;
        lines = line1 + "|" + line2;
        m_changed.notify_all();
        oxla_testing::WaitOn(m_changed, lock, [&] { return !m_presses.empty(); },
                             "a scripted press");
        if (m_presses.empty()) {
            return 4;
        }
        const Step press = m_presses.front();
        m_presses.pop_front();
        user = press.user;
        password = press.password;
        return press.result;
    }
    void End() override { Press(Step{3, "", ""}); }
    void Press(const Step& press) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_presses.push_back(press);
        m_changed.notify_all();
    }
    bool WaitShown(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return oxla_testing::WaitOn(
            m_changed, lock, [&] { return shown >= count; },
            "the dialog to be shown " + std::to_string(count) + " times",
            oxla_testing::kLocalWaitBound);
    }

    int shown = 0;       // guarded by m_mutex
    std::string lines;   // guarded by m_mutex

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Step> m_presses;
};

struct Observer : IHttpCredentialObserver {
    void OnCredentials(bool given) override {
        std::lock_guard<std::mutex> lock(mutex);
        answers.push_back(given);
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return answers.size();
    }
    std::mutex mutex;
    std::vector<bool> answers;
};

class CredentialPrompt : public tptest::TpNetworkTest {
protected:
    void SetUp() override {
        TpNetworkTest::SetUp();
        auto owned = std::make_unique<ScriptedDialog>();
        dialog = owned.get();
        prompt = std::make_unique<CCredentialPrompt>(std::move(owned));
        proxy = CQvRefPtr<CProxyInfo>(new CProxyInfo);
        proxy->Init("proxy.corp:3128", TP_PROXY_HTTP);
        other = CQvRefPtr<CProxyInfo>(new CProxyInfo);
        other->Init("proxy.corp:3128", TP_PROXY_HTTP);
        third = CQvRefPtr<CProxyInfo>(new CProxyInfo);
        third->Init("proxy.corp:3128", TP_PROXY_HTTP);
    }
    void TearDown() override {
        prompt.reset();
        TpNetworkTest::TearDown();
    }
    // Asks on a thread of its own; the answer when it returns.
    std::thread Ask(const std::string& challenge, CProxyInfo* record, int& answer) {
        return std::thread([this, challenge, record, &answer] { answer = prompt->GetAuthInfo(challenge, record, nullptr); });
    }

    ScriptedDialog* dialog = nullptr;
    std::unique_ptr<CCredentialPrompt> prompt;
    CQvRefPtr<CProxyInfo> proxy, other, third;
};

TEST_F(CredentialPrompt, EmptyNameKeepsItOpenAndWaitersOfTheSameRealmGetTheCredentials) {
    int answer = -1;
    std::thread first = Ask("Digest realm=\"corp\", nonce=\"n\"", proxy.Get(), answer);
    ASSERT_TRUE(dialog->WaitShown(1));
    Observer same, differentRealm;
    ASSERT_EQ(OnNetwork([&] {
                  EXPECT_EQ(prompt->GetAuthInfo("Basic realm=corp", other.Get(), &same),
                            IHttpCredentialPrompt::kPending);
                  EXPECT_EQ(prompt->GetAuthInfo("Basic realm=\"lab\"", third.Get(),
                                                &differentRealm),
                            IHttpCredentialPrompt::kPending);
                  return QV_OK;
              }),
              QV_OK);
    dialog->Press({1, "", "ignored"});
    ASSERT_TRUE(dialog->WaitShown(2));
    dialog->Press({1, "alice", "s3cret-pass"});
    first.join();
    EXPECT_EQ(answer, IHttpCredentialPrompt::kGiven);
    EXPECT_EQ(proxy->m_userName, "alice");
    EXPECT_EQ(proxy->m_password, "s3cret-pass");
    EXPECT_EQ(dialog->lines, "proxy.corp:3128|corp");

    WaitUntil([&] { return same.Count() == 1 && differentRealm.Count() == 1; },
              "both waiters to hear the outcome", oxla_testing::kLocalWaitBound);
    EXPECT_TRUE(same.answers[0]);
    EXPECT_EQ(other->m_userName, "alice");
    EXPECT_FALSE(differentRealm.answers[0]);
    EXPECT_TRUE(third->m_userName.empty());
    EXPECT_TRUE(third->m_password.empty());
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find("s3cret-pass"), std::string::npos) << line;
    }
}

TEST_F(CredentialPrompt, CancelAndEndGiveNoCredentials) {
    struct Case {
        const char* name;
        bool endByCancel;
        int press;
        IHttpCredentialPrompt::Answer expect;
    } cases[] = {
        {"cancel", false, 2, IHttpCredentialPrompt::kRefused},
        {"ended", true, 0, IHttpCredentialPrompt::kRefused},
        {"no dialog", false, 4, IHttpCredentialPrompt::kUnavailable},
    };
    int shown = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQvRefPtr<CProxyInfo> record(new CProxyInfo);
        record->Init("p:1", TP_PROXY_HTTP);
        CQvRefPtr<CProxyInfo> waiting(new CProxyInfo);
        waiting->Init("p:1", TP_PROXY_HTTP);
        int answer = -1;
        std::thread asking = Ask("Basic realm=r", record.Get(), answer);
        ASSERT_TRUE(dialog->WaitShown(++shown));
        Observer waiter;
        OnNetwork([&] {
            EXPECT_EQ(prompt->GetAuthInfo("Basic realm=r", waiting.Get(), &waiter),
                      IHttpCredentialPrompt::kPending);
            return QV_OK;
        });
        if (c.endByCancel) {
            Observer nobody;
            prompt->CancelGetAuthInfo(&nobody);
        } else {
            dialog->Press({c.press, "bob", "pw"});
        }
        asking.join();
        EXPECT_EQ(answer, c.expect);
        EXPECT_TRUE(record->m_userName.empty());
        WaitUntil([&] { return waiter.Count() == 1; }, "the waiter to hear the outcome",
                  oxla_testing::kLocalWaitBound);
        EXPECT_FALSE(waiter.answers[0]);
        EXPECT_TRUE(waiting->m_password.empty());
    }
    // A scheme the prompt does not speak shows nothing.
    CQvRefPtr<CProxyInfo> record(new CProxyInfo);
    record->Init("p:1", TP_PROXY_HTTP);
    EXPECT_EQ(prompt->GetAuthInfo("Negotiate abc", record.Get(), nullptr),
              IHttpCredentialPrompt::kUnavailable);
}

TEST_F(CredentialPrompt, CancelledWaiterHearsNothing) {
    int answer = -1;
    std::thread asking = Ask("Basic realm=r", proxy.Get(), answer);
    ASSERT_TRUE(dialog->WaitShown(1));
    Observer waiter;
    OnNetwork([&] {
        EXPECT_EQ(prompt->GetAuthInfo("Basic realm=r", other.Get(), &waiter),
                  IHttpCredentialPrompt::kPending);
        return QV_OK;
    });
    // Cancelling the waiter also ends the open dialog (3).
    prompt->CancelGetAuthInfo(&waiter);
    asking.join();
    EXPECT_EQ(answer, IHttpCredentialPrompt::kRefused);
    OnNetwork([] { return QV_OK; });  // any posted outcome has run by now
    EXPECT_EQ(waiter.Count(), 0u);
}

TEST_F(CredentialPrompt, AnAskerThatCannotHearALaterOutcomeIsNeverToldToWait) {
    // Regression: while a dialog was open, an asker with no observer or no message queue (a
    // plain thread) was answered "pending" without being registered: no outcome ever reached
    // it, and a tunnel asking so waited for ever.
    int answer = -1;
    std::thread first = Ask("Basic realm=r", proxy.Get(), answer);
    ASSERT_TRUE(dialog->WaitShown(1));
    Observer unreachable;
    int withObserver = -1, withoutObserver = -1;
    std::thread([&] {
        withObserver = prompt->GetAuthInfo("Basic realm=r", other.Get(), &unreachable);
        withoutObserver = prompt->GetAuthInfo("Basic realm=r", third.Get(), nullptr);
    }).join();
    EXPECT_EQ(withObserver, IHttpCredentialPrompt::kUnavailable);
    EXPECT_EQ(withoutObserver, IHttpCredentialPrompt::kUnavailable);
    dialog->Press({1, "alice", "pw"});
    first.join();
    EXPECT_EQ(answer, IHttpCredentialPrompt::kGiven);
    EXPECT_TRUE(other->m_userName.empty());
    EXPECT_EQ(unreachable.Count(), 0u);
}

}  // namespace

// The desktop's dialog program (a stand-in "zenity" on PATH): its answer line gives the user and
// the password; one that never answers is ended at the dialog's bound and counts as a cancel.
TEST(DesktopAuthDialog, TheProgramsAnswerIsReadAndOneThatNeverAnswersEndsAtTheBound) {
    oxla_testing::TempDir dir;
    oxla_testing::ScopedEnvironment env;
    ASSERT_TRUE(env.Set("PATH", dir.Path()));
    ASSERT_TRUE(env.Set("DISPLAY", ":99"));
    const std::string program = dir.Path("zenity");
    struct Case {
        const char* what;
        std::string script;
        int answer;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"answered", "#!/bin/sh\nprintf 'ann|s3cr|et\\n'\n", CCredentialPrompt::kOk, "ann",
         "s3cr|et"},
        {"cancelled", "#!/bin/sh\nexit 1\n", CCredentialPrompt::kCancelled, "", ""},
        {"never answers", "#!/bin/sh\nexec /bin/sleep 1000\n", CCredentialPrompt::kCancelled, "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(oxla_testing::WriteFile(program, c.script));
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
        const std::unique_ptr<IAuthDialog> dialog = MakeDesktopAuthDialog(300);
        std::string user, password;
        EXPECT_EQ(dialog->Show("Proxy", "realm", user, password), c.answer);
        EXPECT_EQ(user, c.user);
        EXPECT_EQ(password, c.password);
    }
}
