// The HTTP server side over real sockets: heads in pieces, pipelining, closing answers, bad
// requests and upload caps.
#include "tp/http/httpserver.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "PLATFORM/tp/http/testing/http_test_support.h"
#include "PLATFORM/tp/net/testing/tp_address_test_support.h"
#include "tp/core/acereactor.h"
#include "tp/net/httpapi.h"
#include "tp/net/httputil.h"
#include "PLATFORM/tp/core/testing/tp_test_support.h"

namespace {

using httptest::RawClient;
using httptest::Request;
using httptest::ServerUser;

class HttpServerTest : public tptest::TpNetworkTest {
protected:
    void SetUp() override {
        TpNetworkTest::SetUp();
        port = tptest::UnusedTcpPort();
        ASSERT_EQ(OnNetwork([&] {
                      QvResult rv = CHttpManager::Instance()->CreateAcceptor(
                          tptest::Adopting(acceptor), 0, 1);
                      return rv != QV_OK ? rv
                                         : acceptor->StartListen(&user, tptest::InetLoopback(port));
                  }),
                  QV_OK);
    }
    void TearDown() override {
        OnNetwork([&] {
            user.ReleaseAll();
            acceptor->StopListen(0);
            acceptor.Reset();
            return QV_OK;
        });
        tptest::DrainDeferred({network});
        TpNetworkTest::TearDown();
    }
    // A response with `body` under the default options: one complete response per SendData.
    static void Reply(IHttpServer* server, const std::string& body) {
        std::string copy = body;
        CDataPackage data(static_cast<uint32_t>(copy.size()), copy.data(),
                          CDataPackage::DONT_DELETE, static_cast<uint32_t>(copy.size()));
        EXPECT_EQ(server->SendData(data), QV_OK);
    }

    uint16_t port = 0;
    CQvRefPtr<IHttpAcceptor> acceptor;  // made, used and let go on the network thread
    ServerUser user;
};

TEST_F(HttpServerTest, HeadArrivingOneByteAtATimeGivesOneSinkCallAndAByteExactReply) {
    user.onRequest = [](IHttpServer* server, const Request& request) {
        CStringWrapper host;
        EXPECT_EQ(server->GetRequestHeader("host", host),
                  request.method == "GET" ? QV_OK : QV_ERROR_FAILURE);
        EXPECT_EQ(host.str(), request.method == "GET" ? "example" : "");
        EXPECT_EQ(server->GetRequestHeader("X-Absent", host), QV_ERROR_FAILURE);
        EXPECT_EQ(server->SetResponseHeader("Connection", "keep-alive"), QV_OK);
        EXPECT_EQ(server->SetResponseHeader("X-Bad", "a\r\nInjected: 1"), QV_ERROR_FAILURE);
        Reply(server, "hello");
    };
    RawClient client(port);
    ASSERT_TRUE(client.connected);
    const std::string head = "GET /path?q=1 HTTP/1.1\r\nHost: example\r\n\r\n";
    for (char c : head) {
        ASSERT_TRUE(client.Send(std::string(1, c)));
    }
    EXPECT_EQ(client.ReadHead(), "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 5\r\n\r\n");
    EXPECT_EQ(client.ReadExactly(5), "hello");
    ASSERT_EQ(user.Requests().size(), 1u);
    EXPECT_EQ(user.Requests()[0].method, "GET");
    EXPECT_EQ(user.Requests()[0].path, "/path?q=1");
    EXPECT_EQ(user.Requests()[0].body, "");
    // A second request on the same connection: a second complete response.
    ASSERT_TRUE(client.Send("POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"));
    EXPECT_EQ(client.ReadHead(), "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 5\r\n\r\n");
    EXPECT_EQ(client.ReadExactly(5), "hello");
    ASSERT_EQ(user.Requests().size(), 2u);
    EXPECT_EQ(user.Requests()[1].body, "abc");
}

TEST_F(HttpServerTest, PipelinedRequestsAreServedInTurnAndBodiesNeverSwallowTheNextHead) {
    user.onRequest = [](IHttpServer* server, const Request& request) { Reply(server, request.path); };
    RawClient client(port);
    ASSERT_TRUE(client.Send(
        "GET /a HTTP/1.1\r\n\r\nPOST /b HTTP/1.1\r\nContent-Length: 2\r\n\r\nxyGET /c HTTP/1.1\r\n\r\n"));
    for (const char* path : {"/a", "/b", "/c"}) {
        EXPECT_EQ(client.ReadHead(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");
        EXPECT_EQ(client.ReadExactly(2), path);
    }
    ASSERT_EQ(user.Requests().size(), 3u);
    EXPECT_EQ(user.Requests()[1].body, "xy");
}

TEST_F(HttpServerTest, AnAnswerThatClosesGoesOutWholeThenTheConnectionEndsUnansweredAfterIt) {
    // A small answer leaves nothing waiting (the connection ends inside SetOption); a large one
    // waits in the server while the client reads nothing, and the end must follow its last byte.
    for (const size_t size : {size_t{5}, size_t{3} * 1024 * 1024}) {
        SCOPED_TRACE(size);
        const std::string body(size, 'k');
        user.onRequest = [&body](IHttpServer* server, const Request&) {
            EXPECT_EQ(server->SetResponseHeader("Connection", "close"), QV_OK);
            Reply(server, body);
        };
        const size_t before = user.Requests().size();
        const int disconnects = static_cast<int>(user.Reasons().size());
        const oxla_testing::WaitBudget budget;
        RawClient client(port);
        ASSERT_TRUE(client.Send("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n"));
        EXPECT_EQ(client.ReadHead(), "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                                         std::to_string(size) + "\r\n\r\n");
        EXPECT_TRUE(client.ReadExactly(size) == body);
        EXPECT_TRUE(client.ReadsEnd());
        // The server waits for the client's end before it closes.
        ::shutdown(client.fd, SHUT_RDWR);
        ASSERT_TRUE(user.disconnects.WaitFor(disconnects + 1, "the closing connection's end",
                                             budget.Left()));
        EXPECT_EQ(user.Reasons().back(), QV_OK);
        ASSERT_EQ(user.Requests().size(), before + 1);
        EXPECT_EQ(user.Requests().back().path, "/a");
    }
}

TEST_F(HttpServerTest, AnAnswerThatClosesEndsOnlyAfterItsRefusedPartIsSentAgain) {
    // What the socket does not take of 3 MB waits in the server, and with a 1-byte allowance
    // the second part is refused (QV_ERROR_PARTIAL_DATA) until all of it went; the user hands the
    // part over again on OnSend: the end must follow that part, not the first one.
    const std::string first(3 * 1024 * 1024, 'a');
    const std::string second(1000, 'b');
    const auto sendSecond = [&second](IHttpServer* server) {
        std::string copy = second;
        CDataPackage data(static_cast<uint32_t>(copy.size()), copy.data(),
                          CDataPackage::DONT_DELETE, static_cast<uint32_t>(copy.size()));
        return server->SendData(data);
    };
    user.onRequest = [&](IHttpServer* server, const Request&) {
        uint32_t one = 1;
        server->SetOption(HTTP_OPT_USER_CONTENT_LENGTH, &one);
        server->SetOption(HTTP_OPT_SEND_HEAD_ONCE, &one);
        server->SetOption(TP_OPT_TRANSPORT_SND_BUF_LEN, &one);
        server->SetResponseHeader("Connection", "close");
        server->SetResponseHeader("Content-Length",
                                  std::to_string(first.size() + second.size()).c_str());
        Reply(server, first);
        EXPECT_EQ(sendSecond(server), QV_ERROR_PARTIAL_DATA);
    };
    user.onSend = [&](IHttpServer* server) { EXPECT_EQ(sendSecond(server), QV_OK); };
    const oxla_testing::WaitBudget budget;
    RawClient client(port);
    ASSERT_TRUE(client.Send("GET /a HTTP/1.1\r\n\r\n"));
    EXPECT_NE(client.ReadHead(), "");
    EXPECT_TRUE(client.ReadExactly(first.size() + second.size()) == first + second);
    EXPECT_TRUE(client.ReadsEnd());
    ::shutdown(client.fd, SHUT_RDWR);
    ASSERT_TRUE(user.disconnects.WaitFor(1, "the closing connection's end", budget.Left()));
    EXPECT_EQ(user.Reasons().back(), QV_OK);
}

TEST_F(HttpServerTest, APeerThatDoesNotCloseAfterTheLastAnswerIsClosedAtTheDrainBounds) {
    // After its last answer the server reads on until the client's end, but not for ever: a
    // client that keeps sending without closing is closed after the drain's byte bound.
    user.onRequest = [](IHttpServer* server, const Request&) {
        EXPECT_EQ(server->SetResponseHeader("Connection", "close"), QV_OK);
        Reply(server, "bye");
    };
    const oxla_testing::WaitBudget budget;
    RawClient client(port);
    ASSERT_TRUE(client.Send("GET /a HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.ReadHead(),
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\n\r\n");
    EXPECT_EQ(client.ReadExactly(3), "bye");
    EXPECT_TRUE(client.ReadsEnd());
    EXPECT_TRUE(user.Reasons().empty()) << "the server closed before the client's end";
    const std::string junk(64 * 1024, 'j');
    size_t sent = 0;
    while (user.Reasons().empty() && sent <= 2 * CHttpBase::kMaxDrainBytes &&
           ::send(client.fd, junk.data(), junk.size(), MSG_NOSIGNAL) > 0) {
        sent += junk.size();
    }
    ASSERT_TRUE(user.disconnects.WaitFor(1, "the drained connection's end", budget.Left()));
    EXPECT_EQ(user.Reasons().back(), QV_OK);
    EXPECT_GT(sent, CHttpBase::kMaxDrainBytes);
    EXPECT_EQ(user.Requests().size(), 1u);

    // A client that neither sends nor closes is closed once the drain's time bound passes (on
    // the test's clock, moved on the network thread so that its timers see it).
    RawClient idle(port);
    ASSERT_TRUE(idle.Send("GET /b HTTP/1.1\r\n\r\n"));
    EXPECT_NE(idle.ReadHead(), "");
    EXPECT_EQ(idle.ReadExactly(3), "bye");
    OnNetwork([] {
        tptest::ManualClock::Advance(CHttpBase::kDrainSeconds * 1000 - 1);
        return QV_OK;
    });
    OnNetwork([] { return QV_OK; });  // a timer pass after the move has run
    EXPECT_EQ(user.Reasons().size(), 1u) << "closed before the bound";
    OnNetwork([] {
        tptest::ManualClock::Advance(2);
        return QV_OK;
    });
    ASSERT_TRUE(user.disconnects.WaitFor(2, "the idle drained connection's end", budget.Left()));
    EXPECT_EQ(user.Reasons().back(), QV_OK);
    EXPECT_TRUE(log.Contains("CHttpBase::OnTimer, the peer kept the connection open"));
}

const std::string kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

TEST_F(HttpServerTest, BadRequestsAreAnswered400ThenDisconnectWith10001) {
    const std::string bigHeader = "X-Big: " + std::string(70 * 1024, 'a') + "\r\n";
    const std::string cases[] = {
        "GET / HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 3000000\r\n\r\n",
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffff\r\n",
        "GET / HTTP/1.1\r\n" + bigHeader,
        "GARBAGE\r\n\r\n",
    };
    int expectedDisconnects = 0;
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 60));
        const oxla_testing::WaitBudget budget;  // the client's reads and the disconnect share it
        RawClient client(port);
        ASSERT_TRUE(client.Send(text));
        EXPECT_EQ(client.ReadHead(), kBadRequest);
        EXPECT_TRUE(client.ReadsEnd());
        ::shutdown(client.fd, SHUT_RDWR);  // the server waits for the client's end
        ASSERT_TRUE(user.disconnects.WaitFor(++expectedDisconnects, "the bad request's disconnect",
                                             budget.Left()));
        EXPECT_EQ(user.Reasons().back(), QV_ERROR_FAILURE);
    }
    EXPECT_TRUE(user.Requests().empty());
}

TEST_F(HttpServerTest, ARefusedHeadBehindAnAnswerInTheMakingEndsTheConnectionWithout400) {
    // The first request waits for its answer: a 400 now would land inside it.
    user.onRequest = [](IHttpServer*, const Request&) {};
    RawClient client(port);
    ASSERT_TRUE(client.Send("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\nX: 1\rY: 2\r\n\r\n"));
    EXPECT_TRUE(client.ReadsEnd());
    ASSERT_TRUE(user.disconnects.WaitFor(1, "the disconnect"));
    EXPECT_EQ(user.Reasons().back(), QV_ERROR_FAILURE);
    ASSERT_EQ(user.Requests().size(), 1u);
    EXPECT_EQ(user.Requests()[0].path, "/a");
}

TEST_F(HttpServerTest, ChunkedUploadOverTheCapDisconnectsWithoutBufferingIt) {
    const oxla_testing::WaitBudget budget;  // the client's reads and the disconnect share it
    RawClient client(port);
    ASSERT_TRUE(client.Send("POST /up HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"));
    const std::string chunk = "100000\r\n" + std::string(0x100000, 'z') + "\r\n";  // 1 MB each
    bool closed = false;
    for (int i = 0; i < 4 && !closed; ++i) {
        closed = !client.Send(chunk);
    }
    // The 400 may be lost to the reset of the bytes the server never read.
    const std::string head = client.ReadHead();
    EXPECT_TRUE(head.empty() || head == kBadRequest) << head;
    ::shutdown(client.fd, SHUT_RDWR);
    ASSERT_TRUE(
        user.disconnects.WaitFor(1, "the disconnect of the oversized upload", budget.Left()));
    EXPECT_EQ(user.Reasons()[0], QV_ERROR_FAILURE);
    EXPECT_TRUE(user.Requests().empty());
}

// A 1 MB file under one head: HTTP_OPT_USER_CONTENT_LENGTH and HTTP_OPT_SEND_HEAD_ONCE, the length
// set by the user, 64 KB pieces sent until the connection refuses with QV_ERROR_PARTIAL_DATA, the
// rest after each OnSend.
TEST_F(HttpServerTest, OneMegabyteFileStreamsUnderOneByteExactHead) {
    constexpr size_t kSize = 1024 * 1024;
    std::string file(kSize, '\0');
    for (size_t i = 0; i < kSize; ++i) {
        file[i] = static_cast<char>((i * 131) >> 3);
    }
    size_t sent = 0;
    auto pump = [&](IHttpServer* server) {
        while (sent < kSize) {
            const size_t piece = std::min<size_t>(64 * 1024, kSize - sent);
            CDataPackage data(static_cast<uint32_t>(piece), file.data() + sent,
                              CDataPackage::DONT_DELETE, static_cast<uint32_t>(piece));
            const QvResult rv = server->SendData(data);
            if (rv == QV_ERROR_PARTIAL_DATA) {
                return;
            }
            ASSERT_EQ(rv, QV_OK);
            sent += piece;
        }
    };
    user.onRequest = [&](IHttpServer* server, const Request&) {
        uint32_t one = 1;
        ASSERT_EQ(server->SetOption(HTTP_OPT_USER_CONTENT_LENGTH, &one), QV_OK);
        ASSERT_EQ(server->SetOption(HTTP_OPT_SEND_HEAD_ONCE, &one), QV_OK);
        server->SetResponseHeader("Content-Type", "application/octet-stream");
        server->SetResponseHeader("Content-Length", std::to_string(kSize).c_str());
        pump(server);
    };
    user.onSend = pump;
    RawClient client(port);
    ASSERT_TRUE(client.Send("GET /file.bin HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(client.ReadHead(),
              "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
              "Content-Length: 1048576\r\n\r\n");
    EXPECT_TRUE(client.ReadExactly(kSize) == file);
    // Nothing follows the body (no second head): the next bytes are the reply to a new request.
    ASSERT_EQ(OnNetwork([&] {
                  CDataPackage empty(0, nullptr, CDataPackage::DONT_DELETE, 0);
                  return user.connections[0]->SendData(empty);
              }),
              QV_ERROR_INVALID_ARG);
    user.onRequest = [](IHttpServer* server, const Request&) { Reply(server, "x"); };
    ASSERT_TRUE(client.Send("GET /next HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.ReadExactly(1), "x");
}

// Option 1010 is the limit of what waits in the connection, nothing more: the socket keeps the
// send buffer it was given (a fixed large one made a loopback reader pay more a byte).
TEST_F(HttpServerTest, TheSendLimitLeavesTheSocketsSendBufferAlone) {
    int before = -1;
    int after = -2;
    uint32_t limit = 0;
    user.onRequest = [&](IHttpServer* server, const Request&) {
        OS_HANDLE fd = OS_INVALID_HANDLE;
        EXPECT_EQ(server->GetOption(TP_OPT_TRANSPORT_FD, &fd), QV_OK);
        socklen_t length = sizeof before;
        EXPECT_EQ(getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &before, &length), 0);
        uint32_t size = 262144;
        EXPECT_EQ(server->SetOption(TP_OPT_TRANSPORT_SND_BUF_LEN, &size), QV_OK);
        EXPECT_EQ(server->GetOption(TP_OPT_TRANSPORT_SND_BUF_LEN, &limit), QV_OK);
        length = sizeof after;
        EXPECT_EQ(getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &after, &length), 0);
        Reply(server, "ok");
    };
    RawClient client(port);
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_NE(client.ReadHead(), "");
    EXPECT_EQ(limit, 262144u);
    EXPECT_EQ(after, before);
}

TEST_F(HttpServerTest, SendLimitRefusesWith10013ThenCallsOnSendExactlyOnce) {
    std::string piece(256 * 1024, 'p');
    QvResult last = QV_OK;
    size_t accepted = 0;
    user.onRequest = [&](IHttpServer* server, const Request&) {
        uint32_t one = 1;
        server->SetOption(HTTP_OPT_SEND_HEAD_ONCE, &one);
        server->SetOption(HTTP_OPT_USER_CONTENT_LENGTH, &one);
        // The client does not read: the socket fills, then 1 MB waits, then QV_ERROR_PARTIAL_DATA.
        for (int i = 0; i < 4096 && last == QV_OK; ++i) {
            CDataPackage data(static_cast<uint32_t>(piece.size()), piece.data(),
                              CDataPackage::DONT_DELETE, static_cast<uint32_t>(piece.size()));
            last = server->SendData(data);
            accepted += last == QV_OK ? piece.size() : 0;
        }
        CDataPackage again(1, piece.data(), CDataPackage::DONT_DELETE, 1);
        EXPECT_EQ(server->SendData(again), QV_ERROR_PARTIAL_DATA);  // still blocked
    };
    RawClient client(port);
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(user.received.WaitFor(1, "the request"));
    EXPECT_EQ(last, QV_ERROR_PARTIAL_DATA);
    // The kernel may move queued bytes into the reader's buffer before the client reads, so the
    // one OnSend may come early; it never comes twice.
    const std::string head = client.ReadHead();
    ASSERT_EQ(head, "HTTP/1.1 200 OK\r\n\r\n");
    const std::string body = client.ReadExactly(accepted);
    EXPECT_EQ(body.size(), accepted);
    EXPECT_EQ(body.find_first_not_of('p'), std::string::npos);
    ASSERT_TRUE(user.sends.WaitFor(1, "OnSend after the queue drained"));
    OnNetwork([] { return QV_OK; });  // any further OnSend would have run before this
    EXPECT_EQ(user.sends.Count(), 1);
}

TEST_F(HttpServerTest, UploadFileInfoFindsTheFieldAndRefusesTruncatedBodies) {
    struct Result {
        QvResult rv = -1;
        std::string file, data;
    };
    std::vector<Result> results;
    user.onRequest = [&](IHttpServer* server, const Request& request) {
        std::string body = request.body;
        CDataPackage package(static_cast<uint32_t>(body.size()), body.data(),
                             CDataPackage::DONT_DELETE, static_cast<uint32_t>(body.size()));
        CStringWrapper file("unchanged"), data;
        Result r;
        r.rv = server->GetUploadFileInfo(package, "upload", file, data);
        r.file = file.str();
        r.data = data.str();
        results.push_back(r);
        Reply(server, "k");
    };
    const std::string good =
        "--XB\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\nno\r\n"
        "--XB\r\nContent-Disposition: form-data; name=\"UPLOAD\"; filename=\"C:\\dir\\a.txt\"\r\n"
        "\r\nfile bytes\r\n--XB--\r\n";
    const std::string bodies[] = {
        good,
        "--XB\r\nContent-Disposition: form-data; name=\"upload\"\r\n\r\n--XB",  // data ends early
        "--XB\r\nname=\"upl",                                                    // truncated
        "--XB\r\nname=\"upload\"",                                               // no part end
    };
    RawClient client(port);
    for (const std::string& body : bodies) {
        ASSERT_TRUE(client.Send("POST /u HTTP/1.1\r\nContent-Type: multipart/form-data; "
                                "boundary=XB\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body));
        EXPECT_EQ(client.ReadHead(), "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n");
        client.ReadExactly(1);
    }
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].rv, QV_OK);
    EXPECT_EQ(results[0].file, "a.txt");
    EXPECT_EQ(results[0].data, "file bytes");
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(results[i].rv, QV_ERROR_FAILURE) << i;
    }
}

TEST_F(HttpServerTest, AcceptorReportsAPortInUseAndListensAgainElsewhere) {
    tptest::Listener taken;
    CQvRefPtr<IHttpAcceptor> second;  // made, used and let go on the network thread
    ServerUser other;
    ASSERT_EQ(OnNetwork([&] {
                  return CHttpManager::Instance()->CreateAcceptor(tptest::Adopting(second), 0, 1);
              }),
              QV_OK);
    EXPECT_EQ(OnNetwork([&] { return second->StopListen(0); }), QV_OK);  // never listened
    EXPECT_NE(OnNetwork([&] { return second->StartListen(&other, tptest::InetLoopback(taken.port)); }),
              QV_OK);
    const uint16_t freePort = tptest::UnusedTcpPort();
    ASSERT_EQ(OnNetwork([&] { return second->StartListen(&other, tptest::InetLoopback(freePort)); }),
              QV_OK);
    other.onRequest = [](IHttpServer* server, const Request&) { Reply(server, "ok"); };
    RawClient client(freePort);
    ASSERT_TRUE(client.Send("GET / HTTP/1.0\r\n\r\n"));
    client.ReadHead();
    EXPECT_EQ(client.ReadExactly(2), "ok");
    OnNetwork([&] {
        other.ReleaseAll();
        second->StopListen(0);
        second.Reset();
        return QV_OK;
    });
}

}  // namespace
