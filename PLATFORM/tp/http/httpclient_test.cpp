// The HTTP client against a server on 127.0.0.1: the bytes of its requests, the framing of the
// answers, and refused connections.
#include "tp/http/httpclient.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "PLATFORM/tp/http/testing/http_test_support.h"
#include "tp/net/httpapi.h"
#include "tp/net/httputil.h"
#include "PLATFORM/tp/core/testing/tp_test_support.h"

namespace {

using httptest::ScriptedServer;
using Step = ScriptedServer::Step;

// Records what the client tells it (on the network thread); `onConnect` sends the request.
class ClientSink : public IHttpClientSink {
public:
    void OnConnect(QvResult result, IHttpClient* client) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            connects.push_back(result);
        }
        if (result == QV_OK && onConnect) {
            onConnect(client);
        }
        connected.Signal();
    }
    void OnReceive(CDataPackage& data, ITransport* transport) override {
        int32_t status = 0;
        static_cast<IHttpClient*>(transport)->GetResponseStatus(status);
        {
            std::lock_guard<std::mutex> lock(mutex);
            bodies.push_back(data.FlattenPackage().str());
            statuses.push_back(status);
            trace += 'R';
        }
        received.Signal();
    }
    void OnSend(ITransport*) override {}
    void OnDisconnect(QvResult reason, ITransport*) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            reasons.push_back(reason);
            trace += 'D';
        }
        disconnected.Signal();
    }
    std::string Body() {
        std::lock_guard<std::mutex> lock(mutex);
        std::string all;
        for (const std::string& piece : bodies) {
            all += piece;
        }
        return all;
    }
    template <class T>
    T Locked(const T& value) {
        std::lock_guard<std::mutex> lock(mutex);
        return value;
    }

    std::function<void(IHttpClient*)> onConnect;
    oxla_testing::BoundedEvent connected{oxla_testing::kLocalWaitBound},
        received{oxla_testing::kLocalWaitBound}, disconnected{oxla_testing::kLocalWaitBound};
    std::mutex mutex;  // guards the records below
    std::vector<QvResult> connects, reasons;
    std::vector<std::string> bodies;
    std::vector<int32_t> statuses;
    std::string trace;
};

void SendEmpty(IHttpClient* client) {
    CDataPackage empty(0, nullptr, CDataPackage::DONT_DELETE, 0);
    EXPECT_EQ(client->SendData(empty), QV_OK);
}

class HttpClientTest : public tptest::TpNetworkTest {
protected:
    void TearDown() override {
        CloseOnNetwork(client);
        TpNetworkTest::TearDown();
    }
    // Creates the client for `url` on the network thread and opens it.
    QvResult Open(const std::string& url) {
        return OnNetwork([&] {
            CQvRefPtr<CHttpUrl> parsed;
            QvResult rv =
                CHttpManager::Instance()->CreateUrl(tptest::Adopting(parsed), url.c_str());
            if (rv != QV_OK) {
                return rv;
            }
            rv = CHttpManager::Instance()->CreateClient(tptest::Adopting(client), parsed.Get(), 0);
            return rv != QV_OK ? rv : client->AsyncOpen(&sink);
        });
    }
    std::string Url(uint16_t port, const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    CQvRefPtr<IHttpClient> client;  // made, used and let go on the network thread
    ClientSink sink;
};

const char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; .NET CLR 2.0.50727)";

TEST_F(HttpClientTest, RangedRequestGoesOutByteExactAndItsBodyArrivesInParts) {
    const std::string body(200000, 'b');
    ScriptedServer server({{"HTTP/1.1 206 Partial Content\r\nContent-Length: 200000\r\n"
                            "Content-Range: bytes 100-200099/200100\r\n\r\n" +
                            body}});
    sink.onConnect = [](IHttpClient* c) {
        uint32_t one = 1;
        EXPECT_EQ(c->SetOption(HTTP_OPT_USER_CONTENT_LENGTH, &one), QV_OK);
        EXPECT_EQ(c->SetOption(HTTP_OPT_PART_CALLBACK, &one), QV_OK);
        EXPECT_EQ(c->SetRequestHeader("Referer", "http://host/page"), QV_OK);
        EXPECT_EQ(c->SetRequestHeader("RANGE", "bytes=100-"), QV_OK);
        EXPECT_EQ(c->SetRequestHeader("X-Evil", "a\r\nInjected: 1"), QV_ERROR_FAILURE);
        SendEmpty(c);
    };
    ASSERT_EQ(Open(Url(server.port, "/rec/file.flv#frag")), QV_OK);
    ASSERT_TRUE(server.requestSeen.WaitFor(1, "the ranged request"));
    EXPECT_EQ(server.Requests()[0],
              "GET /rec/file.flv HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
                  "\r\nAccept: */*\r\nUser-Agent: " + kUserAgent +
                  "\r\nConnection: keep-alive\r\nReferer: http://host/page\r\n"
                  "Range: bytes=100-\r\n\r\n");
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return sink.Body().size() == body.size(); },
                                        "the whole ranged body", oxla_testing::kLocalWaitBound));
    EXPECT_EQ(sink.Body(), body);
    EXPECT_EQ(sink.Locked(sink.statuses).front(), 206);
    EXPECT_EQ(sink.Locked(sink.connects), std::vector<QvResult>{QV_OK});
}

// Each response as the client hands it on: the bodies, the statuses, then whether the
// connection ended, and the number of requests the server saw (redirections are not followed).
TEST_F(HttpClientTest, ResponsesAreDeliveredByTheirFraming) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string body;
        int32_t status;
        std::string trace;  // R: OnReceive, D: OnDisconnect
    };
    const Case cases[] = {
        {"416",
         {{"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n"}},
         "",
         416,
         "R"},
        {"301 not followed",
         {{"HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.1:1/x\r\nContent-Length: "
           "4\r\n\r\nmove"}},
         "move",
         301,
         "R"},
        {"close-delimited",
         {{"HTTP/1.0 200 OK\r\n\r\nuntil the end", true}},
         "until the end",
         200,
         "RD"},
        {"chunked",
         {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: "
           "chunked\r\n\r\n4\r\nwiki\r\n5\r\npedia\r\n0\r\n\r\n"}},
         "wikipedia",
         200,
         "R"},
        {"bytes after the body are dropped",
         {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokGARBAGE"}},
         "ok",
         200,
         "R"},
        // Nothing was asked after the response: a tail is never parsed as one, so it neither
        // ends the connection nor reaches the sink as more of the body.
        {"a garbage line after the body",
         {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokGARBAGE LINE\r\n"}},
         "ok",
         200,
         "R"},
        {"an unrequested second response",
         {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"
           "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nextra"}},
         "ok",
         200,
         "R"},
        {"a lone CR LF after the body",
         {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok\r\n"}},
         "ok",
         200,
         "R"},
        {"a tail after a chunked body",
         {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"
           "HTTP/1.1 500 Oops\r\n\r\n"}},
         "ok",
         200,
         "R"},
        {"disconnect mid-body",
         {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf", true}},
         "",
         -1,
         "D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.steps);
        ClientSink local;
        local.onConnect = SendEmpty;
        CQvRefPtr<IHttpClient> one;  // made, used and let go on the network thread
        ASSERT_EQ(OnNetwork([&] {
                      CQvRefPtr<CHttpUrl> url;
                      CHttpManager::Instance()->CreateUrl(tptest::Adopting(url),
                                                          Url(server.port, "/").c_str());
                      CHttpManager::Instance()->CreateClient(tptest::Adopting(one), url.Get(), 0);
                      return one->AsyncOpen(&local);
                  }),
                  QV_OK);
        const bool ended = c.trace.back() == 'D'
                               ? local.disconnected.WaitFor(1, "the disconnect")
                               : local.received.WaitFor(1, "the response");
        OnNetwork([] { return QV_OK; });  // anything else queued has run
        if (ended) {
            EXPECT_EQ(local.Locked(local.trace), c.trace);
            if (c.status != -1) {
                EXPECT_EQ(local.Body(), c.body);
                EXPECT_EQ(local.Locked(local.statuses).front(), c.status);
            }
            EXPECT_EQ(server.Requests().size(), 1u);
        }
        // Released before its sink goes, also when the case failed: a late call would reach a
        // sink that is gone.
        OnNetwork([&] {
            one->Disconnect(0);
            one.Reset();
            return QV_OK;
        });
        ASSERT_TRUE(ended);
    }
}

TEST_F(HttpClientTest, UrlsAndHeaderNamesThatWouldBreakTheRequestNeverReachTheWire) {
    ScriptedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port);
    const std::string urls[] = {
        base + "/a\r\nX-Injected: 1",
        base + "/a b",
        base + "/a\tb",
        base + "/a\x01",
        base + "/a\x7f",
        "http://127.0.0.1\r\nX-Injected: 1:" + std::to_string(server.port) + "/",
        "http://127.0.0.1 :" + std::to_string(server.port) + "/",
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        CQvRefPtr<CHttpUrl> parsed;
        EXPECT_NE(OnNetwork([&] {
                      return CHttpManager::Instance()->CreateUrl(tptest::Adopting(parsed),
                                                                 url.c_str());
                  }),
                  QV_OK);
        EXPECT_EQ(parsed, nullptr);
    }
    sink.onConnect = [](IHttpClient* c) {
        for (const char* name :
             {"X Evil", "X-Evil\r\nInjected", "X:Evil", "", "X\tY", "(x)", "X\x7f"}) {
            EXPECT_EQ(c->SetRequestHeader(name, "v"), QV_ERROR_FAILURE) << name;
        }
        EXPECT_EQ(c->SetRequestHeader("X-Fine_1.0~", "v"), QV_OK);
        SendEmpty(c);
    };
    ASSERT_EQ(Open(base + "/ok"), QV_OK);
    ASSERT_TRUE(sink.received.WaitFor(1, "the response"));
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].find("Evil"), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find("\r\nX-Fine_1.0~: v\r\n"), std::string::npos) << requests[0];
}

TEST_F(HttpClientTest, RefusedConnectionIsReportedThroughOnConnect) {
    ASSERT_EQ(Open(Url(tptest::UnusedTcpPort(), "/")), QV_OK);
    ASSERT_TRUE(sink.connected.WaitFor(1, "the failed connect"));
    EXPECT_NE(sink.Locked(sink.connects)[0], QV_OK);
}

TEST_F(HttpClientTest, RequestLineFollowsMethodAndPath) {
    ScriptedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
                           {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"}});
    sink.onConnect = [](IHttpClient* c) {
        EXPECT_EQ(c->SetRequestMethod("BREW"), QV_ERROR_NOT_FOUND);
        EXPECT_EQ(c->SetRequestMethod("POST"), QV_OK);
        CDataPackage body(4, const_cast<char*>("data"), CDataPackage::DONT_DELETE, 4);
        EXPECT_EQ(c->SendData(body), QV_OK);
    };
    ASSERT_EQ(Open(Url(server.port, "/a?x=1#f")), QV_OK);
    ASSERT_TRUE(sink.received.WaitFor(1, "the POST's response"));
    ASSERT_EQ(OnNetwork([&] {
                  EXPECT_EQ(client->SetPath("/b#dropped"), QV_OK);
                  EXPECT_EQ(client->SetPath("/bad path"), QV_ERROR_FAILURE);
                  uint32_t keepAlive = 7;
                  EXPECT_EQ(client->GetOption(HTTP_OPT_KEEP_ALIVE, &keepAlive), QV_OK);
                  EXPECT_EQ(keepAlive, 1u);
                  CDataPackage again(2, const_cast<char*>("zz"), CDataPackage::DONT_DELETE, 2);
                  return client->SendData(again);
              }),
              QV_OK);
    ASSERT_TRUE(sink.received.WaitFor(2, "the second response"));
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "POST /a?x=1 HTTP/1.1");
    EXPECT_NE(requests[0].find("Content-Length: 4\r\n\r\ndata"), std::string::npos);
    EXPECT_EQ(requests[1].substr(0, requests[1].find("\r\n")), "POST /b HTTP/1.1");
    uint32_t keepAlive = 7;
    OnNetwork([&] { return client->GetOption(HTTP_OPT_KEEP_ALIVE, &keepAlive); });
    EXPECT_EQ(keepAlive, 0u);
}

}  // namespace
