// Test-only, internal to compat/httptools: the shared temporary folder under this library's name,
// a cpp-httplib server on 127.0.0.1 (plain or TLS), a test CA made with the openssl program,
// request contexts whose callbacks record what the library delivered, and the tests' fixture. One
// test owns each object.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "oxla_testing/background_server.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/temp_dir.h"
#include "httptools/nim_http.h"

namespace httptools::test {

using oxla_testing::BoundedEvent;

// The shared temporary folder, named after this library's tests.
class TempDir : public oxla_testing::TempDir {
public:
    TempDir() : oxla_testing::TempDir("oxla_httptools") {}
};

inline void WriteAll(const std::string& path, const std::string& content) {
    EXPECT_TRUE(oxla_testing::WriteFile(path, content)) << path;
}

// A cpp-httplib server on 127.0.0.1 and a port of the system's choice. Register handlers on
// Server() before Start(); stopped when the object goes (release any latch a handler waits on
// first). BackgroundServer returns only once the accept loop runs, so a test that never
// contacts its server cannot lose the stop and hang in the join.
class TestServer {
public:
    TestServer() : m_server(std::make_unique<httplib::Server>()) {}
    TestServer(const std::string& cert_file, const std::string& key_file)
        : m_server(std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str())),
          m_tls(true) {}
    ~TestServer() { m_serving.reset(); }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    httplib::Server& Server() { return *m_server; }

    // Binds, starts the accept loop on its own thread and waits until it runs.
    void Start() {
        m_serving = std::make_unique<oxla_testing::BackgroundServer>(*m_server);
        m_port = m_serving->Port();
        ASSERT_GT(m_port, 0);
        ASSERT_TRUE(m_server->is_running());
    }
    int Port() const { return m_port; }
    std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return std::string(m_tls ? "https://" : "http://") + host + ":" + std::to_string(m_port) +
               path;
    }

private:
    std::unique_ptr<httplib::Server> m_server;
    bool m_tls = false;
    int m_port = 0;
    std::unique_ptr<oxla_testing::BackgroundServer> m_serving;  // after m_server: stops first
};

// A CA and a server certificate signed by it, made in `dir`.
struct TestCertificates {
    std::string ca_file;
    std::string cert_file;
    std::string key_file;
};

inline bool RunOpenssl(const std::string& arguments) {
    const std::string command = std::string(OXLA_OPENSSL_PROGRAM) + " " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return false;
    }
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    const int status = ::pclose(pipe);
    if (status != 0) {
        ADD_FAILURE() << command << "\n" << output;
    }
    return status == 0;
}

// The server certificate names `common_name` in its subject and, unless `alt_names` is empty,
// carries the subjectAltName extension with `alt_names` ("IP:127.0.0.1", "DNS:localhost").
// Files are named after `prefix`, so that one folder can hold several sets.
inline TestCertificates MakeCertificates(const TempDir& dir,
                                         const std::string& alt_names = "IP:127.0.0.1",
                                         const std::string& common_name = "127.0.0.1",
                                         const std::string& prefix = "") {
    TestCertificates certs{dir.Path(prefix + "ca.pem"), dir.Path(prefix + "server.pem"),
                           dir.Path(prefix + "server.key")};
    const std::string ca_key = dir.Path(prefix + "ca.key");
    const std::string csr = dir.Path(prefix + "server.csr");
    const std::string ext = dir.Path(prefix + "server.ext");
    WriteAll(ext,
             "basicConstraints=CA:FALSE\n"
             "keyUsage=critical,digitalSignature,keyEncipherment\n"
             "extendedKeyUsage=serverAuth\n" +
                 (alt_names.empty() ? std::string() : "subjectAltName=" + alt_names + "\n"));
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    RunOpenssl("req -x509 " + ec + "-keyout " + ca_key + " -out " + certs.ca_file +
               " -days 2 -subj /CN=OxlaTestCA -addext basicConstraints=critical,CA:TRUE"
               " -addext keyUsage=critical,keyCertSign,cRLSign");
    RunOpenssl("req " + ec + "-keyout " + certs.key_file + " -out " + csr +
               " -subj /CN=" + common_name);
    RunOpenssl("x509 -req -in " + csr + " -CA " + certs.ca_file + " -CAkey " + ca_key +
               " -CAcreateserial -out " + certs.cert_file + " -days 2 -extfile " + ext);
    return certs;
}

// What the library delivered for the requests of one test.
struct Delivery {
    bool ok = false;
    int code = 0;
    std::string reply;
    std::thread::id thread;
};

class Recorder {
public:
    void AddCompletion(int tag, Delivery delivery) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_completions.emplace_back(tag, std::move(delivery));
        m_cv.notify_all();
    }
    void AddRelease(int tag) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_releases.push_back(tag);
        m_cv.notify_all();
    }
    // Waits until `tag` has had a completion or a release.
    bool WaitEnded(int tag) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return oxla_testing::WaitOn(
            m_cv, lock, [&] { return CompletionsLocked(tag) + ReleasesLocked(tag) > 0; },
            "request " + std::to_string(tag) + " to end", oxla_testing::kLocalWaitBound);
    }
    int Completions(int tag) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return CompletionsLocked(tag);
    }
    int Releases(int tag) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return ReleasesLocked(tag);
    }
    Delivery CompletionOf(int tag) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [t, delivery] : m_completions) {
            if (t == tag) {
                return delivery;
            }
        }
        return {};
    }

private:
    int CompletionsLocked(int tag) const {
        int count = 0;
        for (const auto& entry : m_completions) {
            count += entry.first == tag;
        }
        return count;
    }
    int ReleasesLocked(int tag) const {
        int count = 0;
        for (int t : m_releases) {
            count += t == tag;
        }
        return count;
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::pair<int, Delivery>> m_completions;
    std::vector<int> m_releases;
};

// The user data of one request, made with new and freed by whichever callback ends the request,
// as the client's own context is: LeakSanitizer reports one never freed, AddressSanitizer one
// freed twice.
struct Context {
    Recorder* recorder = nullptr;
    int tag = 0;
    BoundedEvent* entered = nullptr;   // set when the completion starts
    BoundedEvent* block_on = nullptr;  // the completion waits for it before it records
};

inline void OnResponse(void* user_data, bool ok, int code, const char* reply) {
    auto* context = static_cast<Context*>(user_data);
    if (context->entered != nullptr) {
        context->entered->Signal();
    }
    if (context->block_on != nullptr) {
        context->block_on->WaitFor(1, "the latch the completion is held on");
    }
    context->recorder->AddCompletion(context->tag, Delivery{ok, code, reply != nullptr ? reply : "",
                                                            std::this_thread::get_id()});
    delete context;
}

inline void OnRelease(void* user_data) {
    auto* context = static_cast<Context*>(user_data);
    context->recorder->AddRelease(context->tag);
    delete context;
}

// A GET request with a fresh context and the release callback registered.
inline HttpRequestHandle NewRequest(Recorder& recorder, int tag, const std::string& url,
                                    const std::string& body = "", BoundedEvent* entered = nullptr,
                                    BoundedEvent* block_on = nullptr) {
    auto* context = new Context{&recorder, tag, entered, block_on};
    HttpRequestHandle handle =
        nim_http_create_request(url.c_str(), body.data(), body.size(), &OnResponse, context);
    if (handle == nullptr) {
        delete context;
        return nullptr;
    }
    EXPECT_TRUE(nim_http_set_request_release_cb(handle, &OnRelease));
    return handle;
}

// A TCP socket bound to 127.0.0.1 and a port of the system's choice, which `port` receives;
// listening (with a backlog of 16) when `listen` is set. Throws when it cannot be made.
inline int BindLoopback(bool listen, int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        (listen && ::listen(fd, 16) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("cannot bind a test socket on 127.0.0.1");
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// A listening TCP socket on [::1] and a port of the system's choice; -1 where the machine has no
// IPv6 loopback.
inline int ListenLoopback6(int* port) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    *port = ntohs(address.sin6_port);
    return fd;
}

// Makes a request go through libcurl: the library's own client takes no request with a
// progress callback (a no-op one here). Everything else about the request stays as it was.
inline bool ForceLibcurl(HttpRequestHandle handle) {
    return nim_http_set_request_progress_cb(
        handle, [](void*, double, double, double, double) {}, nullptr);
}

// A raw HTTP server on 127.0.0.1 for replies no library server would send. Each connection has its
// request head read (up to the blank line) and recorded, then gets `reply` as it stands, then is
// closed (kClose) or held open without another byte until the object goes (kHold: a slow or
// silent peer). A thread per connection; stopped and joined when the object goes.
class ScriptedServer {
public:
    enum class Then { kClose, kHold };

    // With `ipv6` on [::1] where the machine has it (else Listening() is false), else on
    // 127.0.0.1.
    explicit ScriptedServer(std::string reply, Then then = Then::kClose, bool ipv6 = false)
        : m_reply(std::move(reply)), m_then(then) {
        m_listen = ipv6 ? ListenLoopback6(&m_port) : BindLoopback(true, &m_port);
        if (m_listen >= 0) {
            m_acceptor = std::thread(&ScriptedServer::Accept, this);
        }
    }
    ~ScriptedServer() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            for (int fd : m_open) {
                ::shutdown(fd, SHUT_RDWR);  // ends a recv still waiting for a request
            }
            m_changed.notify_all();
        }
        if (m_listen < 0) {
            return;
        }
        ::shutdown(m_listen, SHUT_RDWR);  // ends the accept
        m_acceptor.join();
        for (std::thread& thread : m_serving) {
            thread.join();
        }
        ::close(m_listen);
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    bool Listening() const { return m_listen >= 0; }
    int Port() const { return m_port; }
    std::string Url(const std::string& path = "/r", const std::string& host = "127.0.0.1") const {
        return "http://" + host + ":" + std::to_string(m_port) + path;
    }
    std::vector<std::string> Heads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_heads;
    }
    // Waits until `count` replies have gone out.
    bool WaitSent(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return oxla_testing::WaitOn(
            m_changed, lock, [&] { return m_sent >= count; }, "the scripted replies",
            oxla_testing::kLocalWaitBound);
    }

private:
    void Accept() {
        for (;;) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping) {
                ::close(fd);
                return;
            }
            m_open.push_back(fd);
            m_serving.emplace_back(&ScriptedServer::Serve, this, fd);
        }
    }

    void Serve(int fd) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                break;
            }
            head.append(buffer, static_cast<size_t>(got));
        }
        const bool whole = head.find("\r\n\r\n") != std::string::npos;
        {
            // Recorded before the reply leaves: a test that has its completion finds the head.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_heads.push_back(std::move(head));
        }
        if (whole) {
            ::send(fd, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_sent;
        m_changed.notify_all();
        if (m_then == Then::kHold) {
            oxla_testing::WaitOn(
                m_changed, lock, [this] { return m_stopping; }, "the scripted server's end",
                oxla_testing::kLocalWaitBound);
        }
        ::shutdown(fd, SHUT_WR);
        m_open.erase(std::remove(m_open.begin(), m_open.end(), fd), m_open.end());
        ::close(fd);
    }

    const std::string m_reply;
    const Then m_then;
    int m_listen = -1;
    int m_port = 0;
    std::mutex m_mutex;  // guards every member below down to m_serving
    std::condition_variable m_changed;
    bool m_stopping = false;
    int m_sent = 0;
    std::vector<std::string> m_heads;
    std::vector<int> m_open;
    std::vector<std::thread> m_serving;
    std::thread m_acceptor;  // last: started once the members above are ready
};

// A port on 127.0.0.1 that refuses connections: bound, never listening, held while the object
// lives so that nothing else takes it.
class RefusingPort {
public:
    RefusingPort() { m_fd = BindLoopback(false, &m_port); }
    ~RefusingPort() { ::close(m_fd); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// The fixture of the library's tests: the library started with its settings as a fresh process
// has them, servers and latches made on demand and released in the right order.
class NimHttpTest : public ::testing::Test {
protected:
    // The library's settings outlive nim_http_uninit, and ctest is not the only runner: a test
    // that changes them must not change the ones after it.
    void SetUp() override {
        nim_http_init();
        ASSERT_TRUE(nim_http_set_max_threads(NIM_HTTP_DEFAULT_MAX_THREADS));
        ASSERT_TRUE(nim_http_set_ca_file(nullptr));
        ASSERT_TRUE(nim_http_set_max_reply_size(0));
    }
    // Latches first (handlers and completions waiting on them finish), then the library (its
    // threads are joined), then, as members go, the servers.
    void TearDown() override {
        for (auto& latch : m_latches) {
            latch->Signal();
        }
        nim_http_uninit();
    }

    BoundedEvent& NewLatch() {
        m_latches.push_back(std::make_unique<BoundedEvent>());
        return *m_latches.back();
    }
    TestServer& NewServer() {
        m_servers.push_back(std::make_unique<TestServer>());
        return *m_servers.back();
    }
    TestServer& NewTlsServer(const TestCertificates& certs) {
        m_servers.push_back(std::make_unique<TestServer>(certs.cert_file, certs.key_file));
        return *m_servers.back();
    }

    // Adds `path` to `server`: the handler signals `entered`, then holds its reply until
    // `release` is set.
    void AddStall(TestServer& server, const std::string& path, BoundedEvent& entered,
                  BoundedEvent& release) {
        server.Server().Get(path,
                            [&entered, &release](const httplib::Request&, httplib::Response& res) {
                                entered.Signal();
                                release.WaitFor(1, "the test to release the stalled reply");
                                res.set_content("late", "text/plain");
                            });
    }

    // Adds "/ping" to `server`: it answers "pong" at once.
    static void AddPing(TestServer& server) {
        server.Server().Get("/ping", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("pong", "text/plain");
        });
    }

    Recorder m_recorder;
    TempDir m_dir;

private:
    std::vector<std::unique_ptr<BoundedEvent>> m_latches;
    std::vector<std::unique_ptr<TestServer>> m_servers;
};

}  // namespace httptools::test
