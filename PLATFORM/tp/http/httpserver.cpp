#include "tp/http/httpserver.h"

#include <new>
#include <string>

#include "qvbase/logwrapper.h"

CHttpServer::CHttpServer(ITransport* transport)
    : CHttpBase(this),
      m_parser(&m_requestHeaders, this, CHttpParserBase::OpenLength::kEmpty) {
    m_parser.m_maxBody = kDefaultMaxRequestBody;
    SetTransport(transport);
}

CHttpServer::~CHttpServer() {
    if (m_savedBody != nullptr) {
        m_savedBody->DestroyPackage();
    }
    Disconnect_i(0);
}

QvResult CHttpServer::Open(ITransportSink* sink) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    m_sink = sink;
    if (m_opened) {
        return QV_OK;
    }
    m_opened = true;
    m_responseHeaders.SetStatus(200);
    m_responseHeaders.SetReason("OK");
    m_responseHeaders.SetVersion(11);
    if (m_transport == nullptr) {
        return QV_ERROR_NOT_INITIALIZED;
    }
    return m_transport->Open(this);
}

QvResult CHttpServer::Disconnect(QvResult reason) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    return Disconnect_i(reason);
}

QvResult CHttpServer::SetOption(uint32_t option, void* value) {
    if (value == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    const uint32_t number = *static_cast<uint32_t*>(value);
    if (option == HTTP_OPT_IGNORE_CONTENT_LENGTH) {
        m_parser.m_ignoreLength = number != 0;
        return QV_OK;
    }
    if (option == HTTP_OPT_MAX_CONTENT_LENGTH) {
        m_parser.m_maxBody = number;
        return QV_OK;
    }
    return SetOption_i(option, value);
}

QvResult CHttpServer::GetOption(uint32_t option, void* value) {
    if (value == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (option == HTTP_OPT_IGNORE_CONTENT_LENGTH) {
        *static_cast<uint32_t*>(value) = m_parser.m_ignoreLength ? 1 : 0;
        return QV_OK;
    }
    if (option == HTTP_OPT_MAX_CONTENT_LENGTH) {
        *static_cast<uint32_t*>(value) = static_cast<uint32_t>(m_parser.m_maxBody);
        return QV_OK;
    }
    return GetOption_i(option, value);
}

QvResult CHttpServer::SendData(CDataPackage& data) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (m_transport == nullptr) {
        QvAssertFailed(__FILE__, __LINE__, "m_transport");
        return QV_ERROR_NOT_INITIALIZED;
    }
    const uint64_t length = data.GetPackageLength();
    if (!m_headPending) {
        if (length == 0) {
            return QV_ERROR_INVALID_ARG;
        }
        const QvResult rv = SendData_i(data);
        if (rv == QV_OK) {
            CountBody(length);
        }
        return rv;
    }
    const QvResult rv = SendHeadAndBody(m_responseHeaders, data, "CHttpServer");
    if (rv == QV_OK) {
        StartAnswer();
        CountBody(length);
    }
    return rv;
}

void CHttpServer::StartAnswer() {
    ++m_answersStarted;
    CStringWrapper value;
    m_lastAnswer = m_responseHeaders.GetHeader(HttpAtoms::Connection, value) != 0 &&
                   EqualsNoCase(value.str(), "close");
    m_bodyLeft = -1;
    uint64_t length = 0;
    switch (m_responseHeaders.GetContentLength(length)) {
    case CHttpHeaderMgr::LengthState::kValid:
        m_bodyLeft = static_cast<int64_t>(length);
        break;
    case CHttpHeaderMgr::LengthState::kAbsent:
        if (!m_userContentLength) {
            m_bodyLeft = 0;  // the empty body of a SendData without bytes
        }
        break;
    case CHttpHeaderMgr::LengthState::kInvalid:
        break;
    }
    if (m_lastAnswer && m_bodyLeft < 0) {
        QV_LOG(QV_LOG_WARN, "CHttpServer::StartAnswer, an answer says close without a usable "
                               "Content-Length: the connection ends when idle or disconnected"
                                   << this);
    }
}

void CHttpServer::CountBody(uint64_t bytes) {
    if (m_bodyLeft < 0) {
        return;
    }
    m_bodyLeft = bytes >= static_cast<uint64_t>(m_bodyLeft)
                     ? 0
                     : m_bodyLeft - static_cast<int64_t>(bytes);
    if (m_bodyLeft == 0 && m_lastAnswer) {
        CloseWhenSent();
    }
}

QvResult CHttpServer::SendFile(int file, uint64_t& offset, uint64_t& length) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (m_transport == nullptr) {
        QvAssertFailed(__FILE__, __LINE__, "m_transport");
        return QV_ERROR_NOT_INITIALIZED;
    }
    if (m_headPending) {
        // Asked first, so that a transport that cannot leaves the head for SendData.
        uint64_t none = 0;
        const QvResult can = m_transport->SendFile(file, offset, none);
        if (can != QV_OK && can != QV_ERROR_PARTIAL_DATA) {
            return can;
        }
        if (!m_userContentLength) {
            SetContentLength(m_responseHeaders, length);
        }
        std::string head;
        m_responseHeaders.Flatten(head);
        CDataPackage empty(0, nullptr, CDataPackage::DONT_DELETE, 0);
        const QvResult rv = SendFirstPackage(head, empty, "CHttpServer");
        if (rv != QV_OK) {
            return rv;
        }
        StartAnswer();
    }
    const uint64_t before = length;
    const QvResult rv = SendFile_i(file, offset, length);
    if (length < before) {
        CountBody(before - length);
    }
    return rv;
}

QvResult CHttpServer::SetResponseHeader(const char* name, const char* value) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    // A value set by the user replaces the earlier one: the response headers live on from one
    // request to the next, and a joined "Connection" would grow with every reply.
    return m_responseHeaders.ReplaceUserHeader(name, value, "CHttpServer::SetResponseHeader", this);
}

QvResult CHttpServer::SetResponseStatus(int32_t status, const char* reason) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    const std::string_view text = reason != nullptr ? reason : "";
    if (HasLineBreak(text)) {
        return QV_ERROR_FAILURE;
    }
    m_responseHeaders.SetStatus(status);
    m_responseHeaders.SetReason(text);
    return QV_OK;
}

QvResult CHttpServer::GetMethod(CStringWrapper& out) {
    const std::string_view method = m_requestHeaders.GetMethodText();
    out = CStringWrapper(std::string(method));
    return method.empty() ? QV_ERROR_FAILURE : QV_OK;
}

QvResult CHttpServer::GetRequestHeader(const char* name, CStringWrapper& out) {
    const std::string_view text = name != nullptr ? name : "";
    if (text.find_first_not_of(' ') == std::string_view::npos) {
        QvAssertFailed(__FILE__, __LINE__, "atHead.get()");
        return QV_ERROR_NOT_FOUND;
    }
    return m_requestHeaders.GetHeaderByName(text, out) != 0 ? QV_OK : QV_ERROR_FAILURE;
}

QvResult CHttpServer::GetRequestPath(CStringWrapper& out) {
    out = CStringWrapper(m_requestHeaders.GetRequestUri());
    return out.empty() ? QV_ERROR_FAILURE : QV_OK;
}

QvResult CHttpServer::AppendResponseBody(CDataPackage& data) {
    if (data.GetPackageLength() == 0) {
        return QV_OK;
    }
    CDataPackage* copy = data.DuplicatePackage();
    if (copy == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    if (m_savedBody == nullptr) {
        m_savedBody = copy;
    } else {
        m_savedBody->Append(copy);
    }
    return QV_OK;
}

QvResult CHttpServer::SendResponseBody() {
    if (m_savedBody == nullptr) {
        CDataPackage empty(0, nullptr, CDataPackage::DONT_DELETE, 0);
        return SendData(empty);
    }
    CDataPackage* body = m_savedBody;
    m_savedBody = nullptr;
    const QvResult rv = SendData(*body);
    body->DestroyPackage();
    return rv;
}

QvResult CHttpServer::Deliver() {
    std::string& content = m_parser.Content();
    CDataPackage body(static_cast<uint32_t>(content.size()), content.data(),
                      CDataPackage::DONT_DELETE, static_cast<uint32_t>(content.size()));
    if (m_sink != nullptr) {
        m_sink->OnReceive(body, this);
    }
    m_partHeard = true;
    if (m_parser.m_bPartCallback) {
        content.clear();
    }
    return QV_OK;
}

QvResult CHttpServer::RefuseRequest(QvResult reason) {
    // The peer hears why before the connection ends (RFC 9112 2.2, 6.3: 400, then close), but
    // only where the answer cannot land inside another: nothing of this request reached the
    // user, and every earlier request's answer has gone out whole.
    const bool answerOwed =
        m_answersStarted < m_requestsHeard || (m_answersStarted > 0 && m_bodyLeft != 0);
    if (m_transport == nullptr || m_partHeard || answerOwed || m_lastAnswer) {
        return reason;
    }
    static constexpr char kBadRequest[] =
        "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    constexpr uint32_t kSize = sizeof kBadRequest - 1;
    CDataPackage answer(kSize, const_cast<char*>(kBadRequest), CDataPackage::DONT_DELETE, kSize);
    if (SendData_i(answer) != QV_OK) {
        return reason;
    }
    QV_LOG(QV_LOG_WARN, "CHttpServer::OnReceive_i, refused request answered 400" << this);
    m_lastAnswer = true;  // whatever follows in the stream is never heard
    CloseWhenSent(reason);
    return QV_OK;
}

QvResult CHttpServer::OnReceive_i(CDataPackage& data) {
    // One pass per request; pipelined requests in the same bytes are served in turn, and what
    // follows a body is always the next request's head.
    while (true) {
        if (m_lastAnswer) {
            // The answer under way is the last: later requests are never heard.
            data.AdvancePackageReadPtr(data.GetPackageLength());
            return QV_OK;
        }
        if (m_newMessage) {
            m_newMessage = false;
            m_partHeard = false;
            m_parser.Reset();
        }
        if (!m_parser.HaveAllHeaders()) {
            const QvResult rv = m_parser.ParseHead(data);
            if (rv != QV_OK) {
                return RefuseRequest(rv);
            }
            if (!m_parser.HaveAllHeaders()) {
                return QV_ERROR_PARTIAL_DATA;
            }
        }
        const QvResult rv = m_parser.HandleContent(data);
        if (rv != QV_OK) {
            return rv == QV_ERROR_PARTIAL_DATA ? rv : RefuseRequest(rv);
        }
        const bool finished = m_parser.IsFinished();
        m_requestsHeard += finished ? 1 : 0;
        Deliver();
        // The user may have disconnected, or left a partial body to come.
        if (m_transport == nullptr || !finished || data.GetPackageLength() == 0) {
            return QV_OK;
        }
    }
}
