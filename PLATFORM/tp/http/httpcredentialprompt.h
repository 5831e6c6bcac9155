// Where an HTTP connection asks the person for credentials: the prompt installed at start-up
// (the proxy dialog) and the observer that hears an answer given later. The HTTP client and the
// CONNECT tunnel ask it, each through a CCredentialAsk of its own. The installed prompt is
// process-wide: set it at start-up or in a test's fixture; any thread may read it.
#pragma once

#include <string>

class CProxyInfo;

// Receives the answer of a credential prompt that answered "pending".
class IHttpCredentialObserver {
public:
    // On the asker's thread. `given`: the record now holds user name and password.
    virtual void OnCredentials(bool given) = 0;

protected:
    ~IHttpCredentialObserver() = default;
};

// Where the client asks the user for credentials (the proxy dialog, later). Installed at start-up;
// none installed answers "other" (no credentials).
class IHttpCredentialPrompt {
public:
    enum Answer { kGiven = 1, kRefused = 2, kPending = 5, kUnavailable = 0 };
    virtual ~IHttpCredentialPrompt() = default;
    // kGiven: `record` holds user name and password now; kPending: `observer` is registered and
    // the answer comes through it on the asker's thread (unless Cancel came first); never for
    // an asker that cannot be answered later.
    virtual Answer GetAuthInfo(const std::string& challenge, CProxyInfo* record,
                               IHttpCredentialObserver* observer) = 0;
    // The observer is going away: no answer must reach it.
    virtual void Cancel(IHttpCredentialObserver* observer) = 0;
};
void SetHttpCredentialPrompt(IHttpCredentialPrompt* prompt);
IHttpCredentialPrompt* CurrentHttpCredentialPrompt();

// One asker's question to the installed prompt, and the answer still to come. The waiting state
// is set by the ask itself: an answer the prompt has promised is either awaited or cancelled,
// and the observer never stays registered with nobody to cancel it. Owned by the asker (the
// observer, which outlives it); the owner's thread only.
class CCredentialAsk {
public:
    explicit CCredentialAsk(IHttpCredentialObserver* observer) : m_observer(observer) {}
    ~CCredentialAsk() { Cancel(); }
    CCredentialAsk(const CCredentialAsk&) = delete;
    CCredentialAsk& operator=(const CCredentialAsk&) = delete;

    // Asks for `record`'s credentials for `challenge`. kGiven: the record holds them, scoped to
    // the challenge's realm; kPending: the observer hears the answer later, and IsWaiting holds
    // until then; kRefused: the person declined; kUnavailable: no prompt, or none can be shown.
    IHttpCredentialPrompt::Answer Ask(const std::string& challenge, CProxyInfo* record);
    // The observer heard `given`. False when no answer was awaited (one for an ask that was
    // cancelled): the caller ignores it. A given answer's credentials in `record` are scoped to
    // the challenge asked for.
    bool TakeAnswer(bool given, CProxyInfo* record);
    bool IsWaiting() const { return m_waiting; }
    // The challenge of the last ask.
    const std::string& Challenge() const { return m_challenge; }
    // The prompt forgets the observer; no answer follows. Idempotent.
    void Cancel();

private:
    IHttpCredentialObserver* const m_observer;
    bool m_waiting = false;
    std::string m_challenge;
};
