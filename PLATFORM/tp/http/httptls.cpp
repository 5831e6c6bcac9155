#include "tp/http/httptls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <utility>

#include "qvbase/datapackage.h"
#include "qvbase/logwrapper.h"

namespace {

std::string LastSslError() {
    char text[256] = "unknown";
    const unsigned long code = ERR_get_error();
    if (code != 0) {
        ERR_error_string_n(code, text, sizeof text);
    }
    ERR_clear_error();
    return text;
}

}  // namespace

CTlsTransport::CTlsTransport(ITransport* inner, const std::string& host, const std::string& caFile)
    : m_inner(inner), m_host(host), m_caFile(caFile) {}

CTlsTransport::~CTlsTransport() {
    if (m_ssl != nullptr) {
        SSL_free(m_ssl);  // frees both memory BIOs
    }
    if (m_ctx != nullptr) {
        SSL_CTX_free(m_ctx);
    }
    if (m_inner != nullptr) {
        m_inner->Disconnect(0);
    }
}

int32_t CTlsTransport::ReleaseReference() {
    const int32_t after = --m_count;
    if (after == 0) {
        delete this;
    }
    return after;
}

QvResult CTlsTransport::StartHandshake(std::function<void(QvResult)> done) {
    m_ctx = SSL_CTX_new(TLS_client_method());
    if (m_ctx == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
    const int loaded = m_caFile.empty()
                           ? SSL_CTX_set_default_verify_paths(m_ctx)
                           : SSL_CTX_load_verify_locations(m_ctx, m_caFile.c_str(), nullptr);
    if (loaded != 1) {
        QV_LOG(QV_LOG_ERROR, "CTlsTransport::StartHandshake, no trust store: "
                                 << LastSslError().c_str() << this);
        return QV_ERROR_FAILURE;
    }
    m_ssl = SSL_new(m_ctx);
    if (m_ssl == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    // The certificate must name the host: an IP address against its IP entries, a name against
    // its DNS entries.
    in_addr ip{};
    X509_VERIFY_PARAM* param = SSL_get0_param(m_ssl);
    if (inet_pton(AF_INET, m_host.c_str(), &ip) == 1) {
        X509_VERIFY_PARAM_set1_ip_asc(param, m_host.c_str());
    } else {
        SSL_set_tlsext_host_name(m_ssl, m_host.c_str());
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(m_ssl, m_host.c_str());
    }
    SSL_set_bio(m_ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_connect_state(m_ssl);
    m_done = std::move(done);
    const QvResult rv = m_inner->Open(this);
    if (rv != QV_OK) {
        m_done = nullptr;
        return rv;
    }
    Handshake();
    return QV_OK;
}

void CTlsTransport::Handshake() {
    const int rv = SSL_do_handshake(m_ssl);
    Flush();
    if (rv == 1) {
        m_established = true;
        auto done = std::move(m_done);
        m_done = nullptr;
        if (done) {
            done(QV_OK);
        }
        return;
    }
    const int error = SSL_get_error(m_ssl, rv);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
        const long verify = SSL_get_verify_result(m_ssl);
        QV_LOG(QV_LOG_ERROR, "CTlsTransport::Handshake, failed, verify="
                                 << verify << " (" << X509_verify_cert_error_string(verify)
                                 << ") " << LastSslError().c_str() << this);
        Fail(QV_ERROR_FAILURE);
    }
}

void CTlsTransport::Fail(QvResult reason) {
    auto done = std::move(m_done);
    m_done = nullptr;
    if (done) {
        done(reason);
    } else if (m_sink != nullptr) {
        ITransportSink* sink = m_sink;
        m_sink = nullptr;
        sink->OnDisconnect(reason, this);
    }
}

void CTlsTransport::Flush() {
    BIO* out = SSL_get_wbio(m_ssl);
    char buffer[16384];
    int n;
    while ((n = BIO_read(out, buffer, sizeof buffer)) > 0) {
        m_pendingOut.append(buffer, static_cast<size_t>(n));
    }
    if (m_pendingOut.empty() || m_inner == nullptr) {
        return;
    }
    CDataPackage data(static_cast<uint32_t>(m_pendingOut.size()), m_pendingOut.data(),
                      CDataPackage::DONT_DELETE, static_cast<uint32_t>(m_pendingOut.size()));
    if (m_inner->SendData(data) == QV_OK) {
        m_pendingOut.clear();
    } else {
        // The transport moved the read position past what it took.
        m_pendingOut.erase(0, m_pendingOut.size() - data.GetPackageLength());
    }
}

QvResult CTlsTransport::Open(ITransportSink* sink) {
    m_sink = sink;
    return sink != nullptr ? QV_OK : QV_ERROR_INVALID_ARG;
}

QvResult CTlsTransport::SendData(CDataPackage& data) {
    if (!m_established || m_inner == nullptr) {
        return QV_ERROR_NOT_INITIALIZED;
    }
    if (!m_pendingOut.empty()) {
        m_refused = true;
        return QV_ERROR_PARTIAL_DATA;
    }
    for (CDataPackage* block = &data; block != nullptr; block = block->GetNext()) {
        const int size = static_cast<int>(block->GetWritePtr() - block->GetReadPtr());
        if (size > 0 && SSL_write(m_ssl, block->GetReadPtr(), size) != size) {
            return QV_ERROR_NETWORK_SOCKET_ERROR;
        }
        block->AdvancePackageReadPtr(static_cast<uint32_t>(size > 0 ? size : 0));
    }
    Flush();
    return QV_OK;
}

void CTlsTransport::DeliverPlaintext() {
    char buffer[16384];
    while (m_ssl != nullptr) {
        const int n = SSL_read(m_ssl, buffer, sizeof buffer);
        if (n <= 0) {
            const int error = SSL_get_error(m_ssl, n);
            if (error == SSL_ERROR_ZERO_RETURN) {
                Fail(QV_ERROR_NETWORK_SOCKET_CLOSE);
            } else if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                Fail(QV_ERROR_NETWORK_SOCKET_ERROR);
            }
            return;
        }
        CDataPackage data(static_cast<uint32_t>(n), buffer, CDataPackage::DONT_DELETE,
                          static_cast<uint32_t>(n));
        if (m_sink == nullptr) {
            return;
        }
        m_sink->OnReceive(data, this);
    }
}

void CTlsTransport::OnReceive(CDataPackage& data, ITransport*) {
    CQvRefPtr<CTlsTransport> self(this);  // the sink may release us inside its callback
    for (CDataPackage* block = &data; block != nullptr; block = block->GetNext()) {
        const int size = static_cast<int>(block->GetWritePtr() - block->GetReadPtr());
        if (size > 0) {
            BIO_write(SSL_get_rbio(m_ssl), block->GetReadPtr(), size);
        }
    }
    if (!m_established) {
        Handshake();
    }
    if (m_established) {
        DeliverPlaintext();
        Flush();
    }
}

void CTlsTransport::OnSend(ITransport*) {
    CQvRefPtr<CTlsTransport> self(this);
    Flush();
    if (m_pendingOut.empty() && m_refused && m_sink != nullptr) {
        m_refused = false;
        m_sink->OnSend(this);
    }
}

void CTlsTransport::OnDisconnect(QvResult reason, ITransport*) {
    CQvRefPtr<CTlsTransport> self(this);
    m_inner = nullptr;
    Fail(reason);
}

QvResult CTlsTransport::Disconnect(QvResult reason) {
    m_sink = nullptr;
    m_done = nullptr;
    if (m_inner == nullptr) {
        return QV_OK;
    }
    const CQvRefPtr<ITransport> inner = std::exchange(m_inner, nullptr);
    return inner->Disconnect(reason);
}

QvResult CTlsTransport::SetOption(uint32_t option, void* value) {
    return m_inner != nullptr ? m_inner->SetOption(option, value) : QV_ERROR_NULL_POINTER;
}

QvResult CTlsTransport::GetOption(uint32_t option, void* value) {
    return m_inner != nullptr ? m_inner->GetOption(option, value) : QV_ERROR_NULL_POINTER;
}
