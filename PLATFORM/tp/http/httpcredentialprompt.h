// Where an HTTP connection asks the person for credentials: the prompt installed at start-up
// (the proxy dialog) and the observer that hears an answer given later. The HTTP client and the
// CONNECT tunnel ask it. The installed prompt is process-wide: set it at start-up or in a
// test's fixture; any thread may read it.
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
    // kGiven: `record` holds user name and password now; kPending: the answer comes through
    // `observer` on the asker's thread (unless Cancel came first).
    virtual Answer GetAuthInfo(const std::string& challenge, CProxyInfo* record,
                               IHttpCredentialObserver* observer) = 0;
    // The observer is going away: no answer must reach it.
    virtual void Cancel(IHttpCredentialObserver* observer) = 0;
};
void SetHttpCredentialPrompt(IHttpCredentialPrompt* prompt);
IHttpCredentialPrompt* CurrentHttpCredentialPrompt();
