// HTTPS downloads against a server the test's authority vouches for, and the certificate and host
// name failures.
#include "tp/http/httptls.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PLATFORM/tp/http/testing/http_test_support.h"
#include "tp/http/httpclient.h"
#include "tp/net/httpapi.h"
#include "tp/net/httputil.h"
#include "PLATFORM/tp/core/testing/tp_test_support.h"

namespace {

const std::string kTls = std::string(HTTP_TESTDATA) + "/tls/";

// A socket read time-out of what is left of `budget` (at least 1 ms: zero would mean none).
timeval BoundOf(const oxla_testing::WaitBudget& budget) {
    const long ms = std::max<long>(1, static_cast<long>(budget.Left().count()));
    return timeval{ms / 1000, (ms % 1000) * 1000};
}

// A one-connection TLS server on its own thread: handshake with `cert`, read one request head,
// answer with `body`. All its waits together take at most kLocalWaitBound from its start, so a
// client that never comes fails the test in seconds (the destructor joins the thread).
class TlsServer {
public:
    TlsServer(const std::string& cert, const std::string& key, std::string body)
        : m_body(std::move(body)) {
        m_ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(m_ctx, (kTls + cert).c_str());
        SSL_CTX_use_PrivateKey_file(m_ctx, (kTls + key).c_str(), SSL_FILETYPE_PEM);
        port = m_listener.port;
        m_thread = std::thread([this] { Serve(); });
    }
    ~TlsServer() {
        m_thread.join();
        SSL_CTX_free(m_ctx);
    }

    uint16_t port = 0;
    std::atomic<bool> handshakeOk{false};
    std::atomic<bool> requestSeen{false};

private:
    void Serve() {
        pollfd p{m_listener.fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(m_budget.Left().count())) != 1) {
            return;
        }
        const int fd = ::accept(m_listener.fd, nullptr, nullptr);
        const timeval bound = BoundOf(m_budget);
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        SSL* ssl = SSL_new(m_ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            handshakeOk = true;
            std::string head;
            char c;
            while ((head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) &&
                   SSL_read(ssl, &c, 1) == 1) {
                head += c;
            }
            requestSeen = head.rfind("GET /file HTTP/1.1\r\n", 0) == 0;
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " +
                                      std::to_string(m_body.size()) + "\r\n\r\n" + m_body;
            SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
            while (SSL_read(ssl, &c, 1) > 0) {  // until the client closes
            }
        }
        SSL_free(ssl);
        ::close(fd);
    }

    tptest::Listener m_listener;
    SSL_CTX* m_ctx = nullptr;
    std::string m_body;
    oxla_testing::WaitBudget m_budget;  // from the server's start
    std::thread m_thread;
};

// A TLS server on 127.0.0.1:443 that answers one request per connection, with each reply in
// turn, and closes. `listening` is false when the port cannot be bound (not permitted, or in
// use).
class TlsServerOn443 {
public:
    explicit TlsServerOn443(std::vector<std::string> replies) : m_replies(std::move(replies)) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address = tptest::Loopback(443);
        listening = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::listen(m_fd, 4) == 0;
        if (!listening) {
            return;
        }
        m_ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(m_ctx, (kTls + "server.pem").c_str());
        SSL_CTX_use_PrivateKey_file(m_ctx, (kTls + "server.key").c_str(), SSL_FILETYPE_PEM);
        m_thread = std::thread([this] { Serve(); });
    }
    ~TlsServerOn443() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_ctx != nullptr) {
            SSL_CTX_free(m_ctx);
        }
        ::close(m_fd);
    }
    std::vector<std::string> Heads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_heads;
    }

    bool listening = false;
    oxla_testing::BoundedEvent served{oxla_testing::kLocalWaitBound};

private:
    void Serve() {
        for (const std::string& reply : m_replies) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(m_budget.Left().count())) != 1) {
                return;
            }
            const int fd = ::accept(m_fd, nullptr, nullptr);
            const timeval bound = BoundOf(m_budget);
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
            SSL* ssl = SSL_new(m_ctx);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) {
                std::string head;
                char c;
                while ((head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) &&
                       SSL_read(ssl, &c, 1) == 1) {
                    head += c;
                }
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_heads.push_back(head);
                }
                SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            ::close(fd);
            served.Signal();
        }
    }

    std::vector<std::string> m_replies;
    int m_fd = -1;
    SSL_CTX* m_ctx = nullptr;
    std::mutex m_mutex;  // guards m_heads
    std::vector<std::string> m_heads;
    oxla_testing::WaitBudget m_budget;  // from the server's start
    std::thread m_thread;
};

class GivingPrompt : public IHttpCredentialPrompt {
public:
    Answer GetAuthInfo(const std::string&, CProxyInfo* record, IHttpCredentialObserver*) override {
        record->m_userName = "Mufasa";
        record->m_password = "Circle Of Life";
        return kGiven;
    }
    void Cancel(IHttpCredentialObserver*) override {}
};

class Sink : public IHttpClientSink {
public:
    void OnConnect(QvResult result, IHttpClient* client) override {
        connectResult = result;
        if (result == QV_OK) {
            CDataPackage empty(0, nullptr, CDataPackage::DONT_DELETE, 0);
            client->SendData(empty);
        }
        connected.Signal();
    }
    void OnReceive(CDataPackage& data, ITransport*) override {
        body = data.FlattenPackage().str();  // written on the network thread before the signal
        received.Signal();
    }
    void OnSend(ITransport*) override {}
    void OnDisconnect(QvResult, ITransport*) override {}
    std::atomic<QvResult> connectResult{-1};
    std::string body;
    oxla_testing::BoundedEvent connected{oxla_testing::kLocalWaitBound},
        received{oxla_testing::kLocalWaitBound};
};

class HttpTlsTest : public tptest::TpNetworkTest {
protected:
    void TearDown() override {
        CloseOnNetwork(client);
        TpNetworkTest::TearDown();
    }
    void Open(const std::string& host, uint16_t port) {
        ASSERT_EQ(OnNetwork([&] {
                      CQvRefPtr<CHttpUrl> url;
                      const std::string text = "https://" + host + ":" + std::to_string(port) + "/file";
                      CHttpManager::Instance()->CreateUrl(tptest::Adopting(url), text.c_str());
                      CHttpManager::Instance()->CreateClient(tptest::Adopting(client), url.Get(),
                                                             0);
                      const std::string ca = kTls + "ca.pem";
                      client->SetOption(HTTP_OPT_CA_FILE, const_cast<char*>(ca.c_str()));
                      return client->AsyncOpen(&sink);
                  }),
                  QV_OK);
    }

    CQvRefPtr<IHttpClient> client;  // made, used and let go on the network thread
    Sink sink;
};

TEST_F(HttpTlsTest, DownloadFromAServerTheTestCaVouchesFor) {
    std::string body(300000, '\0');
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>(i * 7);
    }
    TlsServer server("server.pem", "server.key", body);
    Open("localhost", server.port);
    ASSERT_TRUE(sink.connected.WaitFor(1, "the TLS connect"));
    EXPECT_EQ(sink.connectResult.load(), QV_OK);
    ASSERT_TRUE(sink.received.WaitFor(1, "the body over TLS"));
    EXPECT_TRUE(sink.body == body);
    EXPECT_TRUE(server.requestSeen.load());
    OnNetwork([&] {
        client->Disconnect(0);  // lets the server's thread end
        return QV_OK;
    });
}

TEST_F(HttpTlsTest, UntrustedCertificateFailsBeforeAnyRequestByte) {
    TlsServer server("rogue.pem", "rogue.key", "secret");
    Open("localhost", server.port);
    ASSERT_TRUE(sink.connected.WaitFor(1, "the refused TLS connect"));
    EXPECT_EQ(sink.connectResult.load(), QV_ERROR_FAILURE);
    OnNetwork([&] {
        client->Disconnect(0);
        return QV_OK;
    });
    EXPECT_FALSE(server.requestSeen.load());
}

TEST_F(HttpTlsTest, CertificateForAnotherHostNameFails) {
    TlsServer server("server.pem", "server.key", "secret");
    Open("127.0.0.1", server.port);  // the certificate names "localhost" only
    ASSERT_TRUE(sink.connected.WaitFor(1, "the refused TLS connect"));
    EXPECT_EQ(sink.connectResult.load(), QV_ERROR_FAILURE);
    OnNetwork([&] {
        client->Disconnect(0);
        return QV_OK;
    });
    EXPECT_FALSE(server.requestSeen.load());
    EXPECT_FALSE(server.handshakeOk.load());
}

TEST_F(HttpTlsTest, ServerChallengeOnTheDefaultPortIsAnsweredOverTlsTo443) {
    // Regression: the request with credentials went to port 80 when the https address named no
    // port.
    TlsServerOn443 server(
        {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
         "Connection: close\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nwelcome"});
    if (!server.listening) {
        GTEST_SKIP() << "127.0.0.1:443 cannot be bound here (needs the privilege, or is in use)";
    }
    GivingPrompt prompt;
    SetHttpCredentialPrompt(&prompt);
    ASSERT_EQ(OnNetwork([&] {
                  CQvRefPtr<CHttpUrl> url;
                  CHttpManager::Instance()->CreateUrl(tptest::Adopting(url),
                                                      "https://localhost/file");
                  CHttpManager::Instance()->CreateClient(tptest::Adopting(client), url.Get(), 0);
                  const std::string ca = kTls + "ca.pem";
                  client->SetOption(HTTP_OPT_CA_FILE, const_cast<char*>(ca.c_str()));
                  return client->AsyncOpen(&sink);
              }),
              QV_OK);
    const bool received = sink.received.WaitFor(1, "the answer to the authorized request");
    SetHttpCredentialPrompt(nullptr);
    ASSERT_TRUE(received);
    EXPECT_EQ(sink.body, "welcome");
    const std::vector<std::string> heads = server.Heads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_NE(heads[1].find("Authorization: Basic TXVmYXNhOkNpcmNsZSBPZiBMaWZl\r\n"),
              std::string::npos)
        << heads[1];
}

}  // namespace
