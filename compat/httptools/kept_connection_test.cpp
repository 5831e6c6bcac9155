// Connections the library keeps between requests, against servers on 127.0.0.1 that close them:
// the client closes its end as soon as the server's close arrives, even while it has no work,
// and keeps reusing a connection the server leaves open.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compat/httptools/testing/httptools_test_support.h"
#include "oxla_testing/socket_states.h"

namespace httptools::test {
namespace {

using oxla_testing::TcpState;

// An HTTP/1.1 server on 127.0.0.1 that answers every request "ok" and keeps each connection open
// until CloseConnections, as a service closes its idle connections. With `hold` above one, the
// first replies wait until that many requests have arrived, so that they run on as many
// connections at once. A thread per connection.
class KeepAliveServer {
public:
    explicit KeepAliveServer(int hold = 1) : m_hold(hold) {
        int port = 0;
        m_listen = BindLoopback(true, &port);
        m_port = static_cast<uint16_t>(port);
        m_acceptor = std::thread(&KeepAliveServer::Accept, this);
    }
    ~KeepAliveServer() {
        ::shutdown(m_listen, SHUT_RDWR);  // ends the accept
        m_acceptor.join();
        CloseConnections();
        for (std::thread& thread : m_serving) {
            thread.join();
        }
        ::close(m_listen);
    }
    KeepAliveServer(const KeepAliveServer&) = delete;
    KeepAliveServer& operator=(const KeepAliveServer&) = delete;

    uint16_t Port() const { return m_port; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/r"; }
    int Accepted() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_accepted;
    }
    // The server's end of every open connection closes (its FIN goes out now).
    void CloseConnections() {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int fd : m_open) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }

private:
    void Accept() {
        for (;;) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_accepted;
            m_open.push_back(fd);
            m_serving.emplace_back(&KeepAliveServer::Serve, this, fd);
        }
    }

    void Serve(int fd) {
        std::string received;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                break;
            }
            received.append(buffer, static_cast<size_t>(got));
            size_t end = 0;
            while ((end = received.find("\r\n\r\n")) != std::string::npos) {
                received.erase(0, end + 4);
                WaitForHeldRequests();
                static const std::string kReply =
                    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\nok";
                ::send(fd, kReply.data(), kReply.size(), MSG_NOSIGNAL);
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open.erase(std::remove(m_open.begin(), m_open.end(), fd), m_open.end());
        ::close(fd);
    }

    void WaitForHeldRequests() {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_arrived;
        m_changed.notify_all();
        oxla_testing::WaitOn(
            m_changed, lock, [this] { return m_arrived >= m_hold; }, "the held requests",
            oxla_testing::kLocalWaitBound);
    }

    const int m_hold;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::mutex m_mutex;  // guards m_accepted, m_arrived, m_open and m_serving
    std::condition_variable m_changed;
    int m_accepted = 0;
    int m_arrived = 0;
    std::vector<int> m_open;
    std::vector<std::thread> m_serving;
    std::thread m_acceptor;
};

// True once no socket of this process to `port` is half-closed; a test failure otherwise.
bool NoneHalfClosed(uint16_t port) {
    return oxla_testing::WaitUntil(
        [port] { return oxla_testing::CountOwnTcpSockets(port, TcpState::kCloseWait) == 0; },
        "the client to close the connections the server closed", oxla_testing::kLocalWaitBound);
}

void Fetch(Recorder& recorder, int tag, const std::string& url) {
    ASSERT_NE(nim_http_post_request(NewRequest(recorder, tag, url)), 0);
    ASSERT_TRUE(recorder.WaitEnded(tag));
    const Delivery delivery = recorder.CompletionOf(tag);
    EXPECT_TRUE(delivery.ok) << tag;
    EXPECT_EQ(delivery.reply, "ok") << tag;
}

TEST_F(NimHttpTest, AKeptConnectionIsReusedUntilTheServerClosesItAndThenClosedAtOnce) {
    ASSERT_TRUE(nim_http_set_max_threads(1));
    KeepAliveServer server;
    Fetch(m_recorder, 1, server.Url());
    Fetch(m_recorder, 2, server.Url());
    EXPECT_EQ(server.Accepted(), 1);  // the second request went over the first one's connection

    // The thread is idle now: the server's close must not wait for its next request.
    server.CloseConnections();
    EXPECT_TRUE(NoneHalfClosed(server.Port()));

    Fetch(m_recorder, 3, server.Url());
    EXPECT_EQ(server.Accepted(), 2);
    Fetch(m_recorder, 4, server.Url());
    EXPECT_EQ(server.Accepted(), 2);
}

TEST_F(NimHttpTest, EveryIdleThreadClosesTheConnectionsTheServerClosed) {
    constexpr int kThreads = 3;
    ASSERT_TRUE(nim_http_set_max_threads(kThreads));
    KeepAliveServer server(kThreads);
    for (int tag = 1; tag <= kThreads; ++tag) {
        ASSERT_NE(nim_http_post_request(NewRequest(m_recorder, tag, server.Url())), 0);
    }
    for (int tag = 1; tag <= kThreads; ++tag) {
        ASSERT_TRUE(m_recorder.WaitEnded(tag));
        EXPECT_TRUE(m_recorder.CompletionOf(tag).ok) << tag;
    }
    ASSERT_EQ(server.Accepted(), kThreads);

    server.CloseConnections();
    EXPECT_TRUE(NoneHalfClosed(server.Port()));
    Fetch(m_recorder, kThreads + 1, server.Url());
}

// A TLS connection ends with the client's close_notify written to a peer that has gone: the
// thread that writes it must survive (no SIGPIPE ends the process).
TEST_F(NimHttpTest, ATlsConnectionTheServerClosedWhenIdleIsClosedAndTheLibraryGoesOn) {
    const TestCertificates certs = MakeCertificates(m_dir);
    ASSERT_TRUE(nim_http_set_ca_file(certs.ca_file.c_str()));
    auto tls = std::make_unique<TestServer>(certs.cert_file, certs.key_file);
    tls->Server().Get("/r", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok", "text/plain");
    });
    tls->Server().set_keep_alive_timeout(1);  // s: closes the idle connection soon
    tls->Start();
    const uint16_t port = static_cast<uint16_t>(tls->Port());
    Fetch(m_recorder, 1, tls->Url("/r"));
    ASSERT_TRUE(oxla_testing::WaitUntil(
        [port] { return oxla_testing::CountOwnTcpSockets(port, TcpState::kEstablished) == 0; },
        "the server to close its idle connection", oxla_testing::kLocalWaitBound));
    EXPECT_TRUE(NoneHalfClosed(port));
    tls.reset();
    KeepAliveServer plain;
    Fetch(m_recorder, 2, plain.Url());
}

}  // namespace
}  // namespace httptools::test
