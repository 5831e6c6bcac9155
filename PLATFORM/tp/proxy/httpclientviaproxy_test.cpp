// The discovering HTTP client: a direct attempt that hangs moves to the proxy after 5 s of the
// injected clock (not before), one that fails moves at once, and the request then goes to the
// proxy with the full URL; the user hears one OnConnect.
#include "tp/proxy/httpclientviaproxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "qvbase/qvrefptr.h"
#include "tp/net/dnsmanager.h"
#include "PLATFORM/tp/http/testing/http_test_support.h"
#include "tp/http/httpproxyseam.h"
#include "tp/net/httpapi.h"
#include "tp/net/httputil.h"
#include "tp/proxy/proxymanager.h"
#include "PLATFORM/tp/core/testing/tp_test_support.h"

namespace {

using httptest::ScriptedServer;

// "slow.example" waits until the test lets it go; "gone.example" does not resolve.
std::mutex g_mutex;
std::condition_variable g_changed;
bool g_release = false;  // guarded by g_mutex

int Resolve(const char* name, std::vector<uint32_t>& addresses) {
    const std::string host = name;
    if (host == "slow.example") {
        std::unique_lock<std::mutex> lock(g_mutex);
        oxla_testing::WaitOn(g_changed, lock, [] { return g_release; }, "the test to release DNS");
        return 11001;
    }
    if (host.rfind("late", 0) == 0) {  // resolves to the loopback once the test lets it go
        std::unique_lock<std::mutex> lock(g_mutex);
        oxla_testing::WaitOn(
            g_changed, lock, [] { return g_release; }, "the test to release DNS");
    }
    if (host == "gone.example") {
        return 11001;
    }
    addresses.push_back(htonl(INADDR_LOOPBACK));
    return 0;
}

class FixedSource : public IProxySource {
public:
    explicit FixedSource(std::string pac) : m_pac(std::move(pac)) {}
    Answer Find(const std::string&, uint16_t, std::vector<ProxyCandidate>& out) override {
        out = ParsePacResult(m_pac);
        return kReady;
    }
    bool Bypasses(const std::string&, uint16_t) const override { return false; }
    const char* Name() const override { return "fixed"; }

private:
    std::string m_pac;
};

class Sink : public IHttpClientSink {
public:
    void OnConnect(QvResult result, IHttpClient* client) override {
        connects.push_back(result);
        if (result == QV_OK) {
            CDataPackage empty(0, nullptr, CDataPackage::DONT_DELETE, 0);
            EXPECT_EQ(client->SendData(empty), QV_OK);
        }
        connected.Signal();
    }
    void OnReceive(CDataPackage& data, ITransport*) override {
        std::lock_guard<std::mutex> lock(mutex);
        body += data.FlattenPackage().str();
        received.Signal();
    }
    void OnSend(ITransport*) override {}
    void OnDisconnect(QvResult, ITransport*) override {}
    std::string Body() {
        std::lock_guard<std::mutex> lock(mutex);
        return body;
    }

    std::vector<QvResult> connects;  // network thread; read after `connected`
    oxla_testing::BoundedEvent connected{oxla_testing::kLocalWaitBound},
        received{oxla_testing::kLocalWaitBound};
    std::mutex mutex;  // guards body
    std::string body;
};

class HttpClientViaProxyTest : public tptest::TpNetworkTest {
protected:
    void SetUp() override {
        TpNetworkTest::SetUp();
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_release = false;
        }
        CDnsManager::SetResolveFunctionForTesting(&Resolve);
        HttpProxySeam::InstallClientMaker(&CHttpClientViaProxy::Make);
    }
    void TearDown() override {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_release = true;
        }
        g_changed.notify_all();
        CloseOnNetwork(client);
        HttpProxySeam::InstallClientMaker(nullptr);
        CProxyManager::Instance()->SetSources({});
        TpNetworkTest::TearDown();
        CDnsManager::SetResolveFunctionForTesting(nullptr);
    }
    void UseProxy(uint16_t port) {
        std::vector<std::unique_ptr<IProxySource>> sources;
        sources.push_back(std::make_unique<FixedSource>("PROXY 127.0.0.1:" + std::to_string(port)));
        CProxyManager::Instance()->SetSources(std::move(sources));
    }
    QvResult Open(const std::string& url) {
        return OnNetwork([&] {
            CQvRefPtr<CHttpUrl> parsed;
            QvResult rv =
                CHttpManager::Instance()->CreateUrl(tptest::Adopting(parsed), url.c_str());
            if (rv != QV_OK) {
                return rv;
            }
            rv = CHttpManager::Instance()->CreateClient(tptest::Adopting(client), parsed.Get(), 1);
            return rv != QV_OK ? rv : client->AsyncOpen(&sink);
        });
    }
    void FireTimers() {
        OnNetwork([&] {
            network->GetTimerQueue()->CheckExpire();
            return QV_OK;
        });
    }

    CQvRefPtr<IHttpClient> client;  // made, used and let go on the network thread
    Sink sink;
};

TEST_F(HttpClientViaProxyTest, HangingDirectAttemptMovesToTheProxyAfterFiveSeconds) {
    ScriptedServer proxy({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
    UseProxy(proxy.port);
    ASSERT_EQ(Open("http://slow.example/x"), QV_OK);
    ASSERT_NE(dynamic_cast<CHttpClientViaProxy*>(client.Get()), nullptr);

    tptest::ManualClock::Advance(4999);
    FireTimers();
    EXPECT_EQ(proxy.Connections(), 0);
    tptest::ManualClock::Advance(1);
    FireTimers();

    ASSERT_TRUE(sink.connected.WaitFor(1, "OnConnect through the proxy"));
    ASSERT_TRUE(proxy.requestSeen.WaitFor(1, "the request at the proxy"));
    EXPECT_EQ(proxy.Requests()[0].rfind("GET http://slow.example/x HTTP/1.1\r\n", 0), 0u)
        << proxy.Requests()[0];
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return sink.Body() == "ok"; }, "the body",
                                        oxla_testing::kLocalWaitBound));
    EXPECT_EQ(sink.connects, std::vector<QvResult>{QV_OK});
}

TEST_F(HttpClientViaProxyTest, SlowDirectAttemptGoesOnWhenThereIsNoProxyToUse) {
    // Regression: at 5 s the direct attempt was dropped before the manager was asked, so an
    // answer of "direct" or no proxy at all ended a connection that was about to succeed.
    for (const char* pac : {"DIRECT", ""}) {
        SCOPED_TRACE(pac);
        const std::string host = std::string("late") + (*pac != '\0' ? "1" : "2") + ".example";
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_release = false;
        }
        ScriptedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
        std::vector<std::unique_ptr<IProxySource>> sources;
        if (*pac != '\0') {
            sources.push_back(std::make_unique<FixedSource>(pac));
        }
        CProxyManager::Instance()->SetSources(std::move(sources));
        Sink local;
        CQvRefPtr<IHttpClient> one;  // made, used and let go on the network thread
        ASSERT_EQ(OnNetwork([&] {
                      CQvRefPtr<CHttpUrl> parsed;
                      const std::string url =
                          "http://" + host + ":" + std::to_string(server.port) + "/x";
                      CHttpManager::Instance()->CreateUrl(tptest::Adopting(parsed), url.c_str());
                      CHttpManager::Instance()->CreateClient(tptest::Adopting(one), parsed.Get(),
                                                             1);
                      return one->AsyncOpen(&local);
                  }),
                  QV_OK);
        tptest::ManualClock::Advance(5000);
        FireTimers();
        EXPECT_EQ(local.connected.Count(), 0);
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_release = true;
        }
        g_changed.notify_all();
        const bool connected = local.connected.WaitFor(1, "the direct attempt's OnConnect");
        const bool answered =
            connected && oxla_testing::WaitUntil([&] { return local.Body() == "ok"; }, "the body",
                                                 oxla_testing::kLocalWaitBound);
        if (connected) {
            EXPECT_EQ(local.connects, std::vector<QvResult>{QV_OK});
        }
        if (answered) {
            EXPECT_EQ(server.Requests()[0].rfind("GET /x HTTP/1.1\r\n", 0), 0u);
        }
        // Closed before its sink goes, also when the case failed: a late call would reach a
        // sink that is gone.
        CloseOnNetwork(one);
        ASSERT_TRUE(answered);
    }
}

TEST_F(HttpClientViaProxyTest, OptionsSetBeforeOpenAreKeptForTheProxyAttempt) {
    ScriptedServer proxy({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
    UseProxy(proxy.port);
    ASSERT_EQ(OnNetwork([&] {
                  CQvRefPtr<CHttpUrl> parsed;
                  CHttpManager::Instance()->CreateUrl(tptest::Adopting(parsed),
                                                      "http://gone.example/y");
                  CHttpManager::Instance()->CreateClient(tptest::Adopting(client), parsed.Get(), 1);
                  uint32_t one = 1;
                  EXPECT_EQ(client->SetOption(HTTP_OPT_PART_CALLBACK, &one), QV_OK);
                  EXPECT_EQ(client->SetOption(HTTP_OPT_IGNORE_CONTENT_LENGTH, &one), QV_OK);
                  return client->AsyncOpen(&sink);
              }),
              QV_OK);
    ASSERT_TRUE(sink.connected.WaitFor(1, "OnConnect through the proxy"));
    ASSERT_NE(dynamic_cast<CHttpClientViaProxy*>(client.Get())->CurrentProxy(), nullptr);
    for (const uint32_t option : {HTTP_OPT_PART_CALLBACK, HTTP_OPT_IGNORE_CONTENT_LENGTH}) {
        uint32_t value = 7;
        OnNetwork([&] { return client->GetOption(option, &value); });
        EXPECT_EQ(value, 1u) << option;
    }
}

TEST_F(HttpClientViaProxyTest, FailedDirectAttemptMovesAtOnce) {
    ScriptedServer proxy({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
    UseProxy(proxy.port);
    ASSERT_EQ(Open("http://gone.example/y"), QV_OK);
    ASSERT_TRUE(proxy.requestSeen.WaitFor(1, "the request at the proxy"));
    EXPECT_EQ(proxy.Requests()[0].rfind("GET http://gone.example/y HTTP/1.1\r\n", 0), 0u);
    ASSERT_TRUE(sink.connected.WaitFor(1, "OnConnect through the proxy"));
    EXPECT_EQ(sink.connects, std::vector<QvResult>{QV_OK});
}

TEST_F(HttpClientViaProxyTest, NoProxyLeftIsReportedOnce) {
    CProxyManager::Instance()->SetSources({});
    ASSERT_EQ(Open("http://gone.example/y"), QV_OK);
    ASSERT_TRUE(sink.connected.WaitFor(1, "the failure"));
    FireTimers();
    EXPECT_EQ(sink.connects, std::vector<QvResult>{QV_ERROR_FAILURE});
}

// The discovering client belongs to the thread of its first AsyncOpen: a call from another thread
// afterwards is a bug of the caller and aborts in tests, naming the call.
TEST(HttpClientViaProxyDeathTest, CallsFromAnotherThreadAfterOpenAbort) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* call;
        void (*make)(CHttpClientViaProxy& client);
    };
    const Case cases[] = {
        {"AsyncOpen", [](CHttpClientViaProxy& c) { c.AsyncOpen(nullptr); }},
        {"SetRequestHeader", [](CHttpClientViaProxy& c) { c.SetRequestHeader("X-A", "1"); }},
        {"SendData",
         [](CHttpClientViaProxy& c) {
             CDataPackage empty(0, nullptr, CDataPackage::DONT_DELETE, 0);
             c.SendData(empty);
         }},
        {"Disconnect", [](CHttpClientViaProxy& c) { c.Disconnect(QV_OK); }},
    };
    for (const Case& c : cases) {
        EXPECT_DEATH(
            {
                CQvRefPtr<CHttpUrl> url;
                CHttpManager::Instance()->CreateUrl(tptest::Adopting(url), "http://owner.example/");
                CQvRefPtr<CHttpClientViaProxy> client(
                    new CHttpClientViaProxy(url.Get(), 0, CProxyManager::Instance()));
                client->AsyncOpen(nullptr);  // refused for the null sink; binds this thread
                std::thread([&] { c.make(*client); }).join();
            },
            std::string("CHttpClientViaProxy::") + c.call + " called on thread");
    }
}

}  // namespace
