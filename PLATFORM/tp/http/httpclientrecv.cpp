// CHttpClient's receive path and its authorization handling (401 and 407).
#include <string>

#include "qvbase/logwrapper.h"
#include "tp/http/httpclient.h"
#include "tp/net/httputil.h"

// Each pass handles one response from the bytes in data; the parser restarts only when a new
// message begins and a response is still due.
QvResult CHttpClient::OnReceive_i(CDataPackage& data) {
    while (true) {
        if (m_newMessage && m_responsesDue > 0) {
            m_newMessage = false;
            m_parser.Reset();
            m_deliveredAny = false;
        }
        // A finished response or a prompt still open means no request waits, so the whole package
        // is consumed and dropped.
        if (m_parser.IsFinished() || m_waitingForAnswer) {
            // No request is waiting for these bytes; they are no response of ours.
            QV_LOG(QV_LOG_WARN, "CHttpClient::ParserHttpProtocol_t, dropped unexpected bytes, len="
                                    << data.GetPackageLength() << this);
            data.AdvancePackageReadPtr(data.GetPackageLength());
            return QV_OK;
        }
        if (!m_parser.HaveAllHeaders()) {
            const QvResult rv = m_parser.ParseHead(data);
            if (rv != QV_OK) {
                return rv;
            }
            if (!m_parser.HaveAllHeaders()) {
                // The head is incomplete; the caller keeps the bytes and calls again with more.
                return QV_ERROR_PARTIAL_DATA;
            }
        }
        const int status = m_responseHeaders.GetStatus();
        const bool challenge = status == 401 || status == 407;
        const QvResult rv = m_parser.HandleContent(data);
        // A challenge body that ends only with the connection would never finish, so the
        // connection is closed and the challenge answered now.
        if (challenge && rv != QV_ERROR_FAILURE && m_parser.IsUntilClose()) {
            // A challenge whose body only ends with the connection: answered at once on a new
            // connection.
            data.AdvancePackageReadPtr(data.GetPackageLength());
            CloseTransport();
            return Authorize();
        }
        if (rv != QV_OK) {
            return rv;
        }
        const bool finished = m_parser.IsFinished();
        if (status >= 100 && status < 200) {
            continue;  // an interim response; the real one follows
        }
        // The due count drops only once the response is complete, not for partial bodies.
        if (finished && m_responsesDue > 0) {
            --m_responsesDue;
        }
        if (challenge) {
            if (!finished) {
                return QV_ERROR_PARTIAL_DATA;  // the challenge's body is not handed on
            }
            if (status == 401) {
                QV_LOG(QV_LOG_INFO, "CHttpClient::ParserHttpProtocol_t, status=" << status << this);
            }
            return Authorize();
        }
        const QvResult delivered = Deliver(finished);
        // The loop stops when delivery failed, the sink closed the transport, or no bytes remain.
        if (delivered != QV_OK || m_transport == nullptr || data.GetPackageLength() == 0) {
            return delivered;
        }
        // Bytes past the body while no second request waits: dropped at the loop's top.
    }
}

QvResult CHttpClient::Deliver(bool finished) {
    const int status = m_responseHeaders.GetStatus();
    if (!m_deliveredAny) {
        // These statuses zero m_authLeft; the status is logged once, before the first delivery of
        // the response.
        if (status == 501 || status == 502 || status == 503 || status == 505) {
            m_authLeft = 0;
            QV_LOG(QV_LOG_WARN, "CHttpClient::ParserHttpProtocol_t status="
                                    << status << " text=" << m_responseHeaders.GetReason().c_str()
                                    << this);
        } else if (status != 200 && status != 206) {
            QV_LOG(QV_LOG_WARN, "CHttpClient::ParserHttpProtocol_t unhandled status="
                                    << status << " text=" << m_responseHeaders.GetReason().c_str()
                                    << this);
        }
    }
    std::string& content = m_parser.Content();
    // Empty content is skipped unless this is the end of a response with nothing yet delivered. An
    // empty finished body thus reaches the sink exactly once, with zero bytes.
    if (content.empty() && !(finished && !m_deliveredAny)) {
        return QV_OK;  // part-callback: nothing new
    }
    // The package points into the parser's buffer without owning it, so it is valid only during
    // the sink call.
    CDataPackage body(static_cast<uint32_t>(content.size()), content.data(),
                      CDataPackage::DONT_DELETE, static_cast<uint32_t>(content.size()));
    m_deliveredAny = true;
    if (m_sink != nullptr) {
        m_sink->OnReceive(body, this);
    }
    // In part-callback mode each chunk is cleared after delivery so it is not delivered twice.
    if (m_parser.m_bPartCallback) {
        content.clear();
    }
    return QV_OK;
}

void CHttpClient::OnDisconnect(QvResult reason, ITransport*) {
    if (!CheckOwner("OnDisconnect")) {
        return;
    }
    if (m_proxy != nullptr && !m_serverAuth && m_firstTryWithoutUser && m_auth != nullptr &&
        m_auth->AllowsDefaultCredentials()) {
        // The proxy closed the connection on the try with the logged-on user's credentials.
        QV_LOG(QV_LOG_WARN, "CHttpClient::OnDisconnect, NTLM again!" << this);
        m_firstTryWithoutUser = false;
        m_auth.reset();
        m_requestHeaders.SetHeader(HttpAtoms::ProxyAuthorization, "");
        // A successful reopen resends without the default credentials, and the disconnect is not
        // reported.
        if (DoAuthorizationOpen_i() == QV_OK) {
            return;
        }
    }
    // While a prompt is open, the disconnect is hidden from the sink; the answer reopens the
    // connection later.
    if (m_waitingForAnswer) {
        QV_LOG(QV_LOG_WARN,
               "CHttpClient::OnDisconnect, dialog auth, don't callback OnDisconnect()." << this);
        CancelConnector();
        CloseTransport();
        return;
    }
    // A body of open length ends with the connection.
    if (m_parser.HaveAllHeaders() && m_parser.IsUntilClose() && !m_parser.IsFinished() &&
        !m_parser.Content().empty()) {
        Deliver(true);
    }
    DropConnection(reason);
}

QvResult CHttpClient::Authorize() {
    // The extra reference keeps the client alive through authorization and the sink callbacks it
    // may trigger.
    AddReference();
    m_authorizing = true;
    QvResult rv = ProcessAuthorization();
    m_authorizing = false;
    if (m_sink == nullptr) {
        QV_LOG(QV_LOG_WARN, "CHttpClient::ParserHttpProtocol_t, channel is closed when dialog."
                                << this);
        rv = QV_ERROR_PARTIAL_DATA;
    } else if (rv == QV_ERROR_WOULD_BLOCK) {
        m_waitingForAnswer = true;
        // PARTIAL_DATA tells the receive path to wait; the prompt's answer resumes the request.
        rv = QV_ERROR_PARTIAL_DATA;
    } else if (rv != QV_OK) {
        if (m_proxy != nullptr) {
            m_proxy->ClearCredentials();
        }
    } else {
        rv = DoAuthorizationOpen_i();
        // A successful reopen is reported as PARTIAL_DATA because the real response is still to
        // come.
        rv = rv == QV_OK ? QV_ERROR_PARTIAL_DATA : rv;
    }
    ReleaseReference();
    return rv;
}
