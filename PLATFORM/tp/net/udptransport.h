// UDP connections: a CUdpTransport per peer, all transports of one local address sharing one
// socket, the CUdpPort, which hands every datagram to its sender's transport and, when listening,
// makes a transport for a new sender and indicates it like an accepted connection. The ports live
// in the process-wide table CUdpPortManager, keyed by local address. A port and its transports
// belong to the port's network thread (the thread that made it): their operations and callbacks
// run there. The manager's recursive lock guards its table and the ports' counts; the table holds
// one reference to each port, a port one reference to each transport; a transport only points at
// its port.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "qvbase/qvrefptr.h"
#include "qvbase/cleanbase.h"
#include "qvbase/referencecontrol.h"
#include "threadcheck/owner_thread.h"
#include "tp/core/acereactor.h"
#include "tp/net/httputil.h"
#include "tp/net/ipcsap.h"
#include "tp/core/timerwrapper.h"
#include "tp/net/tpinterface.h"
#include "tp/net/transportimp.h"

class CNetworkThreadInfo;
class CThreadWrapper;
class CUdpPort;
class CUdpPortManager;

// The tables' key of an address: family, port and address (an IPv6 one with its scope).
struct CUdpAddressKey {
    uint64_t high = 0;  // IPv6: the first 8 bytes of the address; IPv4: 0
    uint64_t low = 0;   // IPv6: the last 8 bytes; IPv4: the address
    uint32_t scope = 0;
    uint16_t port = 0;  // network byte order
    uint16_t family = 0;

    static CUdpAddressKey Of(const CInetAddress& address);
    friend bool operator==(const CUdpAddressKey&, const CUdpAddressKey&) = default;
};
struct CUdpAddressKeyHash {
    size_t operator()(const CUdpAddressKey& key) const;
};

class CUdpTransport : public CTransportBase, public CTimerWrapperSink {
public:
    // `accepted`: made by a listening port for a new sender (1), or by Connect (0).
    CUdpTransport(CUdpPort* port, const CInetAddress& peer, bool accepted);
    ~CUdpTransport() override;

    // One datagram of at most the first 1024 pieces, to the peer. 0 (also for an empty package,
    // after an assertion line; the read position does not move); QV_ERROR_PARTIAL_DATA it would
    // block (the datagram is lost to this call; no OnSend follows); QV_ERROR_NOT_INITIALIZED no
    // port or socket; QV_ERROR_NETWORK_SOCKET_ERROR failed.
    QvResult SendData(CDataPackage& data) override;
    QvResult SendDataByUDP(CDataPackage& data, void*, int32_t) override { return SendData(data); }
    QvResult SetOption(uint32_t option, void* value) override;
    QvResult GetOption(uint32_t option, void* out) override;

    // The close timer: a send failure reaches the sink from the reactor loop.
    void OnTimer(CTimerWrapper* timer) override;

    const CInetAddress& GetPeerAddr() const { return m_peerAddr; }
    bool IsAccepted() const { return m_accepted; }
    // The port goes away first: the transport forgets it.
    void DetachPort_i() { m_udpPort = nullptr; }

protected:
    // The port's socket is registered already. 0.
    QvResult Open_t() override { return QV_OK; }
    // Gives the thread load back and leaves the port. 0.
    QvResult Close_t(QvResult reason) override;

private:
    CUdpPort* m_udpPort;  // not a reference: the port holds the transport
    CTimerWrapper m_closeTimer;
    CInetAddress m_peerAddr;
    bool m_accepted;
    int32_t m_lbStrategy = 0;
    CStringWrapper m_multicastId;
};

class CUdpPort : public IEventHandler,
                 public CReferenceControlT<CSingleThreadMutexWrapper>,
                 public CTimerDeleteT {
public:
    // On the thread that is to serve the port (a network thread); the operations and callbacks
    // below run there (a call from another thread aborts test builds and is refused in release).
    explicit CUdpPort(CUdpPortManager* manager);

    // 0; QV_ERROR_ALREADY_INITIALIZED listening already; Open's code.
    QvResult StartListen(IAcceptorConnectorId* acceptor, IAcceptorConnectorSink* sink,
                         const CInetAddress& local);
    // Disconnects the accepted transports and stops listening; leaves the manager when no
    // transport is left. 0.
    QvResult StopListen();
    // 0 with a new transport in `out` (the port holds its reference); QV_ERROR_FOUND one exists for
    // the peer; Open's code.
    QvResult Connect(const CInetAddress& peer, const CInetAddress* local, ITransport*& out);
    // The transport of `peer` leaves; the port leaves the manager when nothing is left.
    void RemoveTransport(const CInetAddress& peer);
    // Binds the socket to `local` and registers it; with an unspecified local address and a
    // peer, the local address is the one routing chooses for the peer. 0;
    // QV_ERROR_NETWORK_SOCKET_ERROR; the reactor's code. Undone on failure.
    QvResult Open(const CInetAddress& local, const CInetAddress* peer);
    // Forgets the listener, unregisters and closes the socket, lets every transport go.
    void Close();

    OS_HANDLE GetHandle() override { return m_socket.GetHandle(); }
    int OnInput(OS_HANDLE handle) override;
    int OnOutput(OS_HANDLE) override { return 0; }
    int OnClose(OS_HANDLE handle, MASK mask) override;

    const CInetAddress& GetLocalAddr() const { return m_localAddr; }
    CThreadWrapper* GetNetworkThread() const { return m_thread; }
    bool IsListening() const { return m_sink != nullptr; }
    // Listening on `local` as it was asked (a port of 0 included).
    bool IsListeningOn(const CInetAddress& local) const;
    CNetworkThreadInfo* GetThreadInfo() const { return m_threadInfo; }
    uint32_t GetTransportCount() const { return static_cast<uint32_t>(m_transports.size()); }

protected:
    // The last reference: deleted on a later turn of the releasing thread.
    void OnReferenceDestroy() override;

private:
    friend class CUdpPortManager;
    ~CUdpPort() override;

    static CUdpAddressKey KeyOf(const CInetAddress& peer) { return CUdpAddressKey::Of(peer); }

    CUdpPortManager* m_manager;
    CThreadWrapper* m_thread;
    CNetworkThreadInfo* m_threadInfo = nullptr;
    IAcceptorConnectorId* m_acceptor = nullptr;  // borrowed; named in indications
    IAcceptorConnectorSink* m_sink = nullptr;    // borrowed; null when not listening
    CInetAddress m_listenAddr;                   // as StartListen was asked
    CIPCSap m_socket;
    CInetAddress m_localAddr;
    std::unordered_map<CUdpAddressKey, CQvRefPtr<CUdpTransport>, CUdpAddressKeyHash> m_transports;
    threadcheck::OwnerThread m_owner;  // the building thread
};

class CUdpPortManager : public CCleanBase {
public:
    // Built on first use under the clean-up registry's lock; null without memory.
    static CUdpPortManager* Instance();

    // On the thread that serves (or is to serve) the port of `local`. 0;
    // QV_ERROR_ALREADY_INITIALIZED; a port's code.
    QvResult StartListen(IAcceptorConnectorId* acceptor, IAcceptorConnectorSink* sink,
                         const CInetAddress& local);
    // 0, also when no port listens there.
    QvResult StopListen(const CInetAddress& local);
    // A transport to `peer` through the port of `local`, or through a new port (always a new one
    // without a local address). 0; QV_ERROR_FOUND that port has a transport for the peer; a port's
    // code.
    QvResult Connect(const CInetAddress& peer, const CInetAddress* local, ITransport*& out);
    // The port leaves the table (its last reference goes).
    void RemovePort(CUdpPort* port);
    // The port of `local`, or null (tests).
    CUdpPort* FindPortForTesting(const CInetAddress& local);

protected:
    CUdpPortManager();
    ~CUdpPortManager() override;
    void OnCleanDetached_l() override;

private:
    static CUdpAddressKey KeyOf(const CInetAddress& local) { return CUdpAddressKey::Of(local); }

    CRecursiveMutexWrapper m_mutex;  // guards m_ports and the ports' counts
    using PortTable = std::unordered_map<CUdpAddressKey, CQvRefPtr<CUdpPort>, CUdpAddressKeyHash>;
    PortTable m_ports;
};
