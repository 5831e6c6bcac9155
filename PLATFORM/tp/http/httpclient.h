// CHttpClient: one HTTP/1.1 client connection for one URL. It connects through the TP manager's
// connector (to the URL's host, or to a proxy when it holds a proxy record), writes requests from
// its request header manager, parses responses, answers 401 and 407 challenges (credentials
// from its proxy record or from the installed credential prompt) and hands bodies and connection
// events to its sink. Redirections are delivered, never followed. Internal to PLATFORM/tp/http;
// users get an IHttpClient from CHttpManager::CreateClient. Every call, and every event, on the
// thread that called AsyncOpen (a platform thread); deletion is deferred to that thread.
#pragma once

#include <memory>
#include <string>

#include "tp/http/httpauth.h"
#include "tp/http/httpbase.h"
#include "tp/http/httpinterface.h"
#include "tp/http/proxyinfo.h"

class CHttpUrl;
class CTlsTransport;
class IConnector;

// Receives the answer of a credential prompt that answered "pending".
class IHttpCredentialObserver {
public:
    // On the client's thread. `given`: the record now holds user name and password.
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
    // `observer` on the client's thread (unless Cancel came first).
    virtual Answer GetAuthInfo(const std::string& challenge, CProxyInfo* record,
                               IHttpCredentialObserver* observer) = 0;
    // The observer is going away: no answer must reach it.
    virtual void Cancel(IHttpCredentialObserver* observer) = 0;
};
void SetHttpCredentialPrompt(IHttpCredentialPrompt* prompt);
IHttpCredentialPrompt* CurrentHttpCredentialPrompt();

class CHttpClient : public IHttpClient,
                    public CHttpBase,
                    public IAcceptorConnectorSink,
                    public IHttpCredentialObserver {
public:
    // Maximum body collected for a sink that takes it whole (not in part-callback mode): bytes.
    static constexpr uint64_t kMaxBufferedBody = 64ull * 1024 * 1024;

    // Takes a reference to `url`; `proxy` (may be null) too.
    CHttpClient(CHttpUrl* url, uint32_t flags, CProxyInfo* proxy = nullptr);

    int32_t AddReference() override { return AddReference_i(); }
    int32_t ReleaseReference() override { return ReleaseReference_i(); }

    QvResult Open(ITransportSink*) override { return QV_ERROR_UNEXPECTED; }
    ITransportSink* GetSink() override { return m_sink; }
    QvResult SendData(CDataPackage& data) override;
    QvResult SendDataByUDP(CDataPackage& data, void*, int32_t) override { return SendData(data); }
    QvResult SetOption(uint32_t option, void* value) override;
    QvResult GetOption(uint32_t option, void* value) override;
    QvResult Disconnect(QvResult reason) override;

    QvResult AsyncOpen(IHttpClientSink* sink) override;
    QvResult GetUrl(CHttpUrl*& out) override;
    QvResult SetRequestHeader(const char* name, const char* value) override;
    QvResult SetRequestMethod(const char* method) override;
    QvResult SetPath(const char* path) override;
    QvResult GetRequestMethod(CStringWrapper& out) override;
    QvResult GetResponseStatus(int32_t& out) override;
    QvResult GetResponseHeader(const char* name, CStringWrapper& out) override;

    void OnConnectIndication(QvResult result, ITransport* transport,
                             IAcceptorConnectorId* maker) override;
    void OnDisconnect(QvResult reason, ITransport* transport) override;
    void OnCredentials(bool given) override;

protected:
    ~CHttpClient() override;
    QvResult OnReceive_i(CDataPackage& data) override;
    QvResult Disconnect_i(QvResult reason) override;

private:
    QvResult Connect_i();
    bool IsHttps() const;
    // The TCP connection is up: speak TLS over it first for "https".
    QvResult StartTls(ITransport* transport);
    void OnTlsDone(QvResult result);
    // The connection is usable (or failed): hear the user, or resend for the handshake.
    void ConnectFinished(QvResult result);
    void CancelConnector();
    QvResult Deliver(bool finished);
    // 401 and 407.
    QvResult Authorize();
    QvResult ProcessAuthorization();
    // The authenticator for the response's challenge (a new one, or the handshake's).
    QvResult ChooseAuthenticator(std::string& challenge);
    // The credentials header from the record, the logged-on user (proxies) or the prompt.
    QvResult ObtainCredentials(const std::string& challenge);
    QvResult SetAuthorizationHeader(const std::string& challenge);
    QvResult DoAuthorizationOpen_i();
    void SendSavedRequest();
    IHttpClientSink* ClientSink() const { return static_cast<IHttpClientSink*>(m_sink); }

    CProxyInfo* m_proxy = nullptr;  // one reference, or null
    CHttpUrl* m_url;                // one reference
    IConnector* m_connector = nullptr;
    CHttpParserT<CHttpResponseHeaderMgr> m_parser;
    std::unique_ptr<IAuthenticator> m_auth;
    int m_authLeft = 3;
    bool m_authorizing = false;
    uint32_t m_flags;
    std::string m_savedBody;  // the request body, sent again after authentication
    std::string m_authScheme;
    bool m_firstTryWithoutUser = true;
    bool m_serverAuth = false;
    bool m_reconnectForAuth = false;  // the connection being made resends the request itself
    bool m_deliveredAny = false;      // part of this response went to the sink already
    // Requests sent on this connection whose final response has not ended yet. Bytes that
    // arrive while it is 0 answer nothing we asked: they are dropped, never parsed.
    uint32_t m_responsesDue = 0;
    bool m_waitingForAnswer = false;  // the credential prompt will answer through OnCredentials
    std::string m_pendingChallenge;   // the challenge the prompt was asked for
    CTlsTransport* m_pendingTls = nullptr;  // one reference while its handshake runs
    std::string m_caFile;                   // option HTTP_OPT_CA_FILE; empty: system store
};
