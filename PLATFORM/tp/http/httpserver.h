// CHttpServer: the server side of one accepted HTTP connection. The user opens it with a sink,
// hears each request once its head and body arrived (pipelined requests one after the other),
// reads the request, sets the response and sends it; SendData writes the head in front of the
// first body bytes. An answer whose head says "Connection: close" is the connection's last:
// requests behind it go unheard, and once its body (as long as its "Content-Length" says) has
// gone out the connection ends by itself and the sink hears OnDisconnect(0). Request bodies are
// capped (2 MB by default, HTTP_OPT_MAX_CONTENT_LENGTH); a malformed or oversized request closes
// the connection with QV_ERROR_FAILURE, after a "400 Bad Request" when no other answer is owed or
// under way. Internal to PLATFORM/tp/http; users see
// IHttpServer. One thread: the network thread that serves the connection.
#pragma once

#include "tp/http/httpbase.h"
#include "tp/http/httpinterface.h"
#include "tp/http/httpparser.h"

class CHttpServer : public IHttpServer, public CHttpBase {
public:
    static constexpr uint64_t kDefaultMaxRequestBody = 2 * 1024 * 1024;  // bytes

    // Takes a reference to `transport`. Count 0; owned by the calling thread.
    explicit CHttpServer(ITransport* transport);

    int32_t AddReference() override { return AddReference_i(); }
    int32_t ReleaseReference() override { return ReleaseReference_i(); }

    QvResult Open(ITransportSink* sink) override;
    ITransportSink* GetSink() override { return m_sink; }
    QvResult SendData(CDataPackage& data) override;
    QvResult SendDataByUDP(CDataPackage& data, void*, int32_t) override { return SendData(data); }
    // The body straight from a file: the response head (with a "Content-Length" of `length`
    // unless HTTP_OPT_USER_CONTENT_LENGTH is set) goes first as with SendData (set
    // HTTP_OPT_SEND_HEAD_ONCE for a body that takes more than one call), then the file.
    // QV_ERROR_NOT_IMPLEMENTED when the transport cannot send files, before anything was sent: the
    // head then waits for SendData.
    QvResult SendFile(int file, uint64_t& offset, uint64_t& length) override;
    QvResult SetOption(uint32_t option, void* value) override;
    QvResult GetOption(uint32_t option, void* value) override;
    QvResult Disconnect(QvResult reason) override;

    QvResult SetResponseHeader(const char* name, const char* value) override;
    QvResult SetResponseStatus(int32_t status, const char* reason) override;
    QvResult GetMethod(CStringWrapper& out) override;
    QvResult GetRequestHeader(const char* name, CStringWrapper& out) override;
    QvResult GetRequestPath(CStringWrapper& out) override;
    QvResult GetUploadFileInfo(CDataPackage& body, const char* field, CStringWrapper& file,
                               CStringWrapper& data) override;
    ITransport* GetTransport() override { return m_transport.Get(); }
    QvResult AppendResponseBody(CDataPackage& data) override;
    QvResult SendResponseBody() override;

protected:
    ~CHttpServer() override;
    QvResult OnReceive_i(CDataPackage& data) override;

private:
    // Hands the body parsed so far to the sink.
    QvResult Deliver();
    // The request being read was refused with `reason`: answered 400 and closed once that has
    // gone (QV_OK), or `reason` to end the connection at once.
    QvResult RefuseRequest(QvResult reason);
    // The head just went out: an answer that says "Connection: close" is the last one, and
    // its body length (unknown: -1) is what remains to count.
    void StartAnswer();
    // `bytes` of the answer's body were handed over; the last one ends the connection when the
    // answer said close.
    void CountBody(uint64_t bytes);

    CHttpParserT<CHttpRequestHeaderMgr> m_parser;
    CDataPackage* m_savedBody = nullptr;  // duplicated chain from AppendResponseBody
    bool m_opened = false;
    bool m_lastAnswer = false;  // the answer under way said "Connection: close"
    int64_t m_bodyLeft = -1;    // its body bytes still to hand over; -1 unknown
    uint64_t m_requestsHeard = 0;   // complete requests handed to the sink
    uint64_t m_answersStarted = 0;  // answers whose head went out
    bool m_partHeard = false;       // the sink heard some of the request being read
};
