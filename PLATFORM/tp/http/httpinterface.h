// The platform's HTTP interfaces: the server side of an accepted connection (IHttpServer), the
// listener that makes them (IHttpAcceptor), the client (IHttpClient) and their sinks, plus the
// HTTP option numbers. Every object here belongs to the thread that opened it (a platform
// thread); its count is plain and its deletion deferred to that thread's next timer pass. Sinks
// are borrowed and must outlive the object or be forgotten by Disconnect.
#pragma once

#include <cstdint>

#include "qvbase/datapackage.h"
#include "qvbase/qvresult.h"
#include "qvbase/stringwrapper.h"
#include "tp/net/tpinterface.h"

class CHttpUrl;
class CInetAddress;

enum : uint32_t {
    HTTP_OPT_USER_CONTENT_LENGTH = 311,    // 1: the user writes "Content-Length" itself
    HTTP_OPT_IGNORE_CONTENT_LENGTH = 312,  // 1: the body ends with the connection
    HTTP_OPT_SEND_HEAD_ONCE = 313,         // 1: only the first SendData carries the head
    HTTP_OPT_MAX_CONTENT_LENGTH = 314,     // server: cap of a request body in bytes
    HTTP_OPT_PART_CALLBACK = 315,          // client: body handed on as it arrives
    HTTP_OPT_KEEP_ALIVE = 316,             // client get: 0 when the response said "close"
    HTTP_OPT_CA_FILE = 317,                // client set: const char* CA bundle for https
};

// The transport type an HTTP connection reports for TP_OPT_TRANSPORT_TRAN_TYPE.
inline constexpr uint32_t kHttpTransportType = 4;

class IHttpServer : public ITransport {
public:
    // Response head of the next SendData. QV_ERROR_NOT_FOUND empty name; QV_ERROR_FAILURE a value
    // with CR or LF.
    virtual QvResult SetResponseHeader(const char* name, const char* value) = 0;
    virtual QvResult SetResponseStatus(int32_t status, const char* reason) = 0;
    // QV_ERROR_FAILURE when empty.
    virtual QvResult GetMethod(CStringWrapper& out) = 0;
    // QV_ERROR_NOT_FOUND empty name; QV_ERROR_FAILURE absent.
    virtual QvResult GetRequestHeader(const char* name, CStringWrapper& out) = 0;
    // The request target as received. QV_ERROR_FAILURE when empty.
    virtual QvResult GetRequestPath(CStringWrapper& out) = 0;
    // One file of a "multipart/form-data" body. 0; QV_ERROR_FAILURE.
    virtual QvResult GetUploadFileInfo(CDataPackage& body, const char* field, CStringWrapper& file,
                                       CStringWrapper& data) = 0;
    virtual ITransport* GetTransport() = 0;
    virtual QvResult AppendResponseBody(CDataPackage& data) = 0;
    virtual QvResult SendResponseBody() = 0;
};

class IHttpAcceptorSink {
public:
    // A new connection (already referenced by the acceptor for the call): AddReference to keep
    // it, then Open it with a sink.
    virtual void OnConnectIndication(IHttpServer* connection) = 0;
    virtual ~IHttpAcceptorSink();
};

class IHttpAcceptor : public IReferenceControl {
public:
    // 0; QV_ERROR_INVALID_ARG null sink; the listener's error (the acceptor stops itself and may
    // try again).
    virtual QvResult StartListen(IHttpAcceptorSink* sink, const CInetAddress& address) = 0;
    // The listener's result; 0 when not listening.
    virtual QvResult StopListen(QvResult reason) = 0;
};

class IHttpClient;

// The client's events. OnReceive and OnDisconnect get the client as their transport argument.
class IHttpClientSink : public ITransportSink {
public:
    virtual void OnConnect(QvResult result, IHttpClient* client) = 0;
};

class IHttpClient : public ITransport {
public:
    // QV_ERROR_INVALID_ARG null sink; QV_ERROR_FAILURE an "https" address that cannot be served
    // securely.
    virtual QvResult AsyncOpen(IHttpClientSink* sink) = 0;
    // QV_ERROR_NOT_INITIALIZED when there is none; else one reference for the caller.
    virtual QvResult GetUrl(CHttpUrl*& out) = 0;
    // An empty value removes the header. QV_ERROR_NOT_FOUND empty name; QV_ERROR_FAILURE a value
    // with CR or LF.
    virtual QvResult SetRequestHeader(const char* name, const char* value) = 0;
    // Only the ten known methods (QV_ERROR_NOT_FOUND otherwise).
    virtual QvResult SetRequestMethod(const char* method) = 0;
    virtual QvResult SetPath(const char* path) = 0;
    virtual QvResult GetRequestMethod(CStringWrapper& out) = 0;
    // QV_ERROR_FAILURE while no status line was received.
    virtual QvResult GetResponseStatus(int32_t& out) = 0;
    virtual QvResult GetResponseHeader(const char* name, CStringWrapper& out) = 0;
};
