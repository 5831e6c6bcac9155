// Sessions over datagrams: the send and receive buffers on their own (acknowledgement rules,
// order, holes, bounds), then a client and a server joined by a fake link that drops, reorders
// and duplicates datagrams by a table of patterns, under a virtual clock.
#include "tp/session/tpudp.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>

#include "PLATFORM/tp/session/testing/session_test_support.h"

namespace tpsession {
namespace {

using test::FakeTransport;
using test::RecordingMaker;
using test::UserSink;
using test::VirtualClock;

Pdu SeqPdu(uint32_t sequence, std::string body = "d") {
    Pdu pdu;
    pdu.type = kPduSeqData;
    pdu.value = sequence;
    pdu.body = std::move(body);
    return pdu;
}

class SendBufferTest : public ::testing::Test {
protected:
    void Fill(uint32_t first, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            std::string bytes;
            EncodePdu(SeqPdu(first + i), bytes);
            buffer.Add(bytes, first + i);
        }
    }
    std::deque<uint32_t> Held() { return buffer.SequencesForTesting(); }

    VirtualClock clock;
    std::vector<uint32_t> resent;
    CUdpSendBuffer buffer{&clock, [this](const std::string& bytes) {
                              Pdu pdu;
                              PduCutter cutter;
                              cutter.Feed(bytes.data(), bytes.size());
                              cutter.Next(pdu);
                              resent.push_back(pdu.value);
                              return QV_OK;
                          }};
};

TEST_F(SendBufferTest, AckRemovesWhatCameBeforeTheNextExpectedNumber) {
    Pdu ack;
    ack.type = kPduAck;
    ack.flag = 1;
    Fill(0, 8);
    ack.value = 0;  // nothing arrived yet: nothing goes
    buffer.Ack(ack);
    EXPECT_EQ(Held().size(), 8u);
    ack.value = 5;
    buffer.Ack(ack);
    EXPECT_EQ(Held(), (std::deque<uint32_t>{5, 6, 7}));
    EXPECT_TRUE(resent.empty());
    ack.flag = 0;  // flag 0 resends what is left
    buffer.Ack(ack);
    EXPECT_EQ(resent, (std::vector<uint32_t>{5, 6, 7}));
    ack.value = 8;
    buffer.Ack(ack);
    EXPECT_TRUE(Held().empty());
}

TEST_F(SendBufferTest, AckWorksAcrossTheWrapOfSequenceNumbers) {
    Fill(0xFFFFFFFE, 4);  // FFFFFFFE, FFFFFFFF, 0, 1
    Pdu ack;
    ack.type = kPduAck;
    ack.flag = 1;
    ack.value = 1;
    buffer.Ack(ack);
    EXPECT_EQ(Held(), (std::deque<uint32_t>{1}));
}

TEST_F(SendBufferTest, NackResendsListedAndKeepsTheRest) {
    Fill(2, 5);  // 2..6
    Pdu nack;
    nack.type = kPduNack;
    nack.list = {3, 5};
    buffer.Ack(nack);
    EXPECT_EQ(Held(), (std::deque<uint32_t>{3, 4, 5, 6}));
    EXPECT_EQ(resent, (std::vector<uint32_t>{3, 5}));
}

TEST_F(SendBufferTest, WindowFillsAndTimerResendsDueEntries) {
    const std::string big(1500, 'b');
    uint32_t sequence = 0;
    while (buffer.HasRoom()) {
        buffer.Add(big, sequence++);
    }
    EXPECT_EQ(sequence, (kUdpWindowBytes + 1499) / 1500);
    clock.Advance(kUdpSendTimerMs);
    EXPECT_EQ(resent.size(), sequence);
}

class RecvBufferTest : public ::testing::Test {
protected:
    VirtualClock clock;
    std::vector<std::string> delivered;
    std::vector<Pdu> acks;
    CUdpRecvBuffer buffer{&clock,
                          [this](uint8_t, std::string& message) { delivered.push_back(message); },
                          [this](const Pdu& pdu) {
                              acks.push_back(pdu);
                              return QV_OK;
                          }};
};

TEST_F(RecvBufferTest, RestoresOrderAndDropsDuplicates) {
    for (uint32_t sequence : {0u, 2u, 1u, 1u, 0u}) {
        Pdu pdu = SeqPdu(sequence, std::to_string(sequence));
        ASSERT_EQ(buffer.RecvData(pdu), QV_OK);
    }
    EXPECT_EQ(delivered, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(buffer.Expected(), 3u);
}

TEST_F(RecvBufferTest, YoungHolesAreNotListedOldOnesAre) {
    Pdu pdu = SeqPdu(3);
    buffer.RecvData(pdu);
    EXPECT_TRUE(acks.empty());  // the hole 0..2 is younger than 200 ms
    clock.Advance(kUdpInitialHoleMs);
    buffer.SendAck(false);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].type, kPduNack);
    EXPECT_EQ(acks[0].list, (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(RecvBufferTest, ForcedAckWithTheFirstPduMissingCarriesZero) {
    Pdu pdu = SeqPdu(1);
    buffer.RecvData(pdu);
    buffer.SendAck(true);  // the hole is young: an acknowledgement of "next is 0"
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].type, kPduAck);
    EXPECT_EQ(acks[0].value, 0u);
}

TEST_F(RecvBufferTest, NackListStopsAt17EvenInsideAGap) {
    Pdu pdu = SeqPdu(40);
    buffer.RecvData(pdu);
    clock.Advance(kUdpRecvTimerMs);  // the buffer's own timer
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].type, kPduNack);
    EXPECT_EQ(acks[0].list.size(), kMaxNackEntries);
    EXPECT_EQ(acks[0].list.back(), 16u);
}

TEST_F(RecvBufferTest, EarlyPdusBeyondTheWindowAreDropped) {
    for (uint32_t sequence = 1; sequence < kUdpRecvWindowPdus + 50; ++sequence) {
        Pdu pdu = SeqPdu(sequence);
        buffer.RecvData(pdu);
    }
    EXPECT_EQ(buffer.EarlyCount(), kUdpRecvWindowPdus - 1);
}

TEST_F(RecvBufferTest, EarlyPdusAreBoundedByTheirBytes) {
    // Scenario: a peer sends every number but the expected one, each PDU large. The count
    // window alone let about 64 MB pile up for one session.
    const std::string body(60000, 'x');
    for (uint32_t sequence = 1; sequence < kUdpRecvWindowPdus; ++sequence) {
        Pdu pdu = SeqPdu(sequence, body);
        ASSERT_EQ(buffer.RecvData(pdu), QV_OK);
    }
    const size_t kept = kUdpRecvEarlyBytes / body.size();
    EXPECT_LE(buffer.EarlyBytes(), kUdpRecvEarlyBytes);
    EXPECT_EQ(buffer.EarlyCount(), kept);
    // What was kept is delivered once the gap closes; what was dropped comes again later.
    Pdu first = SeqPdu(0);
    ASSERT_EQ(buffer.RecvData(first), QV_OK);
    EXPECT_EQ(delivered.size(), kept + 1);
    EXPECT_EQ(buffer.EarlyBytes(), 0u);
    Pdu resent = SeqPdu(static_cast<uint32_t>(kept + 1), body);
    ASSERT_EQ(buffer.RecvData(resent), QV_OK);
    EXPECT_EQ(buffer.Expected(), kept + 2);
}

TEST_F(RecvBufferTest, ReassemblyRefusesOversizedAndOverlongMessages) {
    Pdu first;
    first.type = kPduSeqFirst;
    first.value = 0;
    first.value2 = kMaxMessageLength + 1;
    first.body = "x";
    EXPECT_EQ(buffer.RecvData(first), QV_ERROR_NOT_AVAILABLE);

    CUdpRecvBuffer other(&clock, [](uint8_t, std::string&) {}, [](const Pdu&) { return QV_OK; });
    first.value2 = 3;
    first.body = "ab";
    EXPECT_EQ(other.RecvData(first), QV_OK);
    Pdu piece = SeqPdu(1, "cd");  // one byte more than announced
    EXPECT_EQ(other.RecvData(piece), QV_ERROR_NOT_AVAILABLE);
}

// What the link does with the n-th datagram of one direction.
enum class Fate { kPass, kDrop, kDuplicate, kHold };
using Pattern = std::function<Fate(uint32_t n)>;

struct LinkCase {
    const char* name;
    Pattern pattern;
};

class FakeLink {
public:
    FakeLink(Pattern toServer, Pattern toClient)
        : m_toServer(std::move(toServer)), m_toClient(std::move(toClient)) {
        client.onSend = [this](const std::string& d) { Route(d, m_toServer, m_nServer, m_qServer); };
        server.onSend = [this](const std::string& d) { Route(d, m_toClient, m_nClient, m_qClient); };
    }
    // Delivers what is queued (not what it makes meanwhile). False when nothing was queued.
    bool Pump() {
        std::deque<std::string> toServer;
        std::deque<std::string> toClient;
        toServer.swap(m_qServer);
        toClient.swap(m_qClient);
        for (const std::string& d : toServer) {
            server.Deliver(d);
        }
        for (const std::string& d : toClient) {
            client.Deliver(d);
        }
        return !toServer.empty() || !toClient.empty();
    }

    FakeTransport client;
    FakeTransport server;

private:
    void Route(const std::string& d, const Pattern& pattern, uint32_t& n,
               std::deque<std::string>& queue) {
        switch (pattern ? pattern(n++) : Fate::kPass) {
        case Fate::kPass:
            queue.push_back(d);
            break;
        case Fate::kDrop:
            break;
        case Fate::kDuplicate:
            queue.push_back(d);
            queue.push_back(d);
            break;
        case Fate::kHold:  // goes behind the next one
            queue.push_back(d);
            if (queue.size() >= 2) {
                std::swap(queue[queue.size() - 1], queue[queue.size() - 2]);
            }
            break;
        }
    }

    Pattern m_toServer;
    Pattern m_toClient;
    uint32_t m_nServer = 0;
    uint32_t m_nClient = 0;
    std::deque<std::string> m_qServer;
    std::deque<std::string> m_qClient;
};

class UdpPair {
public:
    explicit UdpPair(Pattern toServer = nullptr, Pattern toClient = nullptr)
        : link(std::move(toServer), std::move(toClient)) {
        auto* server = new CUdpTPServer(&serverMaker, &clock);
        server->OnConnectIndication(QV_OK, &link.server, nullptr);
        client.Reset(new CUdpTPClient(&clientMaker, "u", &clock));
        client->OnConnectIndication(QV_OK, &link.client, nullptr);
        for (int i = 0; i < 100 && (clientMaker.results.empty() || serverMaker.sessions.empty());
             ++i) {
            Step();
        }
        if (!serverMaker.sessions.empty()) {
            serverMaker.sessions[0]->Open(&serverUser);
        }
        client->Open(&clientUser);
    }
    ~UdpPair() {
        client.Reset();
        clientMaker.ReleaseSessions();
        serverMaker.ReleaseSessions();
        clock.RunDeletes();
    }
    void Step() {
        while (link.Pump()) {
        }
        clock.Advance(50);
    }
    QvResult SendSequenced(const std::string& message) {
        std::string copy = message;
        CDataPackage package(static_cast<uint32_t>(copy.size()), copy.data(), 0,
                             static_cast<uint32_t>(copy.size()));
        return client->SendDataByUDP(package, reinterpret_cast<void*>(kUdpModeSequenced), 0);
    }
    bool Connected() const {
        return client->GetStatus() == kStatusConnected && !serverMaker.sessions.empty();
    }

    VirtualClock clock;
    FakeLink link;
    RecordingMaker clientMaker;
    RecordingMaker serverMaker;
    UserSink clientUser;
    UserSink serverUser;
    CQvRefPtr<CUdpTPClient> client;  // let go before the clock's deletions run
};

std::vector<std::string> Messages() {
    std::vector<std::string> out;
    int n = 0;
    for (size_t length : {1, 1456, 1457, 100000, 3, 2913, 700}) {
        std::string message(length, '\0');
        for (size_t i = 0; i < length; ++i) {
            message[i] = static_cast<char>('a' + (i + n) % 26);
        }
        out.push_back(message);
        ++n;
    }
    return out;
}

Pattern Random(double loss, uint32_t seed) {
    auto random = std::make_shared<std::mt19937>(seed);
    return [random, loss](uint32_t) {
        return std::uniform_real_distribution<double>(0, 1)(*random) < loss ? Fate::kDrop
                                                                            : Fate::kPass;
    };
}

const LinkCase kLinkCases[] = {
    {"Clean", nullptr},
    {"DropEveryThird", [](uint32_t n) { return n % 3 == 2 ? Fate::kDrop : Fate::kPass; }},
    {"DropABurst", [](uint32_t n) { return n >= 5 && n < 40 ? Fate::kDrop : Fate::kPass; }},
    {"SwapPairs", [](uint32_t n) { return n % 2 == 1 ? Fate::kHold : Fate::kPass; }},
    {"DuplicateAll", [](uint32_t) { return Fate::kDuplicate; }},
    {"Mixed", [](uint32_t n) {
         return n % 7 == 3 ? Fate::kDrop : n % 5 == 1 ? Fate::kHold
                                       : n % 4 == 0   ? Fate::kDuplicate
                                                      : Fate::kPass;
     }},
    {"Random10Percent", Random(0.10, 7)},
};

class UdpLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(UdpLinkTest, MessagesArriveOnceWholeAndInOrder) {
    const LinkCase& row = GetParam();
    UdpPair pair(row.pattern, row.pattern);
    ASSERT_TRUE(pair.Connected());
    const std::vector<std::string> messages = Messages();
    for (const std::string& message : messages) {
        QvResult rv;
        int rounds = 0;
        while ((rv = pair.SendSequenced(message)) == QV_ERROR_PARTIAL_DATA && rounds++ < 2000) {
            pair.Step();
        }
        ASSERT_EQ(rv, QV_OK);
    }
    for (int i = 0; i < 4000 && pair.serverUser.messages.size() < messages.size(); ++i) {
        pair.Step();
    }
    ASSERT_EQ(pair.serverUser.messages.size(), messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(pair.serverUser.messages[i], messages[i]) << i;
    }
    // Nothing more comes, and the sender's buffer drains.
    for (int i = 0; i < 100; ++i) {
        pair.Step();
    }
    EXPECT_EQ(pair.serverUser.messages.size(), messages.size());
    EXPECT_EQ(pair.client->SendBufferForTesting().Count(), 0u);
    EXPECT_TRUE(pair.serverUser.reasons.empty());
}

INSTANTIATE_TEST_SUITE_P(Patterns, UdpLinkTest, ::testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UdpSessionTest, PiecesOfALongMessageAreNumberedInTurn) {
    UdpPair pair;
    ASSERT_TRUE(pair.Connected());
    pair.link.client.sent.clear();
    ASSERT_EQ(pair.SendSequenced(std::string(1457, 'p')), QV_OK);
    ASSERT_EQ(pair.link.client.sent.size(), 2u);
    EXPECT_EQ(pair.link.client.sent[0].size(), 11u + 1456u);
    EXPECT_EQ(static_cast<uint8_t>(pair.link.client.sent[0][0]), kPduSeqFirst);
    EXPECT_EQ(pair.link.client.sent[1].size(), 7u + 1u);
    EXPECT_EQ(pair.link.client.sent[0][1] + 1, pair.link.client.sent[1][1]);
}

TEST(UdpSessionTest, FullWindowRefusesThenOnSendFollows) {
    UdpPair pair;
    ASSERT_TRUE(pair.Connected());
    int accepted = 0;
    while (pair.SendSequenced(std::string(1456, 'w')) == QV_OK) {
        ++accepted;
    }
    EXPECT_EQ(accepted, static_cast<int>((kUdpWindowBytes + 1462) / 1463));
    EXPECT_EQ(pair.clientUser.sends, 0);
    pair.Step();
    pair.clock.Advance(1000);  // the receiver's timer acknowledges what arrived
    pair.Step();
    EXPECT_EQ(pair.clientUser.sends, 1);
    EXPECT_EQ(pair.SendSequenced("again"), QV_OK);
}

TEST(UdpSessionTest, UnsequencedDataMustFitOneDatagram) {
    UdpPair pair;
    ASSERT_TRUE(pair.Connected());
    for (auto [length, rv] : {std::pair<size_t, QvResult>{1456, QV_ERROR_INVALID_ARG},
                              {1455, QV_OK}, {0, QV_ERROR_WRONG_STATUS}}) {
        std::string bytes(length, 'u');
        CDataPackage package(static_cast<uint32_t>(length), bytes.data(), 0,
                             static_cast<uint32_t>(length));
        pair.link.client.sent.clear();
        EXPECT_EQ(pair.client->SendData(package), rv) << length;
        if (rv == QV_OK) {
            ASSERT_EQ(pair.link.client.sent.size(), 1u);
            EXPECT_EQ(static_cast<uint8_t>(pair.link.client.sent[0][0]), kPduDataLong);
        }
    }
    std::string bytes = "m";
    CDataPackage package(1, bytes.data(), 0, 1);
    EXPECT_EQ(pair.client->SendDataByUDP(package, reinterpret_cast<void*>(7), 0),
              QV_ERROR_NOT_IMPLEMENTED);
}

std::string DisconnectPdu(uint32_t reason) {
    Pdu pdu;
    pdu.type = kPduDisconn;
    pdu.value = reason;
    std::string out;
    EncodePdu(pdu, out);
    return out;
}

TEST(UdpSessionTest, DisconnectGoesOutFiveTimesAndThePeerHearsItOnce) {
    UdpPair pair;
    ASSERT_TRUE(pair.Connected());
    pair.link.client.sent.clear();
    pair.client->Disconnect(42);
    EXPECT_EQ(std::count(pair.link.client.sent.begin(), pair.link.client.sent.end(),
                         DisconnectPdu(42)),
              kUdpDisconnectRepeats);
    pair.Step();
    EXPECT_EQ(pair.serverUser.reasons, std::vector<QvResult>{42});
}

TEST(UdpSessionTest, SilentPeerIsToldAndTheUserGets20004) {
    UdpPair clean;
    ASSERT_TRUE(clean.Connected());
    clean.link.server.onSend = nullptr;  // the server's datagrams vanish from now on
    clean.link.client.sent.clear();
    for (int i = 0; i < 60000 / 50 + 1 && clean.clientUser.reasons.empty(); ++i) {
        clean.Step();
    }
    EXPECT_EQ(clean.clientUser.reasons, std::vector<QvResult>{QV_ERROR_NETWORK_CONNECT_ERROR});
    EXPECT_EQ(std::count(clean.link.client.sent.begin(), clean.link.client.sent.end(),
                         DisconnectPdu(kUdpSilentPeerReason)),
              kUdpDisconnectRepeats);
}

TEST(UdpSessionTest, BadDatagramDoesNotDisturbTheNextOne) {
    UdpPair pair;
    ASSERT_TRUE(pair.Connected());
    // A datagram cut inside its header, then a whole one.
    pair.link.server.Deliver(std::string("\x08\x00\x00", 3));
    std::string good;
    EncodePdu(SeqPdu(0, "ok"), good);
    pair.link.server.Deliver(good);
    EXPECT_EQ(pair.serverUser.messages, std::vector<std::string>{"ok"});
    EXPECT_TRUE(pair.serverUser.reasons.empty());
}

}  // namespace
}  // namespace tpsession
