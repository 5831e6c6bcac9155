// The connectors that open a tunnel to a target through one proxy: CHttpProxyConnector speaks
// HTTP CONNECT (answering 407 with Basic or Digest, asking the credential prompt when the record
// holds no user name), CSocksProxyConnector speaks SOCKS 4, 4a or 5. Both reach the proxy with
// the TP manager's TCP connector and report once per started attempt, unless Close came first,
// with a CTunnelTransport whose peer is the target. Used on one network thread, the one that
// first called Connect (calls and callbacks on others are refused); the owner
// (IProxyTunnelOwner) outlives them.
#pragma once

#include <memory>
#include <string>

#include "qvbase/qvrefptr.h"
#include "tp/http/httpauth.h"
#include "tp/http/httpclientauth.h"
#include "tp/http/httpcredentialprompt.h"
#include "tp/http/proxyinfo.h"
#include "tp/net/httputil.h"
#include "tp/proxy/socksprotocol.h"
#include "tp/net/tpinterface.h"
#include "tp/net/tpowner.h"

class IProxyTunnelOwner {
public:
    // `transport`: the tunnel (the callee takes its own reference) on 0, else null. Codes: 20007
    // the HTTP proxy answered 5xx or the user refused credentials; QV_ERROR_FAILURE another refusal
    // of the HTTP proxy; QV_ERROR_NETWORK_SOCKET_ERROR the connection to the proxy failed or
    // closed, or the SOCKS proxy refused.
    virtual void OnTunnel(QvResult result, ITransport* transport) = 0;

protected:
    ~IProxyTunnelOwner() = default;
};

class CProxyTunnelBase : public IAcceptorConnectorSink, public ITransportSink {
public:
    explicit CProxyTunnelBase(IProxyTunnelOwner* owner) : m_owner(owner) {}
    ~CProxyTunnelBase() override;

    // 0 the connection to the proxy started; -1 failed at once (nothing is reported).
    int Connect(CProxyInfo* record, const CInetAddress& target);
    // Abandons the attempt; no outcome follows. Idempotent.
    void Close();

    void OnConnectIndication(QvResult result, ITransport* transport,
                             IAcceptorConnectorId* maker) override;
    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport*) override {}
    void OnDisconnect(QvResult reason, ITransport* transport) override;

protected:
    // The connection to the proxy is open: write the first request. False: failed (reported).
    virtual bool StartHandshake() = 0;
    virtual void OnBytes(const char* data, size_t size) = 0;
    virtual void ResetHandshake() {}
    // A new attempt through `m_record` begins: nothing learnt from an earlier proxy may remain.
    virtual void StartAttempt() {}
    // The attempt is abandoned (Close).
    virtual void EndAttempt() {}
    // The connection to the proxy closed. True when the attempt goes on without it.
    virtual bool KeepWaitingWithoutConnection() { return false; }
    bool Send(const std::string& bytes);
    // Reconnects to the same proxy (a 407 answered on a new connection). False: failed at once.
    bool Reconnect();
    // Ends the attempt: on 0 the tunnel goes to the owner with `early` as its first bytes.
    void Finish(QvResult result, std::string early = {});

    CQvRefPtr<CProxyInfo> m_record;
    CInetAddress m_target;

private:
    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) { return m_ownerThread.Check(where); }

    IProxyTunnelOwner* m_owner;
    CQvRefPtr<IConnector> m_connector;
    CQvRefPtr<ITransport> m_transport;
    tp::CFirstUseOwner m_ownerThread;
};

class CHttpProxyConnector : public CProxyTunnelBase, public IHttpCredentialObserver {
public:
    explicit CHttpProxyConnector(IProxyTunnelOwner* owner) : CProxyTunnelBase(owner), m_ask(this) {}
    ~CHttpProxyConnector() override;

    // The request head for the current state (credentials included when known).
    std::string BuildRequest();
    void OnCredentials(bool given) override;

    // The most a proxy's answer head may take: bytes.
    static constexpr size_t kMaxHead = 16 * 1024;

protected:
    bool StartHandshake() override;
    void OnBytes(const char* data, size_t size) override;
    void ResetHandshake() override { m_head.clear(); }
    // Challenge, authenticator, credentials and retry count belong to one proxy: reset here. A
    // record that holds credentials offers Basic ones at once.
    void StartAttempt() override;
    // Cancels a pending prompt.
    void EndAttempt() override;
    // A proxy that closes after its 407 while the prompt is open: the answer reconnects.
    bool KeepWaitingWithoutConnection() override { return m_ask.IsWaiting(); }

private:
    // A 407: choose the scheme, find credentials, go again. The code to fail with, or 0.
    QvResult Answer407(const std::string& head);
    QvResult SetCredentials();
    // Credentials just given: only a scheme that may go pre-emptively (Basic) is kept for the
    // next tunnel through this proxy.
    void KeepScheme();
    std::string TargetText() const;

    std::string m_head;
    std::unique_ptr<IAuthenticator> m_auth;
    std::string m_challenge;
    std::string m_authorization;  // the Proxy-Authorization value of the next request
    static constexpr int kAuthTries = 3;  // 407s answered per attempt
    int m_authLeft = kAuthTries;
    CCredentialAsk m_ask;  // the question to the credential prompt, and its answer to come
};

class CSocksProxyConnector : public CProxyTunnelBase {
public:
    using CProxyTunnelBase::CProxyTunnelBase;

protected:
    bool StartHandshake() override;
    void OnBytes(const char* data, size_t size) override;

private:
    socks::Target MakeTarget() const;
    bool m_greeted = false;
    socks::ReplyReader m_reader{socks::ReplyReader::Stage::kSocks5Method};
};

// Where an answer head ends (just past its empty line; lines end in CR LF or a bare LF), or
// npos while it has not.
size_t HeadEnd(const std::string& text);
// A head (through its empty line) with every line ending in CR LF and the empty line dropped.
std::string WithCrLf(const std::string& head);
// The status code of an HTTP answer head ("HTTP/1.1 407 ..."); 0 when it has none.
int ParseProxyStatus(const std::string& head);
// Every value of header `name` (any case) in an answer head, in order.
std::vector<std::string> HeaderValues(const std::string& head, const std::string& name);
