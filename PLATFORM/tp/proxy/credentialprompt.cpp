#include "tp/proxy/credentialprompt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iterator>

#include "pathsearch/program_path.h"
#include "qvbase/logwrapper.h"
#include "tp/http/httpauth.h"
#include "tp/core/msgqueue.h"
#include "tp/core/threadmgr.h"
#include "tp/core/threadwrapper.h"
#include "win32/clean_spawn.h"
#include "win32/shell.h"

extern char** environ;

namespace {

CMsgQueueBase* CurrentQueue() {
    CThreadManager* threads = CThreadManager::Instance();
    CThreadWrapper* thread = threads != nullptr ? threads->GetCurrentThread() : nullptr;
    return thread != nullptr ? thread->GetMsgQueue() : nullptr;
}

class CAuthInfoMsg : public IMsg {
public:
    CAuthInfoMsg(CCredentialPrompt* prompt, int result, std::string key)
        : m_prompt(prompt), m_result(result), m_key(std::move(key)) {}
    QvResult OnMsgHandled() override {
        m_prompt->DoCallback_i(m_result, m_key);
        return QV_OK;
    }

private:
    CCredentialPrompt* m_prompt;  // process-wide; outlives the queues
    int m_result;
    std::string m_key;
};

// zenity's form: the user name and the password on one line, separated by '|'.
class CZenityDialog : public IAuthDialog {
public:
    explicit CZenityDialog(int boundMs) : m_boundMs(boundMs) {}
    int Show(const std::string& line1, const std::string& line2, std::string& user,
             std::string& password) override {
        std::string out;
        const int rv = RunOnce(line1 + "\n" + line2, out);
        if (rv != 1) {
            return rv;
        }
        const size_t bar = out.find('|');
        user = out.substr(0, bar);
        password = bar == std::string::npos ? std::string() : out.substr(bar + 1);
        if (!password.empty() && password.back() == '\n') {
            password.pop_back();
        }
        return 1;
    }
    void End() override {
        m_ended.store(true);
        const pid_t pid = m_pid.load();
        if (pid > 0) {
            kill(pid, SIGTERM);
        }
    }

private:
    int RunOnce(const std::string& text, std::string& out) {
        // Close-on-exec: a program another thread starts meanwhile must not keep the write end
        // open, or the answer's end would wait for that program's end.
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return 4;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        // Only the standard streams: a library's descriptor without close-on-exec stays here.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        const std::string textArg = "--text=" + text;
        const char* argv[] = {"zenity", "--forms", "--title=Proxy authentication",
                              textArg.c_str(), "--add-entry=User name",
                              "--add-password=Password", "--separator=|", nullptr};
        pid_t pid = -1;
        const win32::CleanSpawnAttributes attributes;
        const int rv = attributes.Get() == nullptr
                           ? ENOMEM
                           : posix_spawnp(&pid, "zenity", &actions, attributes.Get(),
                                          const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rv != 0) {
            close(fds[0]);
            return 4;
        }
        m_pid.store(pid);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_boundMs);
        while (out.size() < 4096) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{fds[0], POLLIN, 0};
            const int ready = left.count() > 0 ? poll(&readable, 1, static_cast<int>(left.count())) : 0;
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            char buffer[2048];
            const ssize_t got = ready > 0 ? read(fds[0], buffer, sizeof buffer) : 0;
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;  // answered, failed, or the bound passed: the dialog is ended below
            }
            out.append(buffer, static_cast<size_t>(got));
        }
        close(fds[0]);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int status =
            win32::EndChildWithin(pid, std::max<int>(0, static_cast<int>(left.count())));
        m_pid.store(-1);
        if (m_ended.exchange(false)) {
            return 3;
        }
        return status != win32::kStillRunning && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1
                                                                                               : 2;
    }

    const int m_boundMs;  // a dialog still open this long after its start is ended as a cancel
    std::atomic<pid_t> m_pid{-1};
    std::atomic<bool> m_ended{false};
};

class CNoDialog : public IAuthDialog {
public:
    int Show(const std::string&, const std::string&, std::string&, std::string&) override {
        return 4;
    }
    void End() override {}
};

bool ProgramInstalled(const char* name) {
    return !pathsearch::FindProgramInPath(name).empty();
}

}  // namespace

std::unique_ptr<IAuthDialog> MakeDesktopAuthDialog(int boundMs) {
    if (ProgramInstalled("zenity") && std::getenv("DISPLAY") != nullptr) {
        return std::make_unique<CZenityDialog>(boundMs);
    }
    return std::make_unique<CNoDialog>();
}

CCredentialPrompt::CCredentialPrompt(std::unique_ptr<IAuthDialog> dialog)
    : m_dialog(std::move(dialog)) {}

CCredentialPrompt::~CCredentialPrompt() {
    if (m_dialogThread.joinable()) {
        bool open = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            open = m_open;
        }
        if (open) {
            m_dialog->End();
        }
        m_dialogThread.join();
    }
}

std::string CCredentialPrompt::PromptFor(const std::string& challenge, const CProxyInfo& record,
                                         int& mode) {
    const std::string scheme = challenge.substr(0, challenge.find(' '));
    if (strcasecmp(scheme.c_str(), "Basic") == 0 || strcasecmp(scheme.c_str(), "Digest") == 0) {
        mode = 0;
    } else if (strcasecmp(scheme.c_str(), "NTLM") == 0) {
        mode = 1;
    } else {
        mode = -1;
        return {};
    }
    return record.GetHost() + ":" + std::to_string(record.GetPort()) + "\n" +
           ChallengeRealm(challenge);
}

int CCredentialPrompt::AskInPlace(const std::string& prompt, int mode, std::string& user,
                                  std::string& password) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_open) {
            QV_LOG(QV_LOG_WARN, "CGetAuthInfoWin32::DoGetAuthInfo_i, dialog is popuping");
            return kOpen;
        }
        m_open = true;
        m_openPrompt = prompt;
    }
    const int result = RunDialog(prompt, mode, user, password);
    PostOutcome(result, prompt);
    return result;
}

int CCredentialPrompt::RunDialog(const std::string& prompt, int mode, std::string& user,
                                 std::string& password) {
    const size_t newline = prompt.find('\n');
    const std::string line1 = mode == 0 ? prompt.substr(0, newline) : prompt;
    const std::string line2 =
        mode == 0 && newline != std::string::npos ? prompt.substr(newline + 1) : std::string();
    std::string typedUser, typedPassword;
    int result = kOk;
    do {  // OK with an empty name keeps the dialog open
        typedUser.clear();
        typedPassword.clear();
        result = m_dialog->Show(line1, line2, typedUser, typedPassword);
    } while (result == kOk && typedUser.empty());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
        if (result == kOk) {
            m_user = typedUser;
            m_password = typedPassword;
        }
    }
    if (result == kOk) {
        user = typedUser;
        password = typedPassword;
    }
    QV_LOG(QV_LOG_INFO, "CProxyManager::GetAuthInfoFromDialog, result=" << result);
    return result;
}

void CCredentialPrompt::PostOutcome(int result, const std::string& prompt) {
    std::vector<CMsgQueueBase*> queues;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Waiter& waiter : m_waiters) {
            if (std::find(queues.begin(), queues.end(), waiter.queue) == queues.end()) {
                queues.push_back(waiter.queue);
            }
        }
    }
    // One message per waiting thread: each hears it on its own thread.
    for (CMsgQueueBase* queue : queues) {
        queue->Post(new CAuthInfoMsg(this, result, prompt));
    }
}

void CCredentialPrompt::DoCallback_i(int result, const std::string& prompt) {
    CMsgQueueBase* current = CurrentQueue();
    std::vector<Waiter> mine;
    std::string user, password;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto split = std::stable_partition(m_waiters.begin(), m_waiters.end(),
                                           [&](const Waiter& w) { return w.queue != current; });
        mine.assign(std::make_move_iterator(split), std::make_move_iterator(m_waiters.end()));
        m_waiters.erase(split, m_waiters.end());
        user = m_user;
        password = m_password;
    }
    for (Waiter& waiter : mine) {
        // Only an OK, and only for the same proxy and realm, carries what was typed.
        const bool given = result == kOk && waiter.prompt == prompt;
        if (given) {
            waiter.record->m_userName = user;
            waiter.record->m_password = password;
            waiter.record->m_realm = prompt.substr(prompt.find('\n') + 1);
        }
        waiter.record.Reset();
        waiter.observer->OnCredentials(given);
    }
}

void CCredentialPrompt::CancelGetAuthInfo(IHttpCredentialObserver* observer) {
    bool open = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_waiters.begin(); it != m_waiters.end();) {
            if (it->observer == observer) {
                it = m_waiters.erase(it);
            } else {
                ++it;
            }
        }
        open = m_open;
    }
    if (open) {
        m_dialog->End();
    }
}

IHttpCredentialPrompt::Answer CCredentialPrompt::GetAuthInfo(const std::string& challenge,
                                                             CProxyInfo* record,
                                                             IHttpCredentialObserver* observer) {
    if (record == nullptr) {
        return kUnavailable;
    }
    int mode = 0;
    const std::string prompt = PromptFor(challenge, *record, mode);
    if (mode < 0) {
        return kUnavailable;
    }
    CMsgQueueBase* queue = CurrentQueue();
    if (observer != nullptr && queue != nullptr) {
        // The dialog is modal for the person, never for the network thread: it runs on a
        // thread of its own, and the asker waits for the outcome like any other waiter.
        std::thread finished;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const bool waiting =
                std::any_of(m_waiters.begin(), m_waiters.end(),
                            [&](const Waiter& w) { return w.observer == observer; });
            if (!waiting) {
                m_waiters.push_back(Waiter{observer, queue, prompt, CQvRefPtr<CProxyInfo>(record)});
            }
            if (m_open) {
                QV_LOG(QV_LOG_WARN, "CGetAuthInfoWin32::DoGetAuthInfo_i, dialog is popuping");
                return kPending;
            }
            m_open = true;
            m_openPrompt = prompt;
            finished = std::move(m_dialogThread);
        }
        if (finished.joinable()) {
            finished.join();  // it has closed its dialog and posted its outcome already
        }
        // Made under the lock: the thread's last step takes the lock too, so no other asker can
        // see the dialog closed before m_dialogThread names this thread.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dialogThread = std::thread([this, prompt, mode] {
            std::string user, password;
            const int result = RunDialog(prompt, mode, user, password);
            PostOutcome(result, prompt);
        });
        return kPending;
    }
    std::string user, password;
    switch (AskInPlace(prompt, mode, user, password)) {
        case kOk:
            record->m_userName = user;
            record->m_password = password;
            record->m_realm = prompt.substr(prompt.find('\n') + 1);
            return kGiven;
        case kOpen:
            // Another dialog is open, and this asker can hear no later outcome (no observer,
            // or no queue on its thread to post it to): "pending" would leave it waiting for
            // an answer that never comes.
            QV_LOG(QV_LOG_WARN, "CCredentialPrompt::GetAuthInfo, dialog open and the asker "
                                "cannot wait for it");
            return kUnavailable;
        case kCancelled:
        case kEnded:
            return kRefused;
        default:
            return kUnavailable;
    }
}
