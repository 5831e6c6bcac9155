// CThreadProxyTransport: the transport a user on another thread (the main thread or a task thread
// with a message queue) sees in place of a network thread's transport. The user calls it on its
// own thread and hears its sink there; the inner transport stays on its network thread; calls and
// events cross as posted messages, in order, with the proxy's own flow control (a refused send
// answers QV_ERROR_PARTIAL_DATA until OnSend). Made by the thread-proxy connector and acceptor,
// which open the inner transport with the proxy as its sink. Holds one reference on the inner
// transport; always deleted on the network thread. No lock: the pending list lives on the network
// thread, the flags that both threads read are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>

#include "tp/core/timerwrapper.h"
#include "tp/net/tpinterface.h"
#include "tp/net/tpowner.h"
#include "tp/core/utilobj.h"

class CThreadWrapper;

class CThreadProxyTransport : public ITransport, public ITransportSink, public CTimerWrapperSink {
public:
    // `flags`: the connection type; bit 0 marks TCP, for which SendDataByUDP is SendData.
    CThreadProxyTransport(uint32_t flags, ITransport* inner, CThreadWrapper* userThread,
                          CThreadWrapper* networkThread);

    // Any thread. The last release stops the proxy and deletes it later on the network thread.
    int32_t AddReference() override;
    int32_t ReleaseReference() override;

    // User thread. Stores the sink (the inner transport was opened by the maker). 0.
    QvResult Open(ITransportSink* sink) override;
    ITransportSink* GetSink() override { return m_sink.load(); }
    // User thread: a copy goes to the network thread (the post's result); on the network thread
    // the inner transport is called. QV_ERROR_NOT_AVAILABLE stopped or no inner transport;
    // QV_ERROR_PARTIAL_DATA a refusal is still waiting for OnSend.
    QvResult SendData(CDataPackage& data) override;
    QvResult SendDataByUDP(CDataPackage& data, void* destination, int32_t number) override;
    // On the network thread the inner transport sends the file, once nothing waits ahead of it
    // (QV_ERROR_PARTIAL_DATA until then); on the user's thread QV_ERROR_NOT_IMPLEMENTED: file bytes
    // cross threads as copies only.
    QvResult SendFile(int file, uint64_t& offset, uint64_t& length) override;
    // On the network thread the inner transport half-closes once nothing waits ahead of it
    // (QV_ERROR_PARTIAL_DATA until then); on the user's thread QV_ERROR_NOT_IMPLEMENTED: a user's
    // sends may still be crossing.
    QvResult ShutdownSend() override;
    // QV_ERROR_INVALID_ARG for TP_OPT_BIND_THREAD; TP_OPT_TRANSPORT_FORCE_SEND clears the refusal;
    // every other option is applied by the inner transport on its network thread (the caller
    // waits). QV_ERROR_NOT_AVAILABLE stopped or no inner transport.
    QvResult SetOption(uint32_t option, void* value) override;
    // TP_OPT_TRANSPORT_LOWER_TRANSPORT and TP_OPT_BIND_THREAD are answered here, the rest by the
    // inner transport on its network thread. QV_ERROR_NOT_AVAILABLE stopped or no inner transport.
    QvResult GetOption(uint32_t option, void* out) override;
    // User thread: no callback follows; the inner transport is disconnected on its thread.
    QvResult Disconnect(QvResult reason) override;

    // From the inner transport, on the network thread.
    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport* transport) override;
    void OnDisconnect(QvResult reason, ITransport* transport) override;

    // The delete timer, on the thread that released the last reference.
    void OnTimer(CTimerWrapper* timer) override;

    ITransport* GetInner() const { return m_inner.load(); }
    bool IsStopped() const { return m_stopFlag.IsFlagStopped(); }

    // Tests learn on which thread proxies are destroyed. Null removes the observer.
    using DestroyObserverForTesting = void (*)(void* context, const void* proxy);
    static void SetDestroyObserverForTesting(DestroyObserverForTesting observer, void* context);

private:
    template <class T>
    friend class CMsgDelT;
    // The messages between the two threads; each holds a reference on the proxy.
    class CSendDataMsg;
    class CDisconnectMsg;
    class COnReceiveMsg;
    class COnSendMsg;
    class COnDisconnectMsg;
    class COptionMsg;

    struct CPendingData {
        CDataPackage* data;  // a duplicate chain, owned
        void* destination;
        int32_t number;
    };

    ~CThreadProxyTransport() override;

    bool OnNetworkThread() const;
    // The inner transport when it may be called straight from here: on the network thread, not
    // stopped, nothing waiting ahead. Else null and the refusal (QV_ERROR_NOT_AVAILABLE,
    // QV_ERROR_NOT_IMPLEMENTED or QV_ERROR_PARTIAL_DATA).
    ITransport* InnerForDirectCall(QvResult& refusal);
    QvResult Send_i(CDataPackage& data, void* destination, int32_t number, bool byUdp);
    // Network thread: hands a copy to the inner transport or queues it behind waiting data.
    QvResult SendCopy_i(CDataPackage* copy, void* destination, int32_t number);
    QvResult PostToUser_i(IMsg* msg);

    std::atomic<int32_t> m_reference{0};
    // The user's side (Open, Disconnect) and the network side (the inner transport's
    // callbacks): each is held to the thread of its first call.
    tp::CFirstUseOwner m_userOwner;
    tp::CFirstUseOwner m_networkOwner;
    CStopFlag m_stopFlag;
    std::atomic<ITransportSink*> m_sink{nullptr};  // borrowed
    const uint32_t m_flags;
    // One reference, null once the inner one reported its end. A raw pointer rather than a
    // CQvRefPtr: the user thread reads it while the network thread takes it (an atomic exchange),
    // so it is taken in with Detach and let go through Adopt.
    std::atomic<ITransport*> m_inner;
    CThreadWrapper* m_userThread;
    CThreadWrapper* m_networkThread;
    CTimerWrapper m_deleteTimer;
    std::list<CPendingData> m_pending;  // network thread only
    std::atomic<uint32_t> m_cantSend{0};
};
