// Sessions against the transports they run on, over 127.0.0.1, both ends made by the TP
// manager on the default network thread: bulk throughput (TCP: 256 MiB in 64 KiB messages;
// UDP: 64 MiB in 1456-byte datagrams, sequenced for the session) and small-message round trips
// (32 bytes echoed, 20000 times). Plain UDP has no flow control: its sender is held to the
// session's window by credits from the receiver (no resends; 99% arrived counts as done). Last,
// the virtual time a UDP session needs to move 1 MiB across a fake link that drops 0, 1, 5 and
// 10 percent of the datagrams. "tcp-transport" or "tcp-session" runs only that TCP bulk case;
// "tcp-pairs" runs the two TCP bulk cases alternately nine times and prints each ratio and their
// median.
// Not a test: built with OXLA_BUILD_BENCHMARKS only.
#include <arpa/inet.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "qvbase/qvrefptr.h"
#include "oxla_testing/bench_scratch.h"
#include "qvbase/configreader.h"
#include "tp/net/httputil.h"
#include "tp/core/msgqueue.h"
#include "PLATFORM/tp/session/testing/session_test_support.h"
#include "tp/session/tpsession.h"
#include "tp/session/tpudp.h"
#include "tp/core/threadmgr.h"
#include "tp/core/threadwrapper.h"
#include "tp/net/tpmgr.h"

namespace {

using namespace tpsession;
using Clock = std::chrono::steady_clock;

class FnMsg : public IMsg {
public:
    explicit FnMsg(std::function<QvResult()> run) : m_run(std::move(run)) {}
    QvResult OnMsgHandled() override { return m_run(); }

private:
    std::function<QvResult()> m_run;
};

CThreadWrapper* g_network = nullptr;

QvResult OnNetwork(std::function<QvResult()> fn) {
    return g_network->GetMsgQueue()->Send(new FnMsg(std::move(fn)));
}

uint16_t FreePort(int kind) {
    const int fd = socket(AF_INET, kind, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

struct End : ITransportSink, IAcceptorConnectorSink {
    void OnConnectIndication(QvResult result, ITransport* t, IAcceptorConnectorId*) override {
        if (result == QV_OK && !transport) {
            transport.Reset(t);
            t->Open(this);
        }
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        cond.notify_all();
    }
    void OnReceive(CDataPackage& data, ITransport*) override {
        received += data.GetPackageLength();
        if (onReceive) {
            onReceive(data);
        }
    }
    void OnSend(ITransport*) override {
        if (onSend) {
            onSend();
        }
    }
    void OnDisconnect(QvResult, ITransport*) override {}
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
    }
    void Finish() {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        cond.notify_all();
    }
    bool WaitFinished(std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, bound, [&] { return finished; });
    }

    CQvRefPtr<ITransport> transport;  // network thread; read after Wait
    uint64_t received = 0;
    std::function<void(CDataPackage&)> onReceive;
    std::function<void()> onSend;
    std::mutex mutex;
    std::condition_variable cond;
    bool done = false;
    bool finished = false;
};

struct Pair {
    End client;
    End server;
    CQvRefPtr<IAcceptor> acceptor;    // network thread
    CQvRefPtr<IConnector> connector;  // network thread
};

bool Open(uint32_t type, Pair& pair) {
    const uint16_t port = FreePort((type & 0xFFFF) == 1 ? SOCK_STREAM : SOCK_DGRAM);
    CInetAddress address;
    address.Set("127.0.0.1", port);
    OnNetwork([&] {
        IAcceptor* acceptor = nullptr;
        CTPMgr::Instance()->Listen(type, acceptor, 0, 0);
        pair.acceptor = CQvRefPtr<IAcceptor>::Adopt(acceptor);
        pair.acceptor->StartListen(&pair.server, address);
        IConnector* connector = nullptr;
        CTPMgr::Instance()->CreateConnector(type, connector, 0);
        pair.connector = CQvRefPtr<IConnector>::Adopt(connector);
        return pair.connector->AsyncConnect(&pair.client, address, nullptr, CStringWrapper("b"),
                                            nullptr);
    });
    pair.client.Wait();
    if ((type & 0xFFFF) == 2 && (type >> 16) == 0 && pair.client.transport != nullptr) {
        // A plain UDP server hears of its peer with the first datagram.
        OnNetwork([&] {
            CDataPackage hello(1, const_cast<char*>("h"), CDataPackage::DONT_DELETE, 1);
            return pair.client.transport->SendData(hello);
        });
    }
    pair.server.Wait();
    return pair.client.transport != nullptr && pair.server.transport != nullptr;
}

// Whatever Open made, let go on the network thread (also after a failed Open).
void Close(Pair& pair) {
    OnNetwork([&] {
        for (CQvRefPtr<ITransport>* end : {&pair.client.transport, &pair.server.transport}) {
            if (*end) {
                (*end)->Disconnect(QV_OK);
                end->Reset();
            }
        }
        if (pair.acceptor) {
            pair.acceptor->StopListen(QV_OK);
            pair.acceptor.Reset();
        }
        if (pair.connector) {
            pair.connector->CancelConnect();  // a connection still being made
            pair.connector.Reset();
        }
        return QV_OK;
    });
}

// Sends `bytes` from `from` on; `taken` gets what the transport took of that.
QvResult SendOne(ITransport* t, std::string& bytes, size_t& taken, bool sequenced,
                 size_t from = 0) {
    const auto length = static_cast<uint32_t>(bytes.size() - from);
    CDataPackage package(length, bytes.data() + from, CDataPackage::DONT_DELETE, length);
    const QvResult rv = sequenced ? t->SendDataByUDP(package, reinterpret_cast<void*>(3), 0)
                                  : t->SendData(package);
    taken = rv == QV_OK ? length : length - package.GetPackageLength();
    return rv;
}

// MiB/s of `total` bytes pushed client to server in messages of `chunk` bytes.
double Bulk(uint32_t type, uint64_t total, size_t chunk) {
    Pair pair;
    if (!Open(type, pair)) {
        std::fprintf(stderr, "type %#x: no connection\n", type);
        Close(pair);
        return 0;
    }
    const bool sequenced = (type >> 16) != 0 && (type & 0xFFFF) == 2;
    const bool lossy = type == TP_CONNECTION_UDP;
    std::string message(chunk, 'b');
    uint64_t sent = 0;
    // Plain UDP has no flow control: its sender is held to the session's window by credits
    // that the receiver sends back every 8 KiB (its received total), as the session acknowledges.
    uint64_t credited = 0;
    uint64_t lastCredit = 0;
    // What a stream transport took of the current message: its rest goes first next time, as
    // a user that loses no bytes sends it (a session takes a message whole or not at all).
    size_t offset = 0;
    std::function<void()> pump = [&] {
        while (sent < total && (!lossy || sent - credited < kUdpWindowBytes)) {
            size_t taken = 0;
            const QvResult rv =
                SendOne(pair.client.transport.Get(), message, taken, sequenced, offset);
            sent += taken;
            offset = rv == QV_ERROR_PARTIAL_DATA && !lossy ? offset + taken : 0;
            if (rv != QV_OK) {
                return;
            }
        }
    };
    pair.client.onSend = pump;
    pair.server.received = 0;
    pair.server.onReceive = [&](CDataPackage&) {
        if (lossy && pair.server.received - lastCredit >= kUdpAckEveryBytes) {
            lastCredit = pair.server.received;
            std::string credit(reinterpret_cast<const char*>(&lastCredit), 8);
            size_t taken = 0;
            SendOne(pair.server.transport.Get(), credit, taken, false);
        }
        // Plain UDP may lose a few datagrams on the way: 99% counts as done.
        if (pair.server.received >= (lossy ? total / 100 * 99 : total)) {
            pair.server.Finish();
        }
    };
    pair.client.onReceive = [&](CDataPackage& data) {
        if (data.GetPackageLength() == 8) {
            data.Peek(&credited, 8);
            pump();
        }
    };
    const auto start = Clock::now();
    OnNetwork([&] {
        pump();
        return QV_OK;
    });
    if (!pair.server.WaitFinished(std::chrono::seconds(120))) {
        std::fprintf(stderr, "type %#x: stalled\n", type);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    uint64_t received = 0;
    OnNetwork([&] {
        received = pair.server.received;
        pair.client.onSend = nullptr;
        pair.client.onReceive = nullptr;
        pair.server.onReceive = nullptr;
        return QV_OK;
    });
    Close(pair);
    return static_cast<double>(received) / (1024.0 * 1024.0) / seconds;
}

// Microseconds per round trip of a 32-byte message.
double RoundTrips(uint32_t type, int count) {
    Pair pair;
    if (!Open(type, pair)) {
        Close(pair);
        return 0;
    }
    const bool sequenced = (type >> 16) != 0 && (type & 0xFFFF) == 2;
    std::string message(32, 'r');
    int left = count;
    pair.server.onReceive = [&](CDataPackage&) {
        size_t taken = 0;
        SendOne(pair.server.transport.Get(), message, taken, sequenced);
    };
    pair.client.onReceive = [&](CDataPackage&) {
        if (--left == 0) {
            pair.client.Finish();
            return;
        }
        size_t taken = 0;
        SendOne(pair.client.transport.Get(), message, taken, sequenced);
    };
    const auto start = Clock::now();
    OnNetwork([&] {
        size_t taken = 0;
        return SendOne(pair.client.transport.Get(), message, taken, sequenced);
    });
    pair.client.WaitFinished(std::chrono::seconds(60));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    OnNetwork([&] {
        pair.server.onReceive = nullptr;
        pair.client.onReceive = nullptr;
        return QV_OK;
    });
    Close(pair);
    return seconds * 1e6 / (count - left);
}

// Virtual seconds for a UDP session to deliver 1 MiB over a link losing `loss` of datagrams.
double RecoverySeconds(double loss) {
    test::VirtualClock clock;
    test::FakeTransport clientLink;
    test::FakeTransport serverLink;
    test::RecordingMaker clientMaker;
    test::RecordingMaker serverMaker;
    test::UserSink user;
    std::mt19937 random(42);
    std::deque<std::string> toServer;
    std::deque<std::string> toClient;
    auto lost = [&] { return std::uniform_real_distribution<double>(0, 1)(random) < loss; };
    clientLink.onSend = [&](const std::string& d) {
        if (!lost()) {
            toServer.push_back(d);
        }
    };
    serverLink.onSend = [&](const std::string& d) {
        if (!lost()) {
            toClient.push_back(d);
        }
    };
    auto* server = new CUdpTPServer(&serverMaker, &clock);
    server->OnConnectIndication(QV_OK, &serverLink, nullptr);
    CQvRefPtr<CUdpTPClient> client(new CUdpTPClient(&clientMaker, "r", &clock));
    client->OnConnectIndication(QV_OK, &clientLink, nullptr);
    auto step = [&] {
        while (!toServer.empty() || !toClient.empty()) {
            std::deque<std::string> s;
            std::deque<std::string> c;
            s.swap(toServer);
            c.swap(toClient);
            for (auto& d : s) {
                serverLink.Deliver(d);
            }
            for (auto& d : c) {
                clientLink.Deliver(d);
            }
        }
        clock.Advance(5);  // 5 ms of link delay each way and turn
    };
    while (serverMaker.sessions.empty() || client->GetStatus() != kStatusConnected) {
        step();
    }
    serverMaker.sessions[0]->Open(&user);
    const uint32_t start = clock.NowMs();
    const uint64_t total = 1u << 20;
    uint64_t queued = 0;
    std::string piece(kMaxUdpPiece, 'p');
    size_t delivered = 0;
    while (delivered < total) {
        while (queued < total) {
            CDataPackage package(kMaxUdpPiece, piece.data(), CDataPackage::DONT_DELETE,
                                 kMaxUdpPiece);
            if (client->SendDataByUDP(package, reinterpret_cast<void*>(3), 0) != QV_OK) {
                break;
            }
            queued += kMaxUdpPiece;
        }
        step();
        delivered = 0;
        for (const std::string& m : user.messages) {
            delivered += m.size();
        }
    }
    const double seconds = (clock.NowMs() - start) / 1000.0;
    client.Reset();
    serverMaker.sessions[0]->Disconnect(QV_OK);
    clientMaker.ReleaseSessions();
    serverMaker.ReleaseSessions();
    clock.RunDeletes();
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    // "tcp-transport" or "tcp-session" runs only that bulk case, for timing whole processes and
    // counting instructions; "tcp-pairs" alternates them in one process.
    const std::string only = argc > 1 ? argv[1] : "";
    if (!only.empty() && only != "tcp-transport" && only != "tcp-session" &&
        only != "tcp-pairs") {
        std::fprintf(stderr, "usage: %s [tcp-transport|tcp-session|tcp-pairs]\n", argv[0]);
        return 2;
    }
    const oxla_testing::BenchScratch scratch("player_session_bench");
    if (!scratch.Made()) {
        return 1;
    }
    setenv("XDG_DATA_HOME", scratch.Path().c_str(), 1);
    CConfigReader::SetProcRunHomeForTesting(scratch.Path().c_str());
    CThreadManager* manager = CThreadManager::Instance();
    if (manager == nullptr || RegisterTPSessions() != QV_OK) {
        return 1;
    }
    g_network = manager->GetDefaultNetworkThread();
    const uint64_t tcpTotal = uint64_t{256} << 20;
    const uint64_t udpTotal = uint64_t{64} << 20;
    if (only == "tcp-pairs") {
        std::vector<double> ratios;
        for (int round = 0; round < 9; ++round) {
            const double raw = Bulk(TP_CONNECTION_TCP, tcpTotal, 65536);
            const double session = Bulk(TP_CONNECTION_TP_OVER_TCP, tcpTotal, 65536);
            ratios.push_back(session / raw);
            std::printf("TCP bulk: transport %.0f MiB/s, session %.0f MiB/s, ratio %.2f\n", raw,
                        session, session / raw);
        }
        std::sort(ratios.begin(), ratios.end());
        std::printf("TCP bulk: median ratio of 9 pairs %.2f\n", ratios[ratios.size() / 2]);
        CThreadManager::Destroy();
        return 0;
    }
    if (!only.empty()) {
        const bool session = only == "tcp-session";
        std::printf("TCP bulk, %s: %.0f MiB/s\n", session ? "session" : "transport",
                    Bulk(session ? TP_CONNECTION_TP_OVER_TCP : TP_CONNECTION_TCP, tcpTotal, 65536));
        CThreadManager::Destroy();
        return 0;
    }
    const double tcpRaw = Bulk(TP_CONNECTION_TCP, tcpTotal, 65536);
    const double tcpSession = Bulk(TP_CONNECTION_TP_OVER_TCP, tcpTotal, 65536);
    std::printf("TCP bulk:  transport %.0f MiB/s, session %.0f MiB/s, ratio %.2f\n", tcpRaw,
                tcpSession, tcpSession / tcpRaw);
    const double udpRaw = Bulk(TP_CONNECTION_UDP, udpTotal, kMaxUdpPiece);
    const double udpSession = Bulk(TP_CONNECTION_TP_OVER_UDP, udpTotal, kMaxUdpPiece);
    std::printf("UDP bulk:  transport %.0f MiB/s (arrived), session %.0f MiB/s, ratio %.2f\n",
                udpRaw, udpSession, udpSession / udpRaw);
    const double tcpRttRaw = RoundTrips(TP_CONNECTION_TCP, 20000);
    const double tcpRttSession = RoundTrips(TP_CONNECTION_TP_OVER_TCP, 20000);
    std::printf("TCP round trip: transport %.1f us, session %.1f us, ratio %.2f\n", tcpRttRaw,
                tcpRttSession, tcpRttRaw / tcpRttSession);
    const double udpRttRaw = RoundTrips(TP_CONNECTION_UDP, 20000);
    const double udpRttSession = RoundTrips(TP_CONNECTION_TP_OVER_UDP, 20000);
    std::printf("UDP round trip: transport %.1f us, session %.1f us, ratio %.2f\n", udpRttRaw,
                udpRttSession, udpRttRaw / udpRttSession);
    for (double loss : {0.0, 0.01, 0.05, 0.10}) {
        std::printf("UDP session, 1 MiB over a fake link losing %2.0f%%: %.2f s virtual time\n",
                    loss * 100, RecoverySeconds(loss));
    }
    CThreadManager::Destroy();
    return 0;
}
