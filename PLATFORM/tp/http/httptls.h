// CTlsTransport: TLS (OpenSSL) over a connected transport, for the HTTP client's "https"
// addresses. The certificate chain is verified against the system's trust store or a CA file,
// and the certificate must name the host; a failed handshake never lets a byte of the request
// out. Internal to PLATFORM/tp/http. Used on the thread of the transport it wraps; counted
// without interlocking; it holds one reference to the inner transport.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "qvbase/qvrefptr.h"
#include "tp/net/tpinterface.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

class CTlsTransport : public ITransport, public ITransportSink {
public:
    // `host` is the name the certificate must carry (a DNS name or an IPv4 address); `caFile`
    // empty: the system's trust store.
    CTlsTransport(ITransport* inner, const std::string& host, const std::string& caFile);

    int32_t AddReference() override { return ++m_count; }
    int32_t ReleaseReference() override;

    // Opens the inner transport and starts the handshake; `done` hears 0 once it completed or
    // QV_ERROR_FAILURE when it failed (certificate, host name, protocol). 0, or the failure to
    // start.
    QvResult StartHandshake(std::function<void(QvResult)> done);

    QvResult Open(ITransportSink* sink) override;
    ITransportSink* GetSink() override { return m_sink; }
    // Encrypts and sends. QV_ERROR_PARTIAL_DATA while earlier ciphertext still waits for the socket
    // (nothing taken); QV_ERROR_NOT_INITIALIZED before the handshake completed.
    QvResult SendData(CDataPackage& data) override;
    QvResult SendDataByUDP(CDataPackage& data, void*, int32_t) override { return SendData(data); }
    QvResult SetOption(uint32_t option, void* value) override;
    QvResult GetOption(uint32_t option, void* value) override;
    QvResult Disconnect(QvResult reason) override;

    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport* transport) override;
    void OnDisconnect(QvResult reason, ITransport* transport) override;

private:
    ~CTlsTransport() override;
    // Writes what OpenSSL produced to the inner transport; keeps what it refused.
    void Flush();
    void Handshake();
    void DeliverPlaintext();
    void Fail(QvResult reason);

    int32_t m_count = 0;
    CQvRefPtr<ITransport> m_inner;         // null after Disconnect
    ITransportSink* m_sink = nullptr;      // borrowed
    std::function<void(QvResult)> m_done;  // until the handshake ends
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    std::string m_host;
    std::string m_caFile;
    std::string m_pendingOut;  // ciphertext the inner transport has not taken
    bool m_established = false;
    bool m_refused = false;    // a SendData was refused: OnSend is owed
};
