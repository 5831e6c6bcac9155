// CHttpClient: one HTTP/1.1 client connection for one URL. It connects through the TP manager's
// connector (to the URL's host, or to a proxy when it holds a proxy record), writes requests from
// its request header manager, parses responses and hands bodies and connection events to its
// sink. Its CHttpClientAuth answers 401 and 407 challenges; the client sends the request again
// on the same connection or a new one. Redirections are delivered, never followed. Internal to
// PLATFORM/tp/http; users get an IHttpClient from CHttpManager::CreateClient. Every call, and
// every event, on the thread that called AsyncOpen (a platform thread); deletion is deferred to
// that thread.
#pragma once

#include <memory>
#include <string>

#include "qvbase/qvrefptr.h"
#include "tp/http/httpbase.h"
#include "tp/http/httpclientauth.h"
#include "tp/http/httpcredentialprompt.h"
#include "tp/http/httpinterface.h"
#include "tp/http/proxyinfo.h"

class CHttpUrl;
class CTlsTransport;
class IConnector;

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
    // The request line's target for a method other than CONNECT: the path and query, or the
    // whole URL through a proxy; never the fragment.
    std::string RequestTarget();
    // The TCP connection is up: speak TLS over it first for "https".
    QvResult StartTls(ITransport* transport);
    void OnTlsDone(QvResult result);
    // The connection is usable (or failed): hear the user, or resend for the handshake.
    void ConnectFinished(QvResult result);
    void CancelConnector();
    // Body bytes parsed so far go to the sink (the whole body, or in part-callback mode what
    // is new).
    QvResult Deliver(bool finished);
    // A 401 or 407 was read: answered by resending, waiting for the prompt, or failing.
    QvResult Authorize();
    // Sends the request again with its new credentials: on this connection while it lives and
    // the challenge did not close it, else on a new one.
    QvResult DoAuthorizationOpen_i();
    void SendSavedRequest();
    IHttpClientSink* ClientSink() const { return static_cast<IHttpClientSink*>(m_sink); }

    CQvRefPtr<CProxyInfo> m_proxy;  // or null
    CQvRefPtr<CHttpUrl> m_url;
    CQvRefPtr<IConnector> m_connector;
    CHttpParserT<CHttpResponseHeaderMgr> m_parser;
    CHttpClientAuth m_auth;  // borrows m_url, m_proxy and the header managers: declared after
    uint32_t m_flags;
    std::string m_savedBody;  // the request body, sent again after authentication
    bool m_reconnectForAuth = false;  // the connection being made resends the request itself
    bool m_deliveredAny = false;      // part of this response went to the sink already
    // Requests sent on this connection whose final response has not ended yet. Bytes that
    // arrive while it is 0 answer nothing we asked: they are dropped, never parsed.
    uint32_t m_responsesDue = 0;
    CQvRefPtr<CTlsTransport> m_pendingTls;  // while its handshake runs
    std::string m_caFile;                   // option HTTP_OPT_CA_FILE; empty: system store
};
