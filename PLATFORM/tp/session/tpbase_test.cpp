// Sessions over a stream, driven through a recording transport and a virtual clock: the
// handshake on both ends, framing, the receive path's refusals, the round-trip and loss
// figures, keep-alive and the silent peer, and the server that never gets a request.
#include "tp/session/tpbase.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "PLATFORM/tp/session/testing/session_test_support.h"
#include "tp/session/tptcp.h"

namespace tpsession {
namespace {

using test::FakeTransport;
using test::RecordingMaker;
using test::UserSink;
using test::VirtualClock;

std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

std::string Encode(const Pdu& pdu) {
    std::string out;
    EncodePdu(pdu, out);
    return out;
}

Pdu Value(uint8_t type, uint32_t value, uint32_t value2 = 0) {
    Pdu pdu;
    pdu.type = type;
    pdu.value = value;
    pdu.value2 = value2;
    return pdu;
}

CDataPackage Data(std::string& bytes) {
    return CDataPackage(static_cast<uint32_t>(bytes.size()), bytes.data(), 0,
                        static_cast<uint32_t>(bytes.size()));
}

class TcpSessionTest : public ::testing::Test {
protected:
    void TearDown() override {
        client.Reset();
        maker.ReleaseSessions();
        clock.RunDeletes();
    }

    // A client whose plain connection is up and whose handshake `respond` completes.
    void Connect(bool respond = true) {
        client.Reset(new CTcpTPClient(&maker, "ab", &clock));
        client->OnConnectIndication(QV_OK, &transport, nullptr);
        if (respond) {
            transport.Deliver(Encode(Value(kPduConnResp, 0)));
            client->Open(&user);
        }
        transport.sent.clear();
    }
    QvResult Send(size_t length) {
        std::string bytes(length, 'x');
        CDataPackage package = Data(bytes);
        return client->SendData(package);
    }

    VirtualClock clock;
    FakeTransport transport;
    RecordingMaker maker;
    UserSink user;
    CQvRefPtr<CTcpTPClient> client;  // let go before the clock's deletions run
};

TEST_F(TcpSessionTest, ClientHandshakeSendsTheTextAndReportsOnce) {
    client.Reset(new CTcpTPClient(&maker, "ab", &clock));
    client->OnConnectIndication(QV_OK, &transport, nullptr);
    ASSERT_EQ(transport.sent.size(), 1u);
    EXPECT_EQ(transport.sent[0], Bytes({0, 2, 'a', 'b'}));
    EXPECT_EQ(client->GetStatus(), kStatusHandshake);
    EXPECT_TRUE(maker.results.empty());

    transport.Deliver(Encode(Value(kPduConnResp, 0)) + Encode(Value(kPduConnResp, 0)));
    EXPECT_EQ(client->GetStatus(), kStatusConnected);
    EXPECT_EQ(maker.results, std::vector<QvResult>{QV_OK});
    EXPECT_EQ(maker.sessions.size(), 1u);
}

TEST_F(TcpSessionTest, PlainConnectFailureIsPassedOnAndNothingSent) {
    client.Reset(new CTcpTPClient(&maker, "ab", &clock));
    client->OnConnectIndication(20003, nullptr, nullptr);
    EXPECT_EQ(maker.results, std::vector<QvResult>{20003});
    EXPECT_TRUE(transport.sent.empty());
}

TEST_F(TcpSessionTest, HandshakeWithoutResponseEndsAfterItsBound) {
    Connect(false);
    clock.Advance(kHandshakeWaitMs);
    EXPECT_EQ(maker.results, std::vector<QvResult>{QV_ERROR_NETWORK_CONNECT_TIMEOUT});
    EXPECT_EQ(transport.disconnects, std::vector<QvResult>{QV_ERROR_NETWORK_CONNECT_TIMEOUT});
}

TEST_F(TcpSessionTest, RoomDuringTheHandshakeDoesNotConnect) {
    Connect(false);
    client->OnSend(&transport);
    EXPECT_EQ(client->GetStatus(), kStatusHandshake);
    EXPECT_TRUE(maker.results.empty());
}

TEST_F(TcpSessionTest, DataIsFramedByLength) {
    Connect();
    for (auto [length, wire] : {std::pair<size_t, size_t>{255, 257}, {256, 261}, {300, 305}}) {
        transport.sent.clear();
        EXPECT_EQ(Send(length), QV_OK);
        ASSERT_EQ(transport.sent.size(), 1u);
        EXPECT_EQ(transport.sent[0].size(), wire) << length;
    }
    EXPECT_EQ(Send(0), QV_OK);
    EXPECT_EQ(transport.sent.size(), 1u);
}

TEST_F(TcpSessionTest, PartTakenByTheTransportGoesOutOnSend) {
    Connect();
    transport.accept = 100;
    EXPECT_EQ(Send(300), QV_OK);
    EXPECT_EQ(transport.AllSent().size(), 100u);
    EXPECT_EQ(client->SendKeepAlive(), QV_ERROR_WRONG_STATUS);  // bytes still wait
    transport.accept = 0xFFFFFFFF;
    client->OnSend(&transport);
    EXPECT_EQ(transport.AllSent().size(), 305u);
    EXPECT_EQ(user.sends, 1);
}

TEST_F(TcpSessionTest, WaitingBytesGoOutAheadOfTheNextMessageInOneCall) {
    Connect();
    transport.accept = 100;
    EXPECT_EQ(Send(300), QV_OK);  // 205 bytes wait
    // The transport takes part of what waits: the new message is refused whole.
    transport.accept = 10;
    EXPECT_EQ(Send(50), QV_ERROR_PARTIAL_DATA);
    EXPECT_EQ(client->PendingBytesForTesting(), 195u);
    // Room again: the rest and the next message leave in one call.
    transport.accept = 0xFFFFFFFF;
    transport.sent.clear();
    EXPECT_EQ(Send(50), QV_OK);
    ASSERT_EQ(transport.sent.size(), 1u);
    EXPECT_EQ(transport.sent[0].size(), 195u + 52u);
    EXPECT_EQ(client->PendingBytesForTesting(), 0u);
}

TEST_F(TcpSessionTest, StreamStaysExactWhateverTheTransportTakes) {
    // The user sends whenever it hears OnSend; the transport takes random amounts. What reaches
    // the wire is every frame once, in order.
    Connect();
    std::mt19937 random(11);
    std::string expected;
    int next = 0;
    auto pump = [&] {
        while (next < 200) {
            const size_t length = 1 + random() % 3000;
            std::string bytes(length, static_cast<char>('A' + next % 26));
            CDataPackage package = Data(bytes);
            const QvResult rv = client->SendData(package);
            if (rv == QV_ERROR_PARTIAL_DATA) {
                return;
            }
            ASSERT_EQ(rv, QV_OK);
            std::string header;
            AppendDataHeader(static_cast<uint32_t>(length), header);
            expected += header + bytes;
            ++next;
        }
    };
    struct Pumper : test::UserSink {
        std::function<void()> pump;
        void OnSend(ITransport* t) override {
            UserSink::OnSend(t);
            pump();
        }
    } pumper;
    pumper.pump = pump;
    client->Open(&pumper);
    for (int turn = 0; turn < 10000 && (next < 200 || client->PendingBytesForTesting() != 0);
         ++turn) {
        transport.accept = static_cast<uint32_t>(random() % 5000);
        if (turn == 0) {
            pump();
        } else {
            client->OnSend(&transport);
        }
    }
    EXPECT_EQ(next, 200);
    EXPECT_EQ(transport.AllSent(), expected);
}

TEST_F(TcpSessionTest, ReceivedDataReachesTheUserWhole) {
    Connect();
    std::string wire;
    Pdu data;
    data.type = kPduDataLong;
    data.body = std::string(1000, 'm');
    EncodePdu(data, wire);
    data.type = kPduDataShort;
    data.body = "tail";
    EncodePdu(data, wire);
    for (char c : wire) {
        transport.Deliver(std::string(1, c));
    }
    EXPECT_EQ(user.messages, (std::vector<std::string>{std::string(1000, 'm'), "tail"}));
}

TEST_F(TcpSessionTest, MessagesCutAcrossAndWithinDeliveriesArriveWholeOnceInOrder) {
    // Messages are cut straight out of what the transport hands on; one that runs past the end
    // of a delivery is kept and completed by the next. Each delivery comes from a buffer that is
    // overwritten afterwards, as the network thread's receive buffer is.
    Connect();
    std::mt19937 random(7);
    std::vector<std::string> messages;
    std::string wire;
    for (size_t length : {1, 255, 256, 70000, 3, 65536, 1, 200000, 17, 4096}) {
        std::string body(length, '\0');
        for (char& c : body) {
            c = static_cast<char>('a' + random() % 26);
        }
        std::string header;
        AppendDataHeader(static_cast<uint32_t>(length), header);
        wire += header + body;
        messages.push_back(body);
    }
    for (size_t limit : {7, 4000, 70000, 300000}) {
        SCOPED_TRACE(limit);
        user.messages.clear();
        std::string buffer;
        for (size_t at = 0; at < wire.size();) {
            const size_t piece = std::min<size_t>(wire.size() - at, 1 + random() % limit);
            buffer.assign(wire, at, piece);
            transport.Deliver(buffer);
            buffer.assign(buffer.size(), '#');
            at += piece;
        }
        EXPECT_EQ(user.messages, messages);
        EXPECT_EQ(client->GetStatus(), kStatusConnected);
    }
}

TEST_F(TcpSessionTest, InvalidTypeByteEndsTheSessionWith10009) {
    Connect();
    transport.Deliver(Bytes({0xC8}));
    EXPECT_EQ(user.reasons, std::vector<QvResult>{QV_ERROR_NOT_AVAILABLE});
    EXPECT_EQ(client->GetStatus(), kStatusIdle);
    EXPECT_FALSE(transport.disconnects.empty());
}

TEST_F(TcpSessionTest, OversizedBodyEndsTheSessionWith10009) {
    Connect();
    transport.Deliver(Bytes({kPduDataLong, 0x01, 0x00, 0x00, 0x02}));  // 32 MB announced
    EXPECT_EQ(user.reasons, std::vector<QvResult>{QV_ERROR_NOT_AVAILABLE});
}

TEST_F(TcpSessionTest, DataBeforeTheHandshakeIsInvalid) {
    Connect(false);
    transport.Deliver(Bytes({kPduDataShort, 1, 'x'}));
    EXPECT_EQ(maker.results, std::vector<QvResult>{QV_ERROR_NETWORK_CONNECT_ERROR});
}

TEST_F(TcpSessionTest, DisconnectPduStopsTheParse) {
    Connect();
    transport.Deliver(Encode(Value(kPduDisconn, 77)) + Bytes({kPduDataShort, 1, 'x'}));
    EXPECT_EQ(user.reasons, std::vector<QvResult>{77});
    EXPECT_TRUE(user.messages.empty());
    EXPECT_EQ(client->GetStatus(), kStatusIdle);
}

TEST_F(TcpSessionTest, RoundTripFollowsRisesAndLargeFalls) {
    Connect();
    client->SetConnectionText("ab");
    // (after the handshake, measured with no time passing: 0 ms)
    struct Step {
        uint32_t measured;
        uint32_t rtt;
    };
    transport.Deliver(Encode(Value(kPduRttResp, clock.NowMs() - 100)));
    EXPECT_EQ(client->GetRtt(), 100u);
    for (Step step : {Step{30, 30}, Step{25, 30}, Step{9, 9}, Step{60, 60}, Step{41, 60},
                      Step{39, 39}}) {
        transport.Deliver(Encode(Value(kPduRttResp, clock.NowMs() - step.measured)));
        EXPECT_EQ(client->GetRtt(), step.rtt) << step.measured;
    }
    // A request is answered with the same tick.
    transport.sent.clear();
    transport.Deliver(Encode(Value(kPduRttReq, 0x01020304)));
    EXPECT_EQ(transport.AllSent(), Bytes({7, 4, 3, 2, 1}));
}

TEST_F(TcpSessionTest, StatisticsResponseGivesLossRates) {
    Connect();
    uint32_t flag = 1;
    ASSERT_EQ(client->SetOption(TP_OPT_STATISTICS, &flag), QV_OK);
    ASSERT_EQ(client->GetTotalSent(), 4u);
    EXPECT_EQ(Send(991), QV_OK);  // 996 bytes on the wire: 1000 sent in all
    ASSERT_EQ(client->GetTotalSent(), 1000u);
    transport.Deliver(Encode(Value(kPduStatResp, clock.NowMs(), 900)));
    uint32_t loss = 0;
    ASSERT_EQ(client->GetOption(TP_OPT_LOSS_RATE, &loss), QV_OK);
    EXPECT_EQ(loss, 10u);
    ASSERT_EQ(client->GetOption(TP_OPT_RECENT_LOSS_RATE, &loss), QV_OK);
    EXPECT_EQ(loss, 10u);
    // The next exchange looks only at what went since: nothing lost.
    EXPECT_EQ(Send(995), QV_OK);
    transport.Deliver(Encode(Value(kPduStatResp, clock.NowMs(), 1900)));
    ASSERT_EQ(client->GetOption(TP_OPT_RECENT_LOSS_RATE, &loss), QV_OK);
    EXPECT_EQ(loss, 0u);
    // A request is answered with the bytes received.
    transport.sent.clear();
    transport.Deliver(Encode(Value(kPduStatReq, 5, 0)));
    EXPECT_EQ(transport.AllSent(), Encode(Value(kPduStatResp, 5, client->GetTotalReceived())));
}

TEST_F(TcpSessionTest, AnswersToAPeerThatDoesNotReadAreCapped) {
    // Scenario: the peer sends a megabyte of round-trip and statistics requests and reads
    // nothing; every answer used to wait in the session's queue.
    Connect();
    transport.accept = 0;
    std::string requests;
    while (requests.size() < 1024 * 1024) {
        requests += Encode(Value(kPduRttReq, 1));
        requests += Encode(Value(kPduStatReq, 2));
    }
    transport.Deliver(requests);
    EXPECT_LE(client->PendingBytesForTesting(), CTPBase::kMaxPendingForAnswers + 16);
    EXPECT_EQ(client->GetStatus(), kStatusConnected);
    // Once the peer reads again, requests are answered again.
    transport.accept = 0xFFFFFFFF;
    client->OnSend(&transport);
    EXPECT_EQ(client->PendingBytesForTesting(), 0u);
    transport.sent.clear();
    transport.Deliver(Encode(Value(kPduRttReq, 0x01020304)));
    EXPECT_EQ(transport.AllSent(), Bytes({7, 4, 3, 2, 1}));
}

TEST_F(TcpSessionTest, LossFiguresHoldPastFortyMegabytes) {
    Connect();
    uint32_t flag = 1;
    ASSERT_EQ(client->SetOption(TP_OPT_STATISTICS, &flag), QV_OK);
    transport.record = false;
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(Send(1000000 - 5), QV_OK);
    }
    const uint64_t sent = client->GetTotalSent();  // 100 MB and the request
    // Half lost: (S - R) * 100 no longer fits 32 bits.
    transport.Deliver(Encode(Value(kPduStatResp, clock.NowMs(), static_cast<uint32_t>(sent / 2))));
    uint32_t loss = 0;
    ASSERT_EQ(client->GetOption(TP_OPT_LOSS_RATE, &loss), QV_OK);
    EXPECT_EQ(loss, 50u);
}

TEST_F(TcpSessionTest, LossRatesNeedTheStatisticsFlag) {
    Connect();
    uint32_t loss = 0;
    EXPECT_EQ(client->GetOption(TP_OPT_LOSS_RATE, &loss), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(client->GetOption(TP_OPT_SESSION_RESERVED, &loss), QV_ERROR_NOT_IMPLEMENTED);
}

TEST_F(TcpSessionTest, KeepAliveIntervalOptionRefusesWhatDoesNotFit) {
    Connect();
    for (auto [seconds, rv] : {std::pair<uint16_t, QvResult>{30, QV_OK}, {65, QV_OK},
                               {66, QV_ERROR_INVALID_ARG}, {0, QV_ERROR_INVALID_ARG}}) {
        uint16_t value = seconds;
        EXPECT_EQ(client->SetOption(TP_OPT_KEEPALIVE_INTERVAL, &value), rv) << seconds;
    }
    uint16_t back = 0;
    EXPECT_EQ(client->GetOption(TP_OPT_KEEPALIVE_INTERVAL, &back), QV_OK);
    EXPECT_EQ(back, 65);
    EXPECT_EQ(client->GetKeepAliveMs(), 65000u);
}

TEST_F(TcpSessionTest, KeepAlivesFromThePeerHoldOffTheSilentPeerCheck) {
    Connect();
    for (int i = 0; i < 12; ++i) {
        clock.Advance(10000);
        transport.Deliver(Bytes({kPduKeepAlive}));
    }
    EXPECT_TRUE(user.reasons.empty());
    // Our own keep-alives went out while we had nothing to send.
    EXPECT_GE(std::count(transport.sent.begin(), transport.sent.end(), Bytes({kPduKeepAlive})),
              10);
}

TEST_F(TcpSessionTest, SilentPeerEndsTheSessionWith20004) {
    Connect();
    clock.Advance(kSilentPeerMs - 10000);
    EXPECT_TRUE(user.reasons.empty());
    clock.Advance(10000);
    EXPECT_EQ(user.reasons, std::vector<QvResult>{QV_ERROR_NETWORK_CONNECT_ERROR});
    EXPECT_EQ(transport.disconnects, std::vector<QvResult>{QV_ERROR_NETWORK_CONNECT_ERROR});
    EXPECT_EQ(client->GetStatus(), kStatusIdle);
}

TEST_F(TcpSessionTest, UserDisconnectSendsTheReasonAndTellsNobody) {
    Connect();
    EXPECT_EQ(client->Disconnect(0), QV_OK);
    EXPECT_EQ(transport.AllSent(), Encode(Value(kPduDisconn, 0)));
    EXPECT_TRUE(user.reasons.empty());
    EXPECT_EQ(Send(10), QV_ERROR_NOT_AVAILABLE);
}

// Disconnect closes the transport at once: what still waited behind a full transport, the
// disconnect's own PDU included, is not sent, neither then nor when the transport later has room.
TEST_F(TcpSessionTest, BytesStillWaitingAtDisconnectAreNeverSentAfterIt) {
    Connect();
    transport.accept = 100;
    EXPECT_EQ(Send(300), QV_OK);
    transport.accept = 0;
    EXPECT_EQ(client->Disconnect(0), QV_OK);
    EXPECT_EQ(transport.disconnects.size(), 1u);
    const std::string before = transport.AllSent();
    EXPECT_EQ(before.size(), 100u);
    transport.accept = 0xFFFFFFFF;
    client->OnSend(&transport);
    EXPECT_EQ(Send(10), QV_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(client->SendKeepAlive(), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(client->SendRTT(), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(transport.AllSent(), before);
    EXPECT_EQ(user.sends, 0);
}

TEST_F(TcpSessionTest, TcpSessionsRefuseDatagramModes) {
    Connect();
    std::string bytes = "x";
    CDataPackage package = Data(bytes);
    EXPECT_EQ(client->SendDataByUDP(package, nullptr, 0), QV_ERROR_NOT_IMPLEMENTED);
}

class TcpServerTest : public ::testing::Test {
protected:
    void TearDown() override {
        maker.ReleaseSessions();
        clock.RunDeletes();
    }
    CTcpTPServer* Accept() {
        auto* server = new CTcpTPServer(&maker, &clock);
        server->OnConnectIndication(QV_OK, &transport, nullptr);
        return server;
    }

    VirtualClock clock;
    FakeTransport transport;
    RecordingMaker maker;
};

TEST_F(TcpServerTest, RequestIsAnsweredAndReportedOnce) {
    Accept();
    transport.Deliver(Bytes({0, 3, 'c', 'o', 'n'}));
    ASSERT_EQ(maker.sessions.size(), 1u);
    EXPECT_EQ(transport.AllSent(), Encode(Value(kPduConnResp, 0)));
    auto* server = static_cast<CTPBase*>(maker.sessions[0].Get());
    EXPECT_EQ(server->GetConnectionText(), "con");
    transport.Deliver(Bytes({0, 3, 'a', 'b', 'c'}));
    EXPECT_EQ(maker.results.size(), 1u);
    EXPECT_EQ(transport.sent.size(), 1u);
}

TEST_F(TcpServerTest, NoRequestWithinTheWaitReleasesTheTransport) {
    Accept();
    EXPECT_EQ(transport.refs, 1);
    clock.Advance(kRequestWaitMs);
    EXPECT_EQ(transport.refs, 0);
    EXPECT_EQ(transport.disconnects.front(), QV_ERROR_NETWORK_CONNECT_TIMEOUT);
    EXPECT_TRUE(maker.results.empty());
    EXPECT_EQ(maker.refs, 0);  // the session itself is gone
}

TEST_F(TcpServerTest, SilentClientEndsTheServerSession) {
    Accept();
    transport.Deliver(Bytes({0, 0}));
    ASSERT_EQ(maker.sessions.size(), 1u);
    UserSink user;
    maker.sessions[0]->Open(&user);
    clock.Advance(kSilentPeerMs);
    EXPECT_EQ(user.reasons, std::vector<QvResult>{QV_ERROR_NETWORK_CONNECT_ERROR});
}

}  // namespace
}  // namespace tpsession
