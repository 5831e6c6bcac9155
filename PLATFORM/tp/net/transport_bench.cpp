// Throughput of a pair of TCP transports on loopback against a plain blocking socket pair: each
// pushes the same stream from one thread to another (the transports from one network thread to a
// second one). Both sides of both pairs use the buffers a transport sets when it is opened
// (65535 bytes each way), so the comparison is like with like. A third pair, bare non-blocking
// sockets with one epoll per thread, shows what readiness waiting costs by itself. Without an
// argument all three run in turn and the rates and ratios are printed (the goal is a transport
// at least 0.8 of the blocking pair); "pair", "epoll" or "transport" runs only that one, for
// timing whole processes against each other.
// Not a test: built with OXLA_BUILD_BENCHMARKS only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qvbase/qvrefptr.h"
#include "oxla_testing/bench_scratch.h"
#include "qvbase/configreader.h"
#include "qvbase/logwrapper.h"
#include "tp/core/msgqueue.h"
#include "tp/core/threadmgr.h"
#include "tp/core/threadwrapper.h"
#include "tp/net/transportimp.h"

namespace {

constexpr size_t kTotalBytes = size_t{1} << 30;  // 1 GiB per run
constexpr size_t kChunkBytes = size_t{1} << 20;  // what a sender hands over at once
constexpr size_t kReadBytes = 131072;            // what the blocking reader asks for
constexpr int kSocketBufferBytes = 65535;        // as CTcpTransport::Open_t sets them

using Clock = std::chrono::steady_clock;

class FnMsg : public IMsg {
public:
    explicit FnMsg(std::function<QvResult()> run) : m_run(std::move(run)) {}
    QvResult OnMsgHandled() override { return m_run(); }

private:
    std::function<QvResult()> m_run;
};

QvResult RunOn(CThreadWrapper* thread, std::function<QvResult()> fn) {
    return thread->GetMsgQueue()->Send(new FnMsg(std::move(fn)));
}

// A connected loopback pair (both blocking).
void ConnectedPair(int* a, int* b) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    *b = socket(AF_INET, SOCK_STREAM, 0);
    connect(*b, reinterpret_cast<sockaddr*>(&address), sizeof address);
    *a = accept(listener, nullptr, nullptr);
    ::close(listener);
}

// The buffers and the no-delay flag an opened transport gives its socket.
void LikeATransport(int fd) {
    const int size = kSocketBufferBytes;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

double BlockingSeconds(const std::vector<char>& chunk) {
    int a = -1, b = -1;
    ConnectedPair(&a, &b);
    LikeATransport(a);
    LikeATransport(b);
    const auto start = Clock::now();
    std::thread reader([&] {
        std::vector<char> buffer(kReadBytes);
        size_t got = 0;
        while (got < kTotalBytes) {
            const ssize_t n = recv(b, buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
    });
    size_t sent = 0;
    while (sent < kTotalBytes) {
        const ssize_t n = send(a, chunk.data(), chunk.size(), 0);
        if (n <= 0) {
            break;
        }
        sent += static_cast<size_t>(n);
    }
    reader.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(a);
    ::close(b);
    return seconds;
}

// The least any non-blocking design pays: the same stream over non-blocking sockets with one
// epoll per thread and nothing else (level-triggered, the writer's EPOLLOUT kept armed, the
// reader draining until would-block). The gap between this and the blocking pair is what the
// readiness waits and the extra calls cost, whatever runs around them.
void WaitReady(int epoll) {
    epoll_event event{};
    while (epoll_wait(epoll, &event, 1, -1) < 0 && errno == EINTR) {
    }
}

int EpollFor(int fd, uint32_t events) {
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return epoll;
}

double EpollSeconds(const std::vector<char>& chunk) {
    int a = -1, b = -1;
    ConnectedPair(&a, &b);
    LikeATransport(a);
    LikeATransport(b);
    const int writable = EpollFor(a, EPOLLOUT);
    const int readable = EpollFor(b, EPOLLIN);
    const auto start = Clock::now();
    std::thread reader([&] {
        std::vector<char> buffer(kReadBytes);
        size_t got = 0;
        while (got < kTotalBytes) {
            WaitReady(readable);
            ssize_t n;
            while ((n = recv(b, buffer.data(), buffer.size(), 0)) > 0) {
                got += static_cast<size_t>(n);
            }
            if (n == 0 || errno != EAGAIN) {
                break;
            }
        }
    });
    size_t sent = 0;
    size_t offset = 0;
    while (sent < kTotalBytes) {
        const ssize_t n = send(a, chunk.data() + offset, chunk.size() - offset, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN) {
            break;
        }
        const size_t done = n > 0 ? static_cast<size_t>(n) : 0;
        sent += done;
        offset = (offset + done) % chunk.size();
        if (offset != 0 || n <= 0) {
            WaitReady(writable);  // the send would block: wait for room, as a reactor does
        }
    }
    reader.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(writable);
    ::close(readable);
    ::close(a);
    ::close(b);
    return seconds;
}

// Sends kTotalBytes in chunks, going on at every OnSend.
class SenderSink : public ITransportSink {
public:
    explicit SenderSink(const std::vector<char>& chunk) : m_chunk(chunk) {}
    void OnReceive(CDataPackage&, ITransport*) override {}
    void OnSend(ITransport* transport) override { Pump(transport); }
    void OnDisconnect(QvResult, ITransport*) override {}

    void Pump(ITransport* transport) {
        while (m_sent < kTotalBytes) {
            if (!m_package) {
                m_package = std::make_unique<CDataPackage>(
                    static_cast<uint32_t>(m_chunk.size()), const_cast<char*>(m_chunk.data()),
                    CDataPackage::DONT_DELETE, static_cast<uint32_t>(m_chunk.size()));
            }
            const uint32_t before = m_package->GetPackageLength();
            const QvResult rv = transport->SendData(*m_package);
            if (rv == QV_ERROR_PARTIAL_DATA) {
                m_sent += before - m_package->GetPackageLength();
                return;  // OnSend follows
            }
            if (rv != QV_OK) {
                return;
            }
            m_sent += before;
            m_package.reset();
        }
    }

private:
    const std::vector<char>& m_chunk;
    std::unique_ptr<CDataPackage> m_package;
    size_t m_sent = 0;
};

class ReceiverSink : public ITransportSink {
public:
    void OnReceive(CDataPackage& data, ITransport*) override {
        m_got += data.GetPackageLength();
        if (m_got >= kTotalBytes) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
            m_cond.notify_all();
        }
    }
    void OnSend(ITransport*) override {}
    void OnDisconnect(QvResult, ITransport*) override {}
    void Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [&] { return m_done; });
    }

private:
    size_t m_got = 0;    // receiving thread only
    std::mutex m_mutex;  // guards m_done
    std::condition_variable m_cond;
    bool m_done = false;
};

double TransportSeconds(const std::vector<char>& chunk, CThreadWrapper* sending,
                        CThreadWrapper* receiving) {
    int a = -1, b = -1;
    ConnectedPair(&a, &b);
    SenderSink senderSink(chunk);
    ReceiverSink receiverSink;
    // Each made, used and let go on its own thread.
    CQvRefPtr<CTcpTransport> sender;
    CQvRefPtr<CTcpTransport> receiver;
    RunOn(receiving, [&] {
        receiver.Reset(new CTcpTransport(receiving));
        receiver->GetSocket().SetHandle(b);
        receiver->GetSocket().Enable(CIPCSap::NON_BLOCK);
        return receiver->Open(&receiverSink);
    });
    const auto start = Clock::now();
    RunOn(sending, [&] {
        sender.Reset(new CTcpTransport(sending));
        sender->GetSocket().SetHandle(a);
        sender->GetSocket().Enable(CIPCSap::NON_BLOCK);
        const QvResult rv = sender->Open(&senderSink);
        senderSink.Pump(sender.Get());
        return rv;
    });
    receiverSink.Wait();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    RunOn(sending, [&] {
        sender->Disconnect(QV_OK);
        sender.Reset();
        return QV_OK;
    });
    RunOn(receiving, [&] {
        receiver->Disconnect(QV_OK);
        receiver.Reset();
        return QV_OK;
    });
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    if (!only.empty() && only != "pair" && only != "transport" && only != "epoll") {
        std::fprintf(stderr, "usage: %s [pair|transport|epoll]\n", argv[0]);
        return 2;
    }
    const oxla_testing::BenchScratch scratch("player_tp_bench");
    if (!scratch.Made()) {
        return 1;
    }
    CConfigReader::SetProcRunHomeForTesting(scratch.Path().c_str());
    CThreadManager::SetNetworkThreadNumForTesting(2);
    CThreadManager* manager = CThreadManager::Instance();
    if (manager == nullptr) {
        return 1;
    }
    std::vector<CThreadWrapper*> threads;
    manager->GetNetworkThreads(threads);
    if (threads.size() < 2) {
        return 1;
    }
    std::vector<char> chunk(kChunkBytes);
    for (size_t i = 0; i < chunk.size(); ++i) {
        chunk[i] = static_cast<char>(i * 31);
    }
    const double mib = static_cast<double>(kTotalBytes) / (1024.0 * 1024.0);
    if (only == "epoll") {
        std::printf("bare epoll pair:      %.0f MiB/s\n", mib / EpollSeconds(chunk));
    } else if (only == "pair") {
        std::printf("blocking socket pair: %.0f MiB/s\n", mib / BlockingSeconds(chunk));
    } else if (only == "transport") {
        std::printf("TCP transport pair:   %.0f MiB/s\n",
                    mib / TransportSeconds(chunk, threads[0], threads[1]));
    } else {
        // Alternate, keeping the best of five of each.
        double blocking = 1e9;
        double bare = 1e9;
        double transport = 1e9;
        for (int round = 0; round < 5; ++round) {
            blocking = std::min(blocking, BlockingSeconds(chunk));
            bare = std::min(bare, EpollSeconds(chunk));
            transport = std::min(transport, TransportSeconds(chunk, threads[0], threads[1]));
        }
        std::printf("blocking socket pair: %.0f MiB/s\n", mib / blocking);
        std::printf("bare epoll pair:      %.0f MiB/s\n", mib / bare);
        std::printf("TCP transport pair:   %.0f MiB/s\n", mib / transport);
        std::printf("ratio (bare epoll / blocking): %.2f\n", blocking / bare);
        std::printf("ratio (transport / blocking): %.2f (goal >= 0.80)\n", blocking / transport);
    }
    CThreadManager::Destroy();
    return 0;
}
