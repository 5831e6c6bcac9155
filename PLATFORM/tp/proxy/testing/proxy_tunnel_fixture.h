// Test-only: the proxy tunnel tests' stand-in proxies on 127.0.0.1 (HTTP CONNECT and SOCKS),
// their fixed proxy source and credential prompt, and the fixture that runs tunnels on a network
// thread. Included by one test file each (its helpers sit in an unnamed namespace).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <string>
#include <thread>

#include "qvbase/qvrefptr.h"
#include "oxla_testing/bounded_wait.h"
#include "qvbase/qvautobuf.h"
#include "tp/proxy/credentialprompt.h"
#include "proxy_test_support.h"
#include "tp/proxy/proxymanager.h"
#include "tp/proxy/tunneltransport.h"
#include "tp/proxy/viaproxyconnector.h"
#include "PLATFORM/tp/core/testing/tp_socket_test_support.h"
#include "PLATFORM/tp/core/testing/tp_test_support.h"
#include "PLATFORM/tp/net/testing/tp_transport_test_support.h"
#include "tp/net/tpmgr.h"

namespace {

using namespace proxytest;
using tptest::RecordingConnectSink;
using tptest::RecordingTransportSink;

class FixedSource : public IProxySource {
public:
    explicit FixedSource(std::string pac, std::string user = {}, std::string password = {})
        : m_pac(std::move(pac)), m_user(std::move(user)), m_password(std::move(password)) {}
    Answer Find(const std::string&, uint16_t, std::vector<ProxyCandidate>& out) override {
        out = ParsePacResult(m_pac);
        for (ProxyCandidate& candidate : out) {  // configured, as the environment's are
            candidate.user = m_user;
            candidate.password = m_password;
        }
        return out.empty() ? kNone : kReady;
    }
    bool Bypasses(const std::string&, uint16_t) const override { return false; }
    const char* Name() const override { return "fixed"; }

private:
    std::string m_pac, m_user, m_password;
};

// Gives fixed credentials to every prompt and counts the prompts.
class GivingPrompt : public IHttpCredentialPrompt {
public:
    Answer GetAuthInfo(const std::string& challenge, CProxyInfo* record,
                       IHttpCredentialObserver*) override {
        ++asked;
        lastChallenge = challenge;
        record->m_userName = "alice";
        record->m_password = "s3cret";
        return kGiven;
    }
    void Cancel(IHttpCredentialObserver*) override {}
    int asked = 0;
    std::string lastChallenge;
};

// An HTTP proxy: reads the CONNECT head, lets `answer` decide (empty: grant with `grant` and
// relay).
std::function<void(int)> ConnectProxy(
    Heard& heard, uint16_t targetPort, std::function<std::string(const std::string&)> answer,
    std::string grant = "HTTP/1.1 200 Connection established\r\n\r\n") {
    return [&heard, targetPort, answer, grant](int fd) {
        std::string head;
        if (!ReadHead(fd, head)) {
            return;
        }
        heard.Add(head);
        const std::string reply = answer ? answer(head) : std::string();
        if (!reply.empty()) {
            SendAll(fd, reply);
            return;
        }
        const int target = ConnectLoopback(targetPort);
        std::string greeting;
        ReadN(target, greeting, 6);  // "HELLO\n" comes in the same write as the grant
        SendAll(fd, grant + greeting);
        Relay(fd, target);
        ::close(target);
    };
}

class ProxyTunnel : public tptest::TpNetworkTest {
protected:
    void SetUp() override {
        TpNetworkTest::SetUp();
        ASSERT_EQ(CTcpConnectorViaProxy::Register(), QV_OK);
    }
    void TearDown() override {
        SetHttpCredentialPrompt(nullptr);
        CProxyManager::Instance()->SetSources({});
        TpNetworkTest::TearDown();
    }
    void UseSources(std::vector<std::string> pacAnswers) {
        std::vector<std::unique_ptr<IProxySource>> sources;
        for (auto& answer : pacAnswers) {
            sources.push_back(std::make_unique<FixedSource>(answer));
        }
        CProxyManager::Instance()->SetSources(std::move(sources));
    }
    // Connects with a connector of `type` to `peer`; waits for the outcome.
    void Connect(uint32_t type, const CInetAddress& peer) {
        ASSERT_EQ(OnNetwork([&] {
                      IConnector* made = nullptr;
                      QvResult rv = CTPMgr::Instance()->CreateBaseConnector(type, made, 0);
                      if (rv != QV_OK) {
                          return rv;
                      }
                      connector = CQvRefPtr<IConnector>::Adopt(made);
                      return connector->AsyncConnect(&connectSink, peer, nullptr,
                                                     CStringWrapper(), nullptr);
                  }),
                  QV_OK);
        ASSERT_TRUE(connectSink.WaitFor(1));
    }
    // Opens the tunnel, checks the greeting that came with the grant, and a round trip.
    void ExpectBytesBothWays() {
        ITransport* tunnel = connectSink.At(0).transport;
        ASSERT_NE(tunnel, nullptr);
        ASSERT_EQ(OnNetwork([&] { return tunnel->Open(data.get()); }), QV_OK);
        ASSERT_TRUE(data->WaitForBytes(6));
        EXPECT_EQ(data->Received(), "HELLO\n");
        ASSERT_EQ(OnNetwork([&] {
                      std::string ping = "ping";
                      CDataPackage package(4, ping.data(), CDataPackage::DONT_DELETE, 4);
                      return tunnel->SendData(package);
                  }),
                  QV_OK);
        ASSERT_TRUE(data->WaitForBytes(15));
        EXPECT_EQ(data->Received(), "HELLO\necho:ping");
    }
    CInetAddress Named(uint16_t port) {
        CInetAddress address;
        address.SetUnresolved("a.example", port);
        return address;
    }
    void ReleaseAll() {
        OnNetwork([&] {
            for (size_t i = 0; i < connectSink.Count(); ++i) {
                if (connectSink.At(i).transport != nullptr) {
                    connectSink.At(i).transport->Disconnect(QV_OK);
                }
            }
            connectSink.Clear();
            connector = nullptr;
            return QV_OK;
        });
        tptest::DrainDeferred({network});
    }

    StandIn target{GreetAndEcho()};
    Heard heard;
    RecordingConnectSink connectSink;
    std::unique_ptr<RecordingTransportSink> data = std::make_unique<RecordingTransportSink>();
    CQvRefPtr<IConnector> connector;
};


}  // namespace
