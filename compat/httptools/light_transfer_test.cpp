// The library's own HTTP/1.1 client (plain GETs) against raw servers on 127.0.0.1: every reply of
// the table ends the same through it as through libcurl (the same request with a progress
// callback, which only libcurl carries), the request goes out byte for byte as libcurl sends it,
// a removal ends a reply under way at once, and a proxy in the environment is used by neither.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "httptools/nim_http.h"
#include "compat/httptools/testing/httptools_test_support.h"
#include "oxla_testing/scoped_environment.h"

namespace httptools::test {
namespace {

using Then = ScriptedServer::Then;

struct Path {
    const char* name;
    bool libcurl;
};
constexpr Path kPaths[] = {{"own client", false}, {"libcurl", true}};

// Posts a GET to `url` through `path` and waits for its end.
Delivery Get(Recorder& recorder, int tag, const std::string& url, const Path& path,
             int timeout_ms = 0) {
    HttpRequestHandle handle = NewRequest(recorder, tag, url);
    EXPECT_NE(handle, nullptr);
    if (path.libcurl) {
        EXPECT_TRUE(ForceLibcurl(handle));
    }
    EXPECT_TRUE(nim_http_set_timeout(handle, timeout_ms));
    EXPECT_NE(nim_http_post_request(handle), 0);
    EXPECT_TRUE(recorder.WaitEnded(tag));
    EXPECT_EQ(recorder.Completions(tag), 1);
    return recorder.CompletionOf(tag);
}

TEST_F(NimHttpTest, EachReplyEndsTheSameThroughTheOwnClientAndThroughLibcurl) {
    constexpr int kCap = 16;  // bytes
    ASSERT_TRUE(nim_http_set_max_reply_size(kCap));
    struct Case {
        const char* name;
        std::string reply;
        Then then;
        bool ok;
        int code;
        std::string body;
        int timeout_ms = 0;
    };
    const std::string over_cap(kCap + 4, 'x');
    const Case cases[] = {
        // Complete replies; the server keeps the connection open after those that say their end.
        {"content-length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", Then::kHold, true,
         200, "hello"},
        {"chunked, with an extension and a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=y\r\n world\r\n"
         "0\r\nX-Trailer: t\r\n\r\n",
         Then::kHold, true, 200, "hello world"},
        {"close-delimited", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil close",
         Then::kClose, true, 200, "until close"},
        {"an interim 100 first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", Then::kHold,
         true, 200, "ok"},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", Then::kHold, true, 200,
         "ok"},
        {"404 with a body", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", Then::kHold,
         true, 404, "gone"},
        {"a redirect is not followed",
         "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 5\r\n\r\nmoved",
         Then::kHold, true, 302, "moved"},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", Then::kHold, true, 204, ""},
        // Failures: ok false, "" and whatever status had arrived.
        {"malformed status code", "HTTP/1.1 2x0 OK\r\nContent-Length: 2\r\n\r\nok", Then::kClose,
         false, 0, ""},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", Then::kClose, false, 0, ""},
        {"closed without a reply", "", Then::kClose, false, 0, ""},
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf", Then::kClose,
         false, 200, ""},
        {"chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nhal",
         Then::kClose, false, 200, ""},
        {"announced length over the cap", "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n",
         Then::kHold, false, 200, ""},
        {"chunks over the cap",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\n0123456789\r\na\r\n0123456789"
         "\r\n0\r\n\r\n",
         Then::kHold, false, 200, ""},
        {"close-delimited over the cap", "HTTP/1.0 200 OK\r\n\r\n" + over_cap, Then::kClose, false,
         200, ""},
        {"silent peer under the time-out", "", Then::kHold, false, 0, "", 300},
        {"peer stops mid-body under the time-out",
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhal", Then::kHold, false, 200, "", 300},
    };
    int tag = 0;
    for (const Case& c : cases) {
        for (const Path& path : kPaths) {
            SCOPED_TRACE(std::string(c.name) + " through " + path.name);
            ScriptedServer server(c.reply, c.then);
            const Delivery delivery = Get(m_recorder, ++tag, server.Url(), path, c.timeout_ms);
            EXPECT_EQ(delivery.ok, c.ok);
            EXPECT_EQ(delivery.code, c.code);
            EXPECT_EQ(delivery.reply, c.body);
        }
    }
    RefusingPort refusing;
    for (const Path& path : kPaths) {
        SCOPED_TRACE(std::string("connection refused through ") + path.name);
        const Delivery delivery = Get(
            m_recorder, ++tag, "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/r", path);
        EXPECT_FALSE(delivery.ok);
        EXPECT_EQ(delivery.code, 0);
        EXPECT_EQ(delivery.reply, "");
    }
}

TEST_F(NimHttpTest, TheOwnClientSendsTheRequestAsLibcurlDoes) {
    ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    int tag = 0;
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        HttpRequestHandle handle =
            NewRequest(m_recorder, ++tag, server.Url("/pcClient/version/version.txt?v=1#part"));
        // What SendGetRequest adds, an empty value, and a cookie.
        ASSERT_TRUE(nim_http_add_request_header(handle, "Content-Type",
                                                "application/x-www-form-urlencoded"));
        ASSERT_TRUE(nim_http_add_request_header(handle, "Methord", "get"));
        ASSERT_TRUE(nim_http_add_request_header(handle, "charset", "utf-8"));
        ASSERT_TRUE(nim_http_add_request_header(handle, "X-Empty", ""));
        ASSERT_TRUE(nim_http_add_request_cookies(handle, "d_t", "abc"));
        if (path.libcurl) {
            ASSERT_TRUE(ForceLibcurl(handle));
        }
        ASSERT_NE(nim_http_post_request(handle), 0);
        ASSERT_TRUE(m_recorder.WaitEnded(tag));
        EXPECT_TRUE(m_recorder.CompletionOf(tag).ok);
    }
    const std::vector<std::string> heads = server.Heads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0], heads[1]);
    EXPECT_EQ(heads[0], "GET /pcClient/version/version.txt?v=1 HTTP/1.1\r\n"
                        "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"
                        "Accept: */*\r\n"
                        "Cookie: d_t=abc\r\n"
                        "Content-Type: application/x-www-form-urlencoded\r\n"
                        "Methord: get\r\n"
                        "charset: utf-8\r\n"
                        "X-Empty:\r\n"
                        "\r\n");
}

// A request whose reply has begun and then stalls (its time-out far away) ends at the removal:
// the release callback runs, the completion never does.
TEST_F(NimHttpTest, RemovingARequestMidReplyEndsItAtOnce) {
    int tag = 0;
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhal", Then::kHold);
        HttpRequestHandle handle = NewRequest(m_recorder, ++tag, server.Url());
        if (path.libcurl) {
            ASSERT_TRUE(ForceLibcurl(handle));
        }
        ASSERT_TRUE(nim_http_set_timeout(handle, 600000));
        const HttpRequestID id = nim_http_post_request(handle);
        ASSERT_NE(id, 0);
        ASSERT_TRUE(server.WaitSent(1));
        nim_http_remove_request(id);
        // Far short of the time-out: only the removal's wake-up ends the transfer this soon.
        EXPECT_TRUE(oxla_testing::WaitUntil([&] { return m_recorder.Releases(tag) == 1; },
                                            "the removed request's release",
                                            std::chrono::seconds(20)));
        EXPECT_EQ(m_recorder.Completions(tag), 0);
    }
}

// The library uses a proxy only when asked (nim_http_set_proxy): libcurl is told to ignore the
// environment's, and the own client never reads it.
TEST_F(NimHttpTest, AProxyInTheEnvironmentIsUsedByNeitherPath) {
    int proxy_port = 0;
    const int proxy = BindLoopback(true, &proxy_port);
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy_port);
    oxla_testing::ScopedEnvironment environment;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY"}) {
        ASSERT_TRUE(environment.Set(name, proxy_url));
    }
    ASSERT_TRUE(environment.Set("no_proxy", std::nullopt));
    ASSERT_TRUE(environment.Set("NO_PROXY", std::nullopt));
    ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    int tag = 0;
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        const Delivery delivery = Get(m_recorder, ++tag, server.Url(), path);
        EXPECT_TRUE(delivery.ok);
        EXPECT_EQ(delivery.reply, "ok");
    }
    EXPECT_EQ(server.Heads().size(), 2u);
    // Nothing connected to the proxy: its backlog is empty (nothing to accept).
    pollfd waiting{proxy, POLLIN, 0};
    EXPECT_EQ(::poll(&waiting, 1, 0), 0);
    ::close(proxy);
}

// Over TLS, a reply that ends with the connection, closed without a close_notify (as many servers
// close), is complete through both paths: libcurl takes such a close as the end too. The server
// is OpenSSL's own on a blocking socket, one connection a request.
TEST_F(NimHttpTest, ATlsReplyEndedByABareCloseIsCompleteThroughBothPaths) {
    const TestCertificates certs = MakeCertificates(m_dir);
    ASSERT_FALSE(::testing::Test::HasFailure());
    ASSERT_TRUE(nim_http_set_ca_file(certs.ca_file.c_str()));
    int port = 0;
    const int listening = BindLoopback(true, &port);
    std::thread server([&] {
        for (int served = 0; served < 2; ++served) {
            const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                return;  // the test is over
            }
            SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
            SSL* ssl = nullptr;
            if (ctx != nullptr &&
                SSL_CTX_use_certificate_file(ctx, certs.cert_file.c_str(), SSL_FILETYPE_PEM) == 1 &&
                SSL_CTX_use_PrivateKey_file(ctx, certs.key_file.c_str(), SSL_FILETYPE_PEM) == 1 &&
                (ssl = SSL_new(ctx)) != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
                std::string head;
                char buffer[1024];
                int got = 0;
                while (head.find("\r\n\r\n") == std::string::npos &&
                       (got = SSL_read(ssl, buffer, sizeof buffer)) > 0) {
                    head.append(buffer, static_cast<size_t>(got));
                }
                static const char kReply[] = "HTTP/1.0 200 OK\r\n\r\nuntil close";
                SSL_write(ssl, kReply, sizeof kReply - 1);
            }
            SSL_free(ssl);  // no SSL_shutdown: the socket closes bare
            SSL_CTX_free(ctx);
            ::close(fd);
        }
    });
    int tag = 0;
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        const Delivery delivery =
            Get(m_recorder, ++tag, "https://127.0.0.1:" + std::to_string(port) + "/r", path);
        EXPECT_TRUE(delivery.ok);
        EXPECT_EQ(delivery.reply, "until close");
    }
    ::shutdown(listening, SHUT_RDWR);  // ends an accept still waiting
    server.join();
    ::close(listening);
}

// A named host is looked up (where /etc/hosts lists ::1 for localhost too, the address that
// refuses is passed over for the next); an IPv6 address is reached in its brackets.
TEST_F(NimHttpTest, ANamedHostAndAnIpv6AddressAreReachedAsThroughLibcurl) {
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    ScriptedServer server(ok);
    ScriptedServer server6(ok, Then::kClose, true);
    int tag = 0;
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        const Delivery delivery = Get(m_recorder, ++tag, server.Url("/r", "localhost"), path);
        EXPECT_TRUE(delivery.ok);
        EXPECT_EQ(delivery.reply, "ok");
        if (server6.Listening()) {
            const Delivery delivery6 = Get(m_recorder, ++tag, server6.Url("/r", "[::1]"), path);
            EXPECT_TRUE(delivery6.ok);
            EXPECT_EQ(delivery6.reply, "ok");
        }
    }
    const std::vector<std::string> heads = server.Heads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0], heads[1]);
    const std::vector<std::string> heads6 = server6.Heads();
    if (server6.Listening()) {
        ASSERT_EQ(heads6.size(), 2u);
        EXPECT_EQ(heads6[0], heads6[1]);  // Host: [::1]:port from both
    }
}

}  // namespace
}  // namespace httptools::test
