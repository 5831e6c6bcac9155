// The transports' common base CTransportBase (counting with deferred deletion, opening, closing,
// type of service and sending rate) and the TCP transport CTcpTransport. A transport belongs to
// one network thread, the one whose reactor serves its socket: all its operations and its sink's
// callbacks run there; references may be taken and dropped on any thread, and the object is
// deleted on a later turn of the thread that dropped the last one. It owns its socket once its
// creator (connector or acceptor) put it there, borrows its sink, its thread and that thread's
// gather array and receive buffer.
#pragma once

#include <atomic>
#include <cstdint>

#include "qvbase/referencecontrol.h"
#include "threadcheck/owner_thread.h"
#include "tp/core/acereactor.h"
#include "tp/net/httputil.h"
#include "tp/net/ipcsap.h"
#include "tp/core/msgqueue.h"
#include "tp/core/timerwrapper.h"
#include "tp/net/tpinterface.h"

class CNetworkThreadInfo;
class CThreadWrapper;

class CTransportBase : public ITransport, public IEventHandler, public CTimerDeleteT {
public:
    int32_t AddReference() override;
    // At 0 the deletion is launched on the calling thread's timer queue (a thread without one
    // cannot delete: the object then stays).
    int32_t ReleaseReference() override;

    // Stores the sink; a second Open only swaps it (0). The first runs Open_t, which on failure
    // closes the transport again and clears the sink. QV_ERROR_INVALID_ARG for a null sink.
    QvResult Open(ITransportSink* sink) override;
    ITransportSink* GetSink() override { return m_sink; }
    // Close_t with the reason; the sink hears nothing. Close_t's result.
    QvResult Disconnect(QvResult reason) override;
    // The reactor removed the handler (closed socket, failure): closes, then tells the sink
    // OnDisconnect(QV_ERROR_NETWORK_SOCKET_ERROR) once. 0.
    int OnClose(OS_HANDLE handle, MASK mask) override;

    // IP_TOS of `fd`. 0; QV_ERROR_NETWORK_SOCKET_ERROR (logged).
    static QvResult SetTos2Socket(OS_HANDLE fd, uint32_t tos, const void* who);
    // The sending rate of `fd` in bytes per second (SO_MAX_PACING_RATE: the system's own
    // shaping stands in for a QoS flow spec). 0; QV_ERROR_FAILURE (logged).
    static QvResult SetQos2Socket(OS_HANDLE fd, uint32_t rate, const void* who);
    // Bytes waiting to be read on `fd` into *(uint32_t*)out (FIONREAD). 0;
    // QV_ERROR_NETWORK_SOCKET_ERROR, logged under `className`::GetOption.
    static QvResult GetReadableBytes(OS_HANDLE fd, const char* className, void* out,
                                     const void* who);

protected:
    // `className` names the transport in owner-thread reports. Built on its network thread.
    explicit CTransportBase(const char* className);
    ~CTransportBase() override;

    virtual QvResult Open_t() = 0;
    virtual QvResult Close_t(QvResult reason) = 0;

    // The owner rule of the operations and callbacks: true on the transport's network thread;
    // otherwise test builds abort and release builds report it, and the call is refused
    // (QV_ERROR_THREAD_NOT_MATCH, or nothing done for a callback).
    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const { return m_owner.Check(where); }

    ITransportSink* m_sink = nullptr;  // borrowed
    bool m_isLoadAdded = false;        // counted in a network thread's load
    // The network thread: the building thread, handed on when the transport moves.
    threadcheck::OwnerThread m_owner;

private:
    const char* const m_className;
    std::atomic<int32_t> m_reference{0};
};

class CTcpTransport : public CTransportBase, public CTimerWrapperSink {
public:
    // What one READ event may take before the socket waits for the next turn.
    static constexpr uint32_t kMaxReadsPerEvent = 16;
    static constexpr uint32_t kMaxBytesPerEvent = 1024 * 1024;
    // What one sendfile call is asked for: one round of the system's file-to-socket splice (16
    // pages). With the send buffer every TCP transport has (65535 asked), calls asking for the
    // whole rest of a large file each end short at the full socket, and a 1 GiB body over
    // loopback took up to 15% longer than with calls of this size (docs/benchmarks.md, the local
    // server). SendFile goes on calling while the socket takes bytes.
    static constexpr uint64_t kMaxFileSendBytes = 64 * 1024;

    // On `thread`, a network thread (its gather array and receive buffer are borrowed); the
    // creator then puts the socket into GetSocket(). Every operation and callback runs on that
    // thread (after TP_OPT_BIND_THREAD on the new one), references on any.
    explicit CTcpTransport(CThreadWrapper* thread);
    ~CTcpTransport() override;

    CIPCSap& GetSocket() { return m_socket; }
    // The options every TCP transport's socket has: receive and send buffers of 65535 bytes and
    // no delay, set on `fd` (a failure is logged, naming `who`).
    static void SetDefaultOptions(OS_HANDLE fd, const void* who);
    // Buffer sizes and no-delay are the socket's already (an accepted socket inherits its
    // listener's): Open sets none of them. Before Open.
    void KeepSocketOptions() { m_optionsSet = true; }
    CThreadWrapper* GetThread() const { return m_thread; }

    QvResult SendData(CDataPackage& data) override;
    QvResult SendDataByUDP(CDataPackage& data, void*, int32_t) override { return SendData(data); }
    QvResult SendFile(int file, uint64_t& offset, uint64_t& length) override;
    QvResult ShutdownSend() override;
    QvResult SetOption(uint32_t option, void* value) override;
    QvResult GetOption(uint32_t option, void* out) override;

    OS_HANDLE GetHandle() override { return m_socket.GetHandle(); }
    int OnInput(OS_HANDLE handle) override;
    int OnOutput(OS_HANDLE handle) override;

    // The close timer: a send failure reaches the sink from the reactor loop.
    void OnTimer(CTimerWrapper* timer) override;

protected:
    QvResult Open_t() override;
    QvResult Close_t(QvResult reason) override;

private:
    friend class CBindThreadMsg;

    // Registers READ|WRITE with the current network thread's reactor; QV_ERROR_FOUND counts as
    // success.
    QvResult RegisterHandler_i();
    QvResult BindThread_i(CBindThreadParam* param);

    CThreadWrapper* m_thread;                    // the serving network thread; null after close
    CNetworkThreadInfo* m_threadInfo = nullptr;  // its buffers; null for a thread without entry
    CIPCSap m_socket;
    bool m_wouldBlock = false;
    bool m_optionsSet = false;  // KeepSocketOptions was called
    CInetAddress m_peerAddr;
    int32_t m_lbStrategy = 0;
    CStringWrapper m_multicastId;
    CTimerWrapper m_closeTimer;
    CRecursiveMutexWrapper m_bindLock;  // serialises TP_OPT_BIND_THREAD
};
