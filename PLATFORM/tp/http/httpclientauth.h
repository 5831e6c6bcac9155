// CHttpClientAuth: how one HTTP client answers 401 and 407 challenges. It chooses the
// authenticator for a challenge, takes credentials from the proxy record, the logged-on user
// (NTLM's try without a user name, offered to a proxy's 407 only, never to a server's 401) or
// the installed credential prompt (through its CCredentialAsk), and writes the credentials
// header of the client's next request. It counts the tries. Owned by its CHttpClient
// and used on the client's thread only; it borrows the client's URL, record slot, header
// managers and observer, which outlive it. Passwords never reach the log.
#pragma once

#include <memory>
#include <string>

#include "qvbase/qvrefptr.h"
#include "qvbase/qvresult.h"
#include "tp/http/httpauth.h"
#include "tp/http/httpcredentialprompt.h"
#include "tp/http/httpheader.h"
#include "tp/http/proxyinfo.h"

class CHttpUrl;

class CHttpClientAuth {
public:
    // `record`: the client's record slot (one reference, or null); a server's 401 fills it with
    // a record for the server itself. `observer` hears a prompt's late answer.
    CHttpClientAuth(CHttpUrl* url, CQvRefPtr<CProxyInfo>& record, CHttpRequestHeaderMgr& request,
                    const CHttpResponseHeaderMgr& response, IHttpCredentialObserver* observer);

    // A new user: credentials of a record that took a reusable scheme (Basic) go with the first
    // request.
    void Preset();
    // The response in the client's headers is a 401 or 407. 0: the credentials header is set,
    // send the request again; QV_ERROR_WOULD_BLOCK (would block): the prompt answers later through
    // the observer (IsWaitingForPrompt until then, or CancelPrompt); any other code: the challenge
    // cannot be answered.
    QvResult Answer();
    // True once after Answer chose NTLM: its handshake belongs to a new connection.
    bool TakeNewConnectionWanted();
    // The prompt's late answer. 0: the credentials header is set for a resend.
    QvResult TakePromptAnswer(bool given);
    // The proxy closed the connection on the try with the logged-on user's credentials: that
    // try is over and its header removed. True: send again (the prompt is asked next).
    bool DropDefaultCredentialsTry();
    // A 5xx response: no further challenge is answered.
    void StopTrying() { m_triesLeft = 0; }

    bool IsWaitingForPrompt() const { return m_ask.IsWaiting(); }
    // The client goes away or disconnects: a prompt still open forgets the observer.
    void CancelPrompt() { m_ask.Cancel(); }

    // The credentials header value that answers `challenge` with `record`'s user name and
    // password (none: empty ones); empty when the authenticator fails (among others for a line
    // break, which would end the head). Shared with the CONNECT tunnel.
    static std::string CredentialsValue(IAuthenticator& auth, const HttpAuthRequest& request,
                                        const std::string& challenge, const CProxyInfo* record);

private:
    // The authenticator for the response's challenge (a new one, or the handshake's).
    QvResult ChooseAuthenticator(std::string& challenge);
    // The credentials header from the record, the logged-on user (proxies) or the prompt.
    QvResult ObtainCredentials(const std::string& challenge);
    QvResult SetAuthorizationHeader(const std::string& challenge);

    CHttpUrl* const m_url;                      // the client's
    CQvRefPtr<CProxyInfo>& m_record;            // the client's slot
    CHttpRequestHeaderMgr& m_request;           // the client's
    const CHttpResponseHeaderMgr& m_response;   // the client's
    std::unique_ptr<IAuthenticator> m_auth;
    int m_triesLeft = 3;
    bool m_firstTryWithoutUser = true;
    bool m_serverAuth = false;
    bool m_newConnectionWanted = false;
    CCredentialAsk m_ask;  // the client's question to the prompt
};
