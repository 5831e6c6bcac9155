// The interfaces between the platform's network objects: transports (ITransport) with their sinks
// (ITransportSink), connectors (IConnector) and acceptors (IAcceptor) with the sink that receives
// each new transport (IAcceptorConnectorSink), the option numbers that transports answer, and the
// record of the thread-binding option. Transports, connectors and acceptors that the TP manager
// hands out are thread proxies, called on the user's own thread; the objects under them are
// called, and call back, only on the network thread that serves their socket. Reference counts
// are interlocked; a sink is never owned by what calls it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "qvbase/datapackage.h"
#include "qvbase/qvresult.h"
#include "qvbase/referencecontrol.h"
#include "qvbase/stringwrapper.h"
#include "qvbase/timevalue.h"

class CInetAddress;
class CThreadWrapper;
class IMsg;
class ITransport;

// Transport options (32-bit numbers shared by every transport and the session layer).
enum : uint32_t {
    TP_OPT_TRANSPORT_FIO_NREAD = 1001,        // get u32: bytes waiting on the socket
    TP_OPT_TRANSPORT_FD = 1003,               // get OS_HANDLE; set OS_INVALID_HANDLE only (TCP)
    TP_OPT_TRANSPORT_LOCAL_ADDR = 1004,       // get CInetAddress
    TP_OPT_TRANSPORT_PEER_ADDR = 1005,        // get CInetAddress; set (TCP)
    TP_OPT_TRANSPORT_SOCK_ALIVE = 1006,       // get u32 1 or 0
    TP_OPT_TRANSPORT_TRAN_TYPE = 1007,        // get u32: 1 TCP, 2 UDP
    TP_OPT_TRANSPORT_KEEPALIVE = 1008,        // set u32 (TCP)
    TP_OPT_TRANSPORT_RCV_BUF_LEN = 1009,      // get and set u32
    TP_OPT_TRANSPORT_SND_BUF_LEN = 1010,      // get and set u32
    TP_OPT_TRANSPORT_LOWER_TRANSPORT = 1011,  // get ITransport* (thread proxy)
    TP_OPT_TRANSPORT_TOS = 1012,              // set u32: IP type of service
    TP_OPT_BIND_THREAD = 1014,                // set CBindThreadParam; get u32 thread id
    TP_OPT_KEEPALIVE_INTERVAL = 1015,         // session layer
    TP_OPT_TRANSPORT_SESSION_VALUE = 1016,    // get u32: 0, or the session layer's own value
    TP_OPT_MULTICAST_ID = 1017,               // session layer
    TP_OPT_TRANSPORT_QOS = 1021,              // set u32: sending rate (TCP)
    TP_OPT_TRANSPORT_TCP_NODELAY = 1022,      // set u32 (TCP)
    TP_OPT_CURRENT_RTT = 1023,                // session layer: get u32, round-trip time in ms
    TP_OPT_TRANSPORT_FORCE_SEND = 1024,       // set: forget the would-block state (TCP, proxy)
    // Session layer. 1025 has no meaning of its own: the session answers a get with
    // QV_ERROR_NOT_IMPLEMENTED.
    TP_OPT_SESSION_RESERVED = 1025,
    TP_OPT_LOSS_RATE = 1026,         // session layer: get u32, total loss in percent
    TP_OPT_STATISTICS = 1027,        // session layer: set u32, counts losses when not 0
    TP_OPT_RECENT_LOSS_RATE = 1028,  // session layer: get u32, recent loss in percent
};

// Connection types (low 16 bits the base type; TP session bits above).
enum : uint32_t {
    TP_CONNECTION_TCP = 1,
    TP_CONNECTION_UDP = 2,
    TP_CONNECTION_TCP_VIA_PROXY = 32,
    TP_CONNECTION_TCP_FALLBACK = 33,
    TP_CONNECTION_TP_OVER_TCP = 0x10001,
    TP_CONNECTION_TP_OVER_UDP = 0x40002,
};

class ITransportSink {
public:
    // Bytes arrived. The package is the caller's and valid only during the call: copy or
    // duplicate what you keep.
    virtual void OnReceive(CDataPackage& data, ITransport* transport) = 0;
    // A transport that answered QV_ERROR_PARTIAL_DATA takes data again.
    virtual void OnSend(ITransport* transport) = 0;
    // The connection is gone; nothing follows.
    virtual void OnDisconnect(QvResult reason, ITransport* transport) = 0;
    virtual ~ITransportSink();
};

class ITransport : public IReferenceControl {
public:
    // Registers the sink and starts delivering events. QV_ERROR_INVALID_ARG for a null sink.
    virtual QvResult Open(ITransportSink* sink) = 0;
    virtual ITransportSink* GetSink() = 0;
    // 0 every byte taken; QV_ERROR_PARTIAL_DATA part or nothing taken (the read position moved past
    // what was taken; wait for OnSend, sends answer QV_ERROR_PARTIAL_DATA until then);
    // QV_ERROR_NOT_AVAILABLE no socket; QV_ERROR_NETWORK_SOCKET_ERROR failed.
    virtual QvResult SendData(CDataPackage& data) = 0;
    // As SendData; the thread proxy passes the two values on to the transport it wraps.
    virtual QvResult SendDataByUDP(CDataPackage& data, void* destination, int32_t number) = 0;
    // Hands on up to `length` bytes of the open regular file `file` from `offset` straight from
    // the file (sendfile), on the thread of SendData; `offset` and `length` move past what was
    // taken. 0 every byte taken (a length of 0 only asks whether the transport can);
    // QV_ERROR_PARTIAL_DATA part or nothing taken (wait for OnSend); QV_ERROR_NOT_IMPLEMENTED this
    // transport cannot send files here (send the bytes with SendData); QV_ERROR_FAILURE the file
    // ended before `length`; otherwise as SendData.
    virtual QvResult SendFile(int file, uint64_t& offset, uint64_t& length);
    // Half-closes the connection, on the thread of SendData: the peer reads every byte taken so
    // far, then the end; receiving goes on and the sink keeps hearing events. 0;
    // QV_ERROR_NOT_IMPLEMENTED this transport cannot (close it instead); QV_ERROR_PARTIAL_DATA
    // bytes still wait to be handed on; QV_ERROR_NOT_AVAILABLE no socket; 20001 failed.
    virtual QvResult ShutdownSend();
    virtual QvResult SetOption(uint32_t option, void* value) = 0;
    virtual QvResult GetOption(uint32_t option, void* out) = 0;
    // Closes the connection from this side; the sink hears nothing more.
    virtual QvResult Disconnect(QvResult reason) = 0;
};

// The common base of connectors and acceptors.
class IAcceptorConnectorId : public IReferenceControl {
public:
    // 1 for every connector, 0 for every acceptor.
    virtual int IsConnector() = 0;
};

class IAcceptorConnectorSink {
public:
    // Once per attempt or accepted connection: 0 and the new transport (with count 0, or one
    // the reporting layer holds; keep it with AddReference and Open it), or a failure code and
    // no transport. `maker` is the connector or acceptor that reports.
    virtual void OnConnectIndication(QvResult result, ITransport* transport,
                                     IAcceptorConnectorId* maker) = 0;
    virtual ~IAcceptorConnectorSink();
};

class IConnector : public IAcceptorConnectorId {
public:
    // Starts one attempt; exactly one OnConnectIndication follows unless CancelConnect comes
    // first, and none when this returns other than 0. `timeout` null or not above zero: no
    // limit. `localAddress` null: no bind.
    virtual QvResult AsyncConnect(IAcceptorConnectorSink* sink, const CInetAddress& peer,
                                  const CTimeValueWrapper* timeout,
                                  const CStringWrapper& multicastId,
                                  const CInetAddress* localAddress) = 0;
    // No indication of this attempt follows once it returned.
    virtual QvResult CancelConnect() = 0;
};

class IAcceptor : public IAcceptorConnectorId {
public:
    // 0: listens on `local` and indicates every accepted connection to `sink`.
    virtual QvResult StartListen(IAcceptorConnectorSink* sink, const CInetAddress& local) = 0;
    // Stops accepting and forgets the sink; `reason` 0 for an ordinary stop. 0 also when idle.
    virtual QvResult StopListen(QvResult reason) = 0;
};

// The event a thread that takes over a socket waits for before it delivers the socket's first
// event: the giver signals it once the work that must come first is done (an indication posted
// to the user thread). Shared by giver and taker; the wait is bounded, so a giver that fails to
// signal cannot hold a network thread for ever.
class CBindEvent {
public:
    // A giver that got this far always signals, also on its failure paths.
    static constexpr uint32_t kWaitBoundMs = 10000;

    void Signal();
    // True when signalled within `timeoutMs` (real time).
    bool Wait(uint32_t timeoutMs);

private:
    std::mutex m_mutex;  // guards m_signalled
    std::condition_variable m_cond;
    bool m_signalled = false;
};

// The value of SetOption(TP_OPT_BIND_THREAD): moves the transport's socket to `m_thread`. Built
// and destroyed by the caller; the messages in `m_msgsToRun` belong to the transport once the
// call has taken them (the vector is then empty).
struct CBindThreadParam {
    CThreadWrapper* m_thread = nullptr;
    int32_t m_lbStrategy = 0;
    CStringWrapper m_multicastId;
    std::shared_ptr<CBindEvent> m_bindEvent;
    // Run on the new thread, last to first, right after it took the socket over.
    std::vector<IMsg*> m_msgsToRun;
};
