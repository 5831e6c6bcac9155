// The socket-level connectors of connection types 1 and 2: CTcpConnector, which makes one
// non-blocking TCP connection (resolving a host name first when the peer carries one) and hands
// the connected transport to its owner, and CUdpConnector, which asks the shared UDP ports for a
// transport to the peer. Used on one network thread, the one that calls Connect; no lock. Owned
// by their owner (CConnectorWrapper, or the SOCKS connector for its connection to the proxy);
// a CTcpConnector owns its transport until it hands it over.
#pragma once

#include <cstdint>

#include "tp/core/acereactor.h"
#include "tp/net/dnsmanager.h"
#include "tp/net/httputil.h"
#include "tp/core/timerqueueimp.h"
#include "tp/net/tpinterface.h"
#include "tp/net/tpowner.h"

class CTcpTransport;
class CThreadWrapper;
class CUdpPortManager;

// A socket-level connector. Built with its owner, through which it reports:
// IConnectorImpSink::OnConnectIndication(result, transport, this), on the thread that called
// Connect, exactly once per started attempt unless Close comes first.
class IConnectorImp {
public:
    // 0 started (or waiting for the name); -1 failed at once (nothing is reported).
    virtual int Connect(const CInetAddress& peer, const CInetAddress* localAddress) = 0;
    // Abandons the attempt and frees its socket and registrations. 0.
    virtual int Close() = 0;
    virtual ~IConnectorImp();
};

// Where a socket-level connector reports its outcome (CConnectorWrapper); outlives the connector.
class IConnectorImpSink {
public:
    // The attempt's result (0 with the connected transport, else a failure and null).
    virtual void OnConnectIndication(QvResult result, ITransport* transport,
                                     IConnectorImp* connector) = 0;

protected:
    ~IConnectorImpSink() = default;
};

// The three places where the outcome goes are the owner's (specialised per owner below).
template <class Owner>
class CTcpConnector : public IConnectorImp, public IEventHandler, public IObserver {
public:
    explicit CTcpConnector(Owner* owner) : m_owner(owner) {}
    // As Close, on whatever thread lets the owner go.
    ~CTcpConnector() override;

    // 0 started or waiting for the name; -1 failed at once.
    int Connect(const CInetAddress& peer, const CInetAddress* localAddress) override;
    // Abandons the attempt: the transport goes, a pending look-up is cancelled. 0.
    int Close() override;

    // The socket of the running attempt; -1 (with an assertion line) without one.
    OS_HANDLE GetHandle() override;
    // The connect event: the transport is handed to the owner.
    int OnOutput(OS_HANDLE handle) override;
    // The reactor's close: the connection failed (QV_ERROR_NETWORK_SOCKET_ERROR).
    int OnClose(OS_HANDLE handle, MASK mask) override;
    // The name's answer from the resolver.
    void OnObserve(const char* topic, void* data) override;

private:
    int Connect_i(const CInetAddress& peer);
    int Close_i();
    // The owner hears of the outcome.
    void ReportSuccess_i(CTcpTransport* transport);
    void ReportFailure_i(QvResult reason);

    CThreadWrapper* m_thread = nullptr;    // the thread of the last attempt
    tp::CFirstUseOwner m_ownerThread;      // the network thread of the first Connect
    Owner* m_owner;                        // owns this connector
    CTcpTransport* m_transport = nullptr;  // owned until handed over
    CInetAddress m_peerAddr;
    CInetAddress m_localAddr;
    int m_resolving = 0;
    OS_HANDLE m_handedOver = OS_INVALID_HANDLE;  // the socket of the transport handed over
};

template <>
void CTcpConnector<IConnectorImpSink>::ReportSuccess_i(CTcpTransport* transport);
template <>
void CTcpConnector<IConnectorImpSink>::ReportFailure_i(QvResult reason);

extern template class CTcpConnector<IConnectorImpSink>;

class CUdpConnector : public IConnectorImp, public ITimerHandler, public IObserver {
public:
    explicit CUdpConnector(IConnectorImpSink* owner);
    ~CUdpConnector() override;

    // 0 started; -1 the ports refused (nothing is reported). Success is reported on the next
    // turn of the thread's timer queue, never from inside Connect.
    int Connect(const CInetAddress& peer, const CInetAddress* localAddress) override;
    int Close() override;

    void OnTimeout(const CTimeValueWrapper& now, void* token) override;
    void OnObserve(const char* topic, void* data) override;

private:
    int Connect_i(const CInetAddress& peer);
    int Close_i();

    CThreadWrapper* m_thread = nullptr;
    tp::CFirstUseOwner m_ownerThread;   // the network thread of the first Connect
    IConnectorImpSink* m_owner;         // owns this connector
    ITransport* m_transport = nullptr;  // the ports' transport; not owned
    CInetAddress m_peerAddr;
    CInetAddress m_localAddr;
    bool m_hasLocal = false;
    int m_resolving = 0;
    CUdpPortManager* m_portManager;
};
