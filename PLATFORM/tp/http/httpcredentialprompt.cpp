/*
 * Keeps the process-wide prompt in an atomic pointer and runs one asker's question through it. Ask
 * remembers the challenge, sets the waiting flag only on a pending answer, and scopes given
 * credentials to the challenge. TakeAnswer and Cancel each clear that flag, so a late answer or a
 * cancellation is acted on at most once.
 */
#include "tp/http/httpcredentialprompt.h"

#include <atomic>

#include "tp/http/proxyinfo.h"

namespace {

std::atomic<IHttpCredentialPrompt*> g_prompt{nullptr};

}  // namespace

void SetHttpCredentialPrompt(IHttpCredentialPrompt* prompt) {
    g_prompt.store(prompt);
}

IHttpCredentialPrompt* CurrentHttpCredentialPrompt() {
    return g_prompt.load();
}

IHttpCredentialPrompt::Answer CCredentialAsk::Ask(const std::string& challenge,
                                                  CProxyInfo* record) {
    // An earlier pending question is cancelled before its challenge is overwritten, so its
    // observer is released.
    Cancel();  // one question at a time
    m_challenge = challenge;
    IHttpCredentialPrompt* prompt = CurrentHttpCredentialPrompt();
    if (prompt == nullptr || record == nullptr) {
        return IHttpCredentialPrompt::kUnavailable;
    }
    const IHttpCredentialPrompt::Answer answer = prompt->GetAuthInfo(challenge, record, m_observer);
    if (answer == IHttpCredentialPrompt::kPending) {
        m_waiting = true;
    } else if (answer == IHttpCredentialPrompt::kGiven) {
        // Given credentials are bound to this challenge's realm.
        record->ScopeCredentialsTo(challenge);
    }
    return answer;
}

bool CCredentialAsk::TakeAnswer(bool given, CProxyInfo* record) {
    if (!m_waiting) {
        return false;
    }
    m_waiting = false;
    if (given && record != nullptr) {
        record->ScopeCredentialsTo(m_challenge);
    }
    return true;
}

void CCredentialAsk::Cancel() {
    if (!m_waiting) {
        return;
    }
    m_waiting = false;
    if (IHttpCredentialPrompt* prompt = CurrentHttpCredentialPrompt()) {
        prompt->Cancel(m_observer);
    }
}
