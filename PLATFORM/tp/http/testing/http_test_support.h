// Test-only helpers of PLATFORM/tp/http (internal to the folder's tests): a recording user of the
// HTTP acceptor and its server connections, and a blocking raw TCP client with bounded reads.
// The recording user is called on network threads; the test thread reads it under its lock.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include <poll.h>
#include <sys/eventfd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qvbase/qvrefptr.h"
#include "oxla_testing/bounded_wait.h"
#include "tp/http/httpinterface.h"
#include "PLATFORM/tp/core/testing/tp_socket_test_support.h"

namespace httptest {

struct Request {
    std::string method;
    std::string path;
    std::string body;
};

// Keeps every connection it is given (released by ReleaseAll on the connections' thread).
class ServerUser : public IHttpAcceptorSink, public ITransportSink {
public:
    void OnConnectIndication(IHttpServer* connection) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            connections.emplace_back(connection);
        }
        connection->Open(this);
        accepted.Signal();
    }
    void OnReceive(CDataPackage& data, ITransport* transport) override {
        auto* server = static_cast<IHttpServer*>(transport);
        Request request;
        CStringWrapper text;
        server->GetMethod(text);
        request.method = text.str();
        server->GetRequestPath(text);
        request.path = text.str();
        request.body = data.FlattenPackage().str();
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(request);
        }
        if (onRequest) {
            onRequest(server, request);
        }
        received.Signal();
    }
    void OnSend(ITransport* transport) override {
        if (onSend) {
            onSend(static_cast<IHttpServer*>(transport));
        }
        sends.Signal();
    }
    void OnDisconnect(QvResult reason, ITransport*) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            reasons.push_back(reason);
        }
        disconnects.Signal();
    }
    // On the connections' thread.
    void ReleaseAll() {
        std::lock_guard<std::mutex> lock(mutex);
        for (const CQvRefPtr<IHttpServer>& connection : connections) {
            connection->Disconnect(0);
        }
        connections.clear();
    }
    std::vector<Request> Requests() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }
    std::vector<QvResult> Reasons() {
        std::lock_guard<std::mutex> lock(mutex);
        return reasons;
    }

    // Run on the connection's thread inside the sink calls.
    std::function<void(IHttpServer*, const Request&)> onRequest;
    std::function<void(IHttpServer*)> onSend;
    oxla_testing::BoundedEvent accepted{oxla_testing::kLocalWaitBound},
        received{oxla_testing::kLocalWaitBound}, sends{oxla_testing::kLocalWaitBound},
        disconnects{oxla_testing::kLocalWaitBound};
    std::mutex mutex;  // guards connections, requests, reasons
    std::vector<CQvRefPtr<IHttpServer>> connections;  // released by ReleaseAll
    std::vector<Request> requests;
    std::vector<QvResult> reasons;
};

// A blocking client socket on 127.0.0.1. All its reads together wait at most `bound` (a bulk
// transfer names a longer one), so a server that stops answering fails the test in seconds
// however many reads the test makes.
class RawClient {
public:
    explicit RawClient(uint16_t port,
                       std::chrono::milliseconds bound = oxla_testing::kLocalWaitBound)
        : m_budget(bound) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = tptest::Loopback(port);
        // Tests that read `fd` themselves are bounded per read.
        const timeval perRead{static_cast<time_t>(bound.count() / 1000),
                              static_cast<suseconds_t>(bound.count() % 1000 * 1000)};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &perRead, sizeof perRead);
        connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(fd); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Send(const std::string& bytes) {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Up to and including the empty line that ends a head ("" on end or time-out).
    std::string ReadHead() {
        std::string head;
        char c;
        while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
            if (!Readable() || recv(fd, &c, 1, 0) != 1) {
                return "";
            }
            head += c;
        }
        return head;
    }
    std::string ReadExactly(size_t size) {
        std::string out(size, '\0');
        size_t done = 0;
        while (done < size) {
            const ssize_t n = Readable() ? recv(fd, out.data() + done, size - done, 0) : -1;
            if (n <= 0) {
                return std::string();
            }
            done += static_cast<size_t>(n);
        }
        return out;
    }
    // True when the peer closed or reset (no byte arrives before the end).
    bool ReadsEnd() {
        char c;
        if (!Readable()) {
            return false;
        }
        const ssize_t n = recv(fd, &c, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

    int fd = -1;
    bool connected = false;

private:
    // False when nothing came within what is left of the client's bound.
    bool Readable() {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(m_budget.Left().count())) == 1;
    }

    oxla_testing::WaitBudget m_budget;
};

// A scripted HTTP server on its own thread: each request it reads (head and Content-Length body)
// is answered with the next step's bytes; a step may close the connection afterwards. A client
// that closes is followed to its next connection. Every wait is bounded (30 s) and ends when the
// test ends the server.
class ScriptedServer {
public:
    struct Step {
        std::string response;
        bool close = false;
    };

    explicit ScriptedServer(std::vector<Step> steps) : m_steps(std::move(steps)) {
        port = m_listener.port;
        m_thread = std::thread([this] { Run(); });
    }
    ~ScriptedServer() {
        const uint64_t one = 1;
        (void)!::write(m_stop, &one, sizeof one);
        m_thread.join();
        CloseConnection();
        ::close(m_stop);
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    int Connections() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connections;
    }

    uint16_t port = 0;
    oxla_testing::BoundedEvent requestSeen{oxla_testing::kLocalWaitBound};

private:
    // False on time-out or when the test ends the server.
    bool Readable(int fd) {
        pollfd p[2] = {{fd, POLLIN, 0}, {m_stop, POLLIN, 0}};
        return ::poll(p, 2, 30000) > 0 && p[1].revents == 0;
    }
    bool Accept() {
        CloseConnection();
        if (!Readable(m_listener.fd)) {
            return false;
        }
        m_fd = ::accept(m_listener.fd, nullptr, nullptr);
        if (m_fd >= 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_connections;
        }
        return m_fd >= 0;
    }
    void CloseConnection() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    // One request from the current connection; false when it ended first.
    bool ReadRequest(std::string& out) {
        out.clear();
        char c;
        while (out.size() < 4 || out.compare(out.size() - 4, 4, "\r\n\r\n") != 0) {
            if (!Readable(m_fd) || ::recv(m_fd, &c, 1, 0) != 1) {
                return false;
            }
            out += c;
        }
        const size_t at = out.find("Content-Length: ");
        if (at != std::string::npos) {
            const size_t length = std::stoul(out.substr(at + 16));
            std::string body(length, '\0');
            for (size_t done = 0; done < length;) {
                const ssize_t n =
                    Readable(m_fd) ? ::recv(m_fd, body.data() + done, length - done, 0) : -1;
                if (n <= 0) {
                    return false;
                }
                done += static_cast<size_t>(n);
            }
            out += body;
        }
        return true;
    }
    void Run() {
        for (const Step& step : m_steps) {
            std::string request;
            while (m_fd < 0 || !ReadRequest(request)) {
                if (!Accept()) {
                    return;
                }
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(request);
            }
            requestSeen.Signal();
            ::send(m_fd, step.response.data(), step.response.size(), MSG_NOSIGNAL);
            if (step.close) {
                CloseConnection();
            }
        }
        // Keep the last connection open until the client closes it or the test ends.
        char c;
        while (m_fd >= 0 && Readable(m_fd) && ::recv(m_fd, &c, 1, 0) > 0) {
        }
    }

    tptest::Listener m_listener;
    int m_stop = ::eventfd(0, 0);  // written once by the destructor
    std::vector<Step> m_steps;
    std::thread m_thread;
    int m_fd = -1;       // the current connection; the server thread only
    std::mutex m_mutex;  // guards m_requests and m_connections
    std::vector<std::string> m_requests;
    int m_connections = 0;
};

}  // namespace httptest
