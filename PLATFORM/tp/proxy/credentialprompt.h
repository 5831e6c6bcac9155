// Asking the user for a proxy's user name and password. CCredentialPrompt shows one dialog at a
// time (IAuthDialog: the desktop's dialog program, or a script in tests) on the thread that asks;
// a request that arrives while it is open waits (answer 5) and hears the outcome later, on its
// own thread, through a posted message; an asker that cannot hear it later (no observer, or no
// message queue on its thread) gets "unavailable" instead. What was typed goes only to waiters
// of the same proxy and realm, and only for an OK (1); cancel (2), an ended dialog (3) and no
// dialog (4) carry no credentials. Passwords never reach a log. Any thread; the waiting list is
// locked.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qvbase/qvrefptr.h"
#include "tp/http/httpcredentialprompt.h"
#include "tp/http/proxyinfo.h"

class CMsgQueueBase;

// One modal dialog. Show blocks until the user answers: 1 OK (name and password as typed, the
// name possibly empty), 2 cancel, 3 ended by End (any thread), 4 it cannot be shown.
class IAuthDialog {
public:
    virtual ~IAuthDialog() = default;
    virtual int Show(const std::string& line1, const std::string& line2, std::string& user,
                     std::string& password) = 0;
    virtual void End() = 0;
};

// The desktop's dialog program (zenity, found on PATH) when one is installed and a display is
// named; otherwise every Show answers 4. A dialog still open boundMs after it was shown (the
// person walked away, or the program hangs) is ended and answers 2, as a cancel.
inline constexpr int kAuthDialogBoundMs = 30 * 60 * 1000;
std::unique_ptr<IAuthDialog> MakeDesktopAuthDialog(int boundMs = kAuthDialogBoundMs);

class CCredentialPrompt : public IHttpCredentialPrompt {
public:
    enum Result { kOk = 1, kCancelled = 2, kEnded = 3, kNoDialog = 4, kOpen = 5 };

    explicit CCredentialPrompt(std::unique_ptr<IAuthDialog> dialog);
    ~CCredentialPrompt() override;

    // Removes the observer's waiting entry; ends an open dialog with 3.
    void CancelGetAuthInfo(IHttpCredentialObserver* observer);

    // IHttpCredentialPrompt, for the HTTP client and the CONNECT tunnel. Asked with an observer
    // on a thread with a message queue (a network thread), the dialog runs on a thread of its
    // own and the answer is kPending: the asking thread goes on serving its other transports,
    // and the observer hears the outcome there. Otherwise the call waits for the dialog.
    Answer GetAuthInfo(const std::string& challenge, CProxyInfo* record,
                       IHttpCredentialObserver* observer) override;
    void Cancel(IHttpCredentialObserver* observer) override { CancelGetAuthInfo(observer); }

    // The prompt for a challenge: host ":" port, a line feed and the realm (ChallengeRealm).
    // Empty, mode -1, for a scheme other than Basic, Digest and NTLM.
    static std::string PromptFor(const std::string& challenge, const CProxyInfo& record,
                                 int& mode);

    // Runs on the waiter's thread: its waiters of `prompt` hear `result`.
    void DoCallback_i(int result, const std::string& prompt);

private:
    struct Waiter {
        IHttpCredentialObserver* observer;
        CMsgQueueBase* queue;
        std::string prompt;
        CQvRefPtr<CProxyInfo> record;
    };
    void PostOutcome(int result, const std::string& prompt);
    // An asker that cannot wait for a posted outcome: the dialog on this thread, or 5 while
    // another one is open. `prompt` is "host:port\nrealm"; mode 0 Basic or Digest, 1 NTLM. The
    // result code; on 1 `user` and `password` are set.
    int AskInPlace(const std::string& prompt, int mode, std::string& user, std::string& password);
    // Shows the dialog (the open flag is set) and keeps an OK's credentials. The result.
    int RunDialog(const std::string& prompt, int mode, std::string& user, std::string& password);

    std::unique_ptr<IAuthDialog> m_dialog;
    std::mutex m_mutex;  // guards everything below
    bool m_open = false;
    std::string m_openPrompt;
    std::string m_user;      // the last OK's; never logged
    std::string m_password;  // the last OK's; never logged
    std::vector<Waiter> m_waiters;
    std::thread m_dialogThread;  // the last dialog shown for a network thread; joined before
                                 // the next one and by the destructor (the owner's thread)
};
