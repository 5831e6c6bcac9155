// The local web server of the player over real sockets: pages and media served and deleted,
// traversals, the secret, foreign hosts, and what reaches the log.
#include "simplehttpsvr.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/randombytes.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/temp_dir.h"
#include "PLATFORM/tp/http/testing/http_test_support.h"
#include "tp/core/socketcall.h"
#include "tp/http/httpbase.h"
#include "PLATFORM/tp/core/testing/tp_test_support.h"

namespace {

namespace fs = std::filesystem;
using oxla_testing::ReadFile;
using oxla_testing::TempDir;
using oxla_testing::WriteFile;

const std::string kPage = "<html><body>player page</body></html>\n";

struct Reply {
    std::string head;
    std::string body;
};

class SimpleHttpSvrTest : public tptest::TpNetworkTest {
protected:
    void SetUp() override {
        TpNetworkTest::SetUp();
        fs::create_directories(dir.Path("base/webplayer"));
        fs::create_directories(dir.Path("base/x"));
        fs::create_directories(dir.Path("rec/media"));
        WriteFile(dir.Path("base/webplayer/record.html"), kPage);
        WriteFile(dir.Path("base/x/y.js"), "var y = 1;");
        WriteFile(dir.Path("rec/media/record.xml"), "<record/>");
        WriteFile(dir.Path("rec/media/record.flv"), "FLV\x01 body");
        WriteFile(dir.Path("rec/media/empty.dat"), "");
        WriteFile(dir.Path("secret.flv"), "outside");
        Start(Options());
    }
    virtual SimpleHttpSvrOptions Options() { return {}; }
    void TearDown() override {
        OnNetwork([] { return CSimpleHttpSvr::Stop(); });
        tptest::DrainDeferred({network});
        TpNetworkTest::TearDown();
    }
    void Start(const SimpleHttpSvrOptions& options) {
        std::string address;
        ASSERT_EQ(OnNetwork([&] {
                      return CSimpleHttpSvr::Start(address, dir.Path("base"), dir.Path("rec"),
                                                   true, "", options);
                  }),
                  QV_OK);
        ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;
        port = static_cast<uint16_t>(std::stoi(address.substr(17)));
        host = "127.0.0.1:" + std::to_string(port);
        const size_t slash = address.find('/', 17);
        ASSERT_NE(slash, std::string::npos) << address;
        prefix = address.substr(slash);
    }
    // A request for `target` under the server's secret segment.
    std::string Request(const std::string& target, const std::string& method = "GET") {
        return RawRequest(prefix + target, method);
    }
    std::string RawRequest(const std::string& target, const std::string& method = "GET") {
        return method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" +
               (method == "POST" ? "Content-Length: 2\r\n\r\nab" : "\r\n");
    }
    // One request on a new connection: the answer's head and the body its length announces.
    Reply Fetch(const std::string& target, const std::string& method = "GET") {
        return FetchRaw(prefix + target, method);
    }
    Reply FetchRaw(const std::string& target, const std::string& method = "GET") {
        httptest::RawClient client(port);
        EXPECT_TRUE(client.connected);
        EXPECT_TRUE(client.Send(RawRequest(target, method)));
        return ReadReply(client);
    }
    static Reply ReadReply(httptest::RawClient& client) {
        Reply reply;
        reply.head = client.ReadHead();
        const size_t at = reply.head.find("Content-Length: ");
        EXPECT_NE(at, std::string::npos) << reply.head;
        if (at != std::string::npos) {
            reply.body = client.ReadExactly(std::stoull(reply.head.substr(at + 16)));
        }
        return reply;
    }
    size_t Connections() { return CSimpleHttpSvr::InstanceForTesting()->ConnCountForTesting(); }
    size_t HeldBack() { return CSimpleHttpSvr::InstanceForTesting()->HeldBackCountForTesting(); }
    // Moves the server's clock and lets its thread run the checks that are due.
    void AdvanceClock(uint32_t ms) {
        tptest::RunOn(network, [ms] {
            tptest::ManualClock::Advance(ms);
            return QV_OK;
        });
        tptest::RunOn(network, [] { return QV_OK; });
    }

    TempDir dir{"httpsvr"};
    uint16_t port = 0;
    std::string host;
    std::string prefix;  // "/<secret>"
};

std::string StatusLine(const Reply& reply) { return reply.head.substr(0, reply.head.find("\r\n")); }

TEST_F(SimpleHttpSvrTest, ServesPageAndMediaAndDeletesServedStreams) {
    const Reply page = Fetch("/webplayer/record.html?v=3#top");
    EXPECT_EQ(page.head, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(kPage.size()) + "\r\n\r\n");
    EXPECT_EQ(page.body, kPage);
    EXPECT_EQ(Fetch("/x/y.js").body, "var y = 1;");

    EXPECT_EQ(Fetch("/media/record.xml").body, "<record/>");
    EXPECT_TRUE(fs::exists(dir.Path("rec/media/record.xml")));

    EXPECT_EQ(Fetch("/media/record.flv").body, "FLV\x01 body");
    // Deleted once the last byte was handed on, which may be just after the client has it.
    EXPECT_TRUE(oxla_testing::WaitUntil([&] { return !fs::exists(dir.Path("rec/media/record.flv")); },
                                        "the served stream to be deleted",
                                        oxla_testing::kLocalWaitBound));
    const Reply again = Fetch("/media/record.flv");
    EXPECT_EQ(again.head,
              "HTTP/1.1 304 Not Modified\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(StatusLine(Fetch("/webplayer/missing.html")), "HTTP/1.1 301 Moved Permanently");
}

TEST_F(SimpleHttpSvrTest, EmptyAnswersCarryContentLengthZero) {
    const Reply post = Fetch("/webplayer/record.html", "POST");
    EXPECT_EQ(post.head, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    const Reply empty = Fetch("/media/empty.dat");
    EXPECT_EQ(empty.head, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(Fetch("/").head,
              "HTTP/1.1 301 Moved Permanently\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(SimpleHttpSvrTest, TraversalsGetAndDeleteNothing) {
    fs::create_symlink(dir.Path("secret.flv"), dir.Path("rec/media/link.flv"));
    fs::create_symlink(dir.Path("rec/media/record.flv"), dir.Path("base/alias.flv"));
    const char* targets[] = {
        "/../secret.flv",          "/media/../../secret.flv", "/media/%2e%2e/%2e%2e/secret.flv",
        "/media/..%2f..%2fsecret.flv", "/media\\..\\..\\secret.flv", "/media/C:secret.flv",
        "/media/./record.flv",     "//media/record.flv",      "/media/link.flv",
        "/media/record.flv%00.xml", "/alias.flv",             "/media//record.flv",
    };
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        const Reply reply = Fetch(target);
        EXPECT_TRUE(StatusLine(reply) == "HTTP/1.1 304 Not Modified" ||
                    StatusLine(reply) == "HTTP/1.1 301 Moved Permanently")
            << reply.head;
        EXPECT_EQ(reply.body, "");
    }
    EXPECT_EQ(ReadFile(dir.Path("secret.flv")), "outside");
    EXPECT_TRUE(fs::exists(dir.Path("rec/media/record.flv")));
}

TEST_F(SimpleHttpSvrTest, OnlyRegularFilesUnderTheMediaFolderAreDeleted) {
    // Only what lies in the media root's "media" folder was unpacked there to be streamed once:
    // a link in it is served, but neither the link nor what it names goes.
    WriteFile(dir.Path("rec/notes-media.bin"), "notes");
    fs::create_symlink(dir.Path("rec/notes-media.bin"), dir.Path("rec/media/link.bin"));
    EXPECT_EQ(Fetch("/media/link.bin").body, "notes");
    EXPECT_EQ(Fetch("/media/record.flv").body, "FLV\x01 body");
    // Answered in turn: once the last one's stream is gone, the others were finished with.
    EXPECT_TRUE(oxla_testing::WaitUntil([&] { return !fs::exists(dir.Path("rec/media/record.flv")); },
                                        "the served stream to be deleted",
                                        oxla_testing::kLocalWaitBound));
    EXPECT_EQ(ReadFile(dir.Path("rec/notes-media.bin")), "notes");
    EXPECT_TRUE(fs::is_symlink(dir.Path("rec/media/link.bin")));
}

TEST_F(SimpleHttpSvrTest, RequestsWithoutTheSecretReadAndDeleteNothing) {
    // Another local user who finds the port must neither read the unpacked recording nor, by
    // reading it, make it go.
    const std::string secret = prefix.substr(1);
    std::string near = secret;
    near.back() = near.back() == '0' ? '1' : '0';
    const std::string targets[] = {
        "/media/record.flv",
        "/webplayer/record.html",
        "/" + near + "/media/record.flv",
        "/" + secret.substr(0, 31) + "/media/record.flv",
        "/" + secret + "0/media/record.flv",
        "/" + secret,
        "/" + secret + "?/media/record.flv",
        "/x/" + secret + "/media/record.flv",
        "/%" + secret + "/media/record.flv",
    };
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        for (const char* method : {"GET", "POST"}) {
            const Reply reply = FetchRaw(target, method);
            EXPECT_EQ(reply.head,
                      "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
            EXPECT_EQ(reply.body, "");
        }
    }
    EXPECT_EQ(ReadFile(dir.Path("rec/media/record.flv")), "FLV\x01 body");
    EXPECT_FALSE(log.Contains(secret));  // requests are logged without it
    EXPECT_EQ(Fetch("/media/record.flv").body, "FLV\x01 body");
}

TEST_F(SimpleHttpSvrTest, MediaIsNamedByTheFirstSegmentOnly) {
    fs::create_directories(dir.Path("base/js"));
    fs::create_directories(dir.Path("base/webplayer/media"));
    WriteFile(dir.Path("base/js/multimedia.js"), "var m = 1;");
    WriteFile(dir.Path("base/webplayer/media/skin.png"), "png");
    WriteFile(dir.Path("base/mediaplayer.js"), "var p = 1;");
    struct Case {
        const char* target;
        const char* body;
    };
    const Case cases[] = {
        {"/js/multimedia.js", "var m = 1;"},
        {"/webplayer/media/skin.png", "png"},
        {"/mediaplayer.js", "var p = 1;"},
        {"/media/record.xml", "<record/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const Reply reply = Fetch(c.target);
        EXPECT_EQ(StatusLine(reply), "HTTP/1.1 200 OK");
        EXPECT_EQ(reply.body, c.body);
    }
    // Web files are never deleted once served.
    EXPECT_TRUE(fs::exists(dir.Path("base/js/multimedia.js")));
    EXPECT_TRUE(fs::exists(dir.Path("base/webplayer/media/skin.png")));
}

TEST_F(SimpleHttpSvrTest, ServedFilesAddNoLineToTheLogAtTheDefaultLevels) {
    log.Clear();
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(Fetch("/x/y.js").body, "var y = 1;");
        EXPECT_EQ(Fetch("/media/record.xml").body, "<record/>");
        EXPECT_EQ(StatusLine(Fetch("/media/gone.flv")), "HTTP/1.1 304 Not Modified");
    }
    EXPECT_EQ(Fetch("/media/record.flv").body, "FLV\x01 body");
    EXPECT_TRUE(oxla_testing::WaitUntil(
        [&] { return Connections() == 0 && !fs::exists(dir.Path("rec/media/record.flv")); },
        "every connection to end", oxla_testing::kLocalWaitBound));
    // Neither the server nor the transport layer under it writes a line a connection at the
    // default highest level (8): the routine lines are at the connection level, 9.
    EXPECT_EQ(log.Lines(), std::vector<std::string>());
}

TEST_F(SimpleHttpSvrTest, ForeignHostIsRefused) {
    httptest::RawClient client(port);
    ASSERT_TRUE(client.Send("GET " + prefix +
                            "/media/record.flv HTTP/1.1\r\nHost: evil.example:80\r\n\r\n"));
    EXPECT_EQ(StatusLine(ReadReply(client)), "HTTP/1.1 403 Forbidden");
    EXPECT_TRUE(fs::exists(dir.Path("rec/media/record.flv")));
}

TEST_F(SimpleHttpSvrTest, ConnectionsWithoutARequestGoAfterTwoSecondsStalledTransfersAfterTen) {
    httptest::RawClient silent(port);
    httptest::RawClient partial(port);  // a head that never ends is no request either
    ASSERT_TRUE(partial.Send("GET " + prefix + "/x/y.js HTTP/1.1\r\nHost: " + host + "\r\n"));
    // A whole request whose answer is not read: the transfer stalls.
    WriteFile(dir.Path("rec/media/big.flv"), std::string(16 * 1024 * 1024, 'b'));
    httptest::RawClient stalled(port);
    ASSERT_TRUE(stalled.Send(Request("/media/big.flv")));
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return Connections() == 3 && HeldBack() > 0; },
                                        "three connections, one of them refused by its peer",
                                        oxla_testing::kLocalWaitBound));
    // Looked for every second: kept at 2 s, gone at the next check.
    AdvanceClock(2000);
    EXPECT_EQ(Connections(), 3u);
    AdvanceClock(1000);
    EXPECT_TRUE(oxla_testing::WaitUntil([&] { return Connections() == 1; },
                                        "the head check to drop the two without a request",
                                        oxla_testing::kLocalWaitBound));
    EXPECT_TRUE(silent.ReadsEnd());
    EXPECT_TRUE(partial.ReadsEnd());
    // 10 s without progress is still allowed to a transfer; past it the connection goes.
    AdvanceClock(7000);
    EXPECT_EQ(Connections(), 1u);
    AdvanceClock(1000);
    EXPECT_TRUE(oxla_testing::WaitUntil([&] { return Connections() == 0; },
                                        "the idle check to drop the stalled transfer",
                                        oxla_testing::kLocalWaitBound));
    EXPECT_TRUE(fs::exists(dir.Path("rec/media/big.flv")));  // not sent whole: kept
}

TEST_F(SimpleHttpSvrTest, SilentClientsOfThePlayersOwnUserGiveWayToThePagePastTheirGrace) {
    // Twice the cap, connected and silent, made by the player's own user (another user's never
    // take a place): the first half is taken, and while every one of them is within its grace
    // the later half is turned away.
    std::vector<std::unique_ptr<httptest::RawClient>> silent;
    for (int i = 0; i < 32; ++i) {
        silent.push_back(std::make_unique<httptest::RawClient>(port));
        ASSERT_TRUE(silent.back()->connected);
    }
    ASSERT_TRUE(oxla_testing::WaitUntil(
        [&] {
            return CSimpleHttpSvr::InstanceForTesting()->RefusedCountForTesting() == 16 &&
                   Connections() == 16;
        },
        "the later half to be turned away", oxla_testing::kLocalWaitBound));
    // Past the grace, well before the head check: the page's request takes a silent one's room.
    AdvanceClock(500);
    httptest::RawClient page(port, std::chrono::seconds(1));
    ASSERT_TRUE(page.Send(Request("/webplayer/record.html")));
    const Reply reply = ReadReply(page);
    EXPECT_EQ(StatusLine(reply), "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.body, kPage);
    EXPECT_EQ(CSimpleHttpSvr::InstanceForTesting()->EvictedCountForTesting(), 1u);
    // The rest go at the head check.
    AdvanceClock(2001);
    for (size_t i = 0; i < silent.size(); ++i) {
        EXPECT_TRUE(silent[i]->ReadsEnd()) << "silent client " << i;
    }
    EXPECT_TRUE(oxla_testing::WaitUntil([&] { return Connections() == 0; },
                                        "every silent connection to be dropped",
                                        oxla_testing::kLocalWaitBound));
}

TEST_F(SimpleHttpSvrTest, AConnectFloodNeverDropsThePagesConnectionBeforeItsRequest) {
    // The page connects, and says its request 5 ms later; meanwhile a process of the player's
    // own user that never shows the secret floods the server with connects (another user's are
    // turned away as they come). Rows: how many come in those 5 ms.
    for (const size_t flood : {8u, 16u, 48u}) {
        SCOPED_TRACE("flood of " + std::to_string(flood));
        auto* server = CSimpleHttpSvr::InstanceForTesting();
        const size_t evicted = server->EvictedCountForTesting();
        const size_t refused = server->RefusedCountForTesting();
        // A full server, its connections silent for a second (idle, the secret never shown).
        std::vector<std::unique_ptr<httptest::RawClient>> strangers;
        for (int i = 0; i < 16; ++i) {
            strangers.push_back(std::make_unique<httptest::RawClient>(port));
            ASSERT_TRUE(strangers.back()->connected);
        }
        ASSERT_TRUE(oxla_testing::WaitUntil([&] { return Connections() == 16; },
                                            "the server to be full",
                                            oxla_testing::kLocalWaitBound));
        AdvanceClock(1000);
        httptest::RawClient page(port, std::chrono::seconds(1));
        ASSERT_TRUE(oxla_testing::WaitUntil(
            [&] { return server->EvictedCountForTesting() == evicted + 1; },
            "the page's connection to be taken", oxla_testing::kLocalWaitBound));
        for (size_t i = 0; i < flood; ++i) {
            strangers.push_back(std::make_unique<httptest::RawClient>(port));
        }
        ASSERT_TRUE(oxla_testing::WaitUntil(
            [&] {
                return server->EvictedCountForTesting() + server->RefusedCountForTesting() ==
                       evicted + refused + 1 + flood;
            },
            "every connect of the flood to be taken or turned away",
            oxla_testing::kLocalWaitBound));
        AdvanceClock(5);
        ASSERT_TRUE(page.Send(Request("/webplayer/record.html")));
        const Reply reply = ReadReply(page);
        EXPECT_EQ(StatusLine(reply), "HTTP/1.1 200 OK");
        EXPECT_EQ(reply.body, kPage);
        // The idle strangers gave way first, the newest before the page.
        EXPECT_EQ(server->EvictedCountForTesting() - evicted, 1 + std::min<size_t>(flood, 15));
        // Clean for the next row: every stranger goes at the head check.
        strangers.clear();
        AdvanceClock(3000);
        ASSERT_TRUE(oxla_testing::WaitUntil([&] { return Connections() == 0; },
                                            "every connection to be dropped",
                                            oxla_testing::kLocalWaitBound));
    }
}

class SimpleHttpSvrCapTest : public SimpleHttpSvrTest {
protected:
    SimpleHttpSvrOptions Options() override {
        SimpleHttpSvrOptions options;
        options.maxConnections = 2;
        return options;
    }
};

TEST_F(SimpleHttpSvrCapTest, AFullServerDropsTheOldestStrangerAndRefusesWhenAllShowedTheSecret) {
    WriteFile(dir.Path("rec/media/big.flv"), std::string(16 * 1024 * 1024, 'b'));
    auto silent = std::make_unique<httptest::RawClient>(port);
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return Connections() == 1; },
                                        "the silent connection to be accepted",
                                        oxla_testing::kLocalWaitBound));
    AdvanceClock(200);  // its grace is over
    auto first = std::make_unique<httptest::RawClient>(port);
    ASSERT_TRUE(first->Send(Request("/media/big.flv")));
    ASSERT_FALSE(first->ReadHead().empty());
    // Full: the newcomer takes the silent connection's place, never the transfer's.
    httptest::RawClient second(port);
    ASSERT_TRUE(second.Send(Request("/media/big.flv")));
    EXPECT_TRUE(silent->ReadsEnd());
    ASSERT_FALSE(second.ReadHead().empty());
    EXPECT_EQ(CSimpleHttpSvr::InstanceForTesting()->EvictedCountForTesting(), 1u);

    // Both have shown the secret: a third is closed as it arrives.
    httptest::RawClient over(port);
    EXPECT_TRUE(over.ReadsEnd());
    EXPECT_EQ(CSimpleHttpSvr::InstanceForTesting()->RefusedCountForTesting(), 1u);
    EXPECT_EQ(Connections(), 2u);

    first.reset();
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return Connections() == 1; },
                                        "the closed client's connection to leave",
                                        oxla_testing::kLocalWaitBound));
    EXPECT_EQ(Fetch("/x/y.js").body, "var y = 1;");
}

// More clients than descriptors: accept fails with EMFILE while the clients wait in the
// back-log. Nothing half made may be built or torn down, and once descriptors are free again the
// waiting clients are taken and a new one is served.
class SimpleHttpSvrFdLimitTest : public SimpleHttpSvrTest {
protected:
    void SetUp() override {
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        SimpleHttpSvrTest::SetUp();
    }
    void TearDown() override {
        for (int fd : clients) {
            ::close(fd);
        }
        ::setrlimit(RLIMIT_NOFILE, &saved);
        SimpleHttpSvrTest::TearDown();
    }
    SimpleHttpSvrOptions Options() override {
        SimpleHttpSvrOptions options;
        options.maxConnections = 1000;  // the descriptors run out first
        return options;
    }

    rlimit saved{};
    std::vector<int> clients;
};

TEST_F(SimpleHttpSvrFdLimitTest, ClientsBeyondTheDescriptorLimitWaitAndServingGoesOn) {
    constexpr int kClients = 48;
    constexpr int kSpare = 4;  // descriptors left to the server under the lowered limit
    int highest = -1;
    for (int i = 0; i < kClients; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        clients.push_back(fd);
        highest = std::max(highest, fd);
    }
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(highest + 1 + kSpare);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const sockaddr_in address = tptest::Loopback(port);
    for (int fd : clients) {
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    ASSERT_TRUE(oxla_testing::WaitUntil(
        [&] { return log.Contains("CTcpAcceptor::OnInput, accept() failed!"); },
        "accept to run out of descriptors",
        oxla_testing::kLocalWaitBound));
    EXPECT_LE(Connections(), static_cast<size_t>(kSpare));

    // The clients leave; the server takes and drops the rest of the back-log as its back-off
    // ends, and serves a new client under the same limit.
    for (int fd : clients) {
        ::close(fd);
    }
    clients.clear();
    ASSERT_TRUE(oxla_testing::WaitUntil(
        [&] {
            tptest::RunOn(network, [] {
                tptest::ManualClock::Advance(200);
                return QV_OK;
            });
            return Connections() == 0;
        },
        "the waiting clients to be taken and dropped",
        oxla_testing::kLocalWaitBound));
    EXPECT_EQ(Fetch("/x/y.js").body, "var y = 1;");
}

// Bodies above one piece go from the file to the socket, or (zeroCopyFiles off, and wherever the
// connection cannot) through a buffer: both roads must behave alike.
class SimpleHttpSvrBodyTest : public SimpleHttpSvrTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        calls = tp::SystemSocketCalls();
        calls.sendfile = &CountingSendFile;
        s_fileSends = 0;
        tp::SetSocketCallsForTesting(&calls);
        SimpleHttpSvrTest::SetUp();
    }
    void TearDown() override {
        SimpleHttpSvrTest::TearDown();
        tp::SetSocketCallsForTesting(nullptr);
    }
    SimpleHttpSvrOptions Options() override {
        SimpleHttpSvrOptions options;
        options.zeroCopyFiles = GetParam();
        return options;
    }
    static ssize_t CountingSendFile(int socket, int file, off_t* offset, size_t count) {
        s_fileSends.fetch_add(1);
        return ::sendfile(socket, file, offset, count);
    }
    static int FileSends() { return s_fileSends.load(); }

    tp::CSocketCalls calls{};
    static inline std::atomic<int> s_fileSends{0};
};

TEST_P(SimpleHttpSvrBodyTest, LargeFileReadSlowlyArrivesIntactThenGoes) {
    std::string big(5 * 1024 * 1024, '\0');
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>((i * 131) ^ (i >> 11));
    }
    WriteFile(dir.Path("rec/media/big.flv"), big);
    httptest::RawClient client(port, oxla_testing::kDefaultWaitBound);  // 5 MB in small reads
    ASSERT_TRUE(client.Send(Request("/media/big.flv")));
    // Nothing is read until the socket is full and the server holds back.
    ASSERT_TRUE(oxla_testing::WaitUntil(
        [&] { return HeldBack() > 0; },
        "the server to be refused by a full connection",
        oxla_testing::kLocalWaitBound));
    const std::string head = client.ReadHead();
    EXPECT_NE(head.find("Content-Length: 5242880\r\n"), std::string::npos) << head;
    std::string got;
    while (got.size() < big.size()) {
        const std::string piece = client.ReadExactly(std::min<size_t>(1000, big.size() - got.size()));
        ASSERT_FALSE(piece.empty()) << "stalled at " << got.size();
        got += piece;
    }
    EXPECT_TRUE(got == big);
    EXPECT_EQ(FileSends() > 0, GetParam());
    EXPECT_TRUE(oxla_testing::WaitUntil([&] { return !fs::exists(dir.Path("rec/media/big.flv")); },
                                        "the served stream to be deleted",
                                        oxla_testing::kLocalWaitBound));
}

TEST_P(SimpleHttpSvrBodyTest, StopInTheMiddleOfATransferIsClean) {
    WriteFile(dir.Path("rec/media/big.flv"), std::string(16 * 1024 * 1024, 'b'));
    httptest::RawClient client(port);
    ASSERT_TRUE(client.Send(Request("/media/big.flv")));
    ASSERT_TRUE(oxla_testing::WaitUntil(
        [&] { return HeldBack() > 0; },
        "the server to be refused by a full connection",
        oxla_testing::kLocalWaitBound));
    ASSERT_FALSE(client.ReadHead().empty());
    ASSERT_EQ(client.ReadExactly(1000), std::string(1000, 'b'));
    OnNetwork([] { return CSimpleHttpSvr::Stop(); });
    tptest::DrainDeferred({network});
    // The rest of the stream may still be in flight; the connection then ends.
    std::string rest;
    char buffer[65536];
    ssize_t n;
    while ((n = recv(client.fd, buffer, sizeof buffer, 0)) > 0) {
        rest.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_LT(rest.size(), 16u * 1024 * 1024 - 1000);
    EXPECT_TRUE(fs::exists(dir.Path("rec/media/big.flv")));  // not fully sent: kept
    EXPECT_EQ(CSimpleHttpSvr::InstanceForTesting(), nullptr);
}

TEST_P(SimpleHttpSvrBodyTest, PeerResetMidTransferDropsTheConnectionAndKeepsTheFile) {
    // A reset peer makes the next write fail with EPIPE (and would raise SIGPIPE).
    WriteFile(dir.Path("rec/media/big.flv"), std::string(16 * 1024 * 1024, 'r'));
    {
        httptest::RawClient client(port);
        ASSERT_TRUE(client.Send(Request("/media/big.flv")));
        ASSERT_TRUE(oxla_testing::WaitUntil(
            [&] { return HeldBack() > 0; },
            "the server to be refused by a full connection",
            oxla_testing::kLocalWaitBound));
        const linger reset{1, 0};
        ASSERT_EQ(setsockopt(client.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    }
    EXPECT_TRUE(oxla_testing::WaitUntil([&] { return Connections() == 0; },
                                        "the reset connection to be dropped",
                                        oxla_testing::kLocalWaitBound));
    EXPECT_TRUE(fs::exists(dir.Path("rec/media/big.flv")));
    // Still serving.
    EXPECT_EQ(Fetch("/x/y.js").body, "var y = 1;");
}

TEST_P(SimpleHttpSvrBodyTest, FileCutWhileSentEndsTheConnectionShort) {
    const size_t size = 16 * 1024 * 1024;
    WriteFile(dir.Path("rec/media/big.flv"), std::string(size, 'c'));
    httptest::RawClient client(port);
    ASSERT_TRUE(client.Send(Request("/media/big.flv")));
    ASSERT_TRUE(oxla_testing::WaitUntil(
        [&] { return HeldBack() > 0; },
        "the server to be refused by a full connection",
        oxla_testing::kLocalWaitBound));
    fs::resize_file(dir.Path("rec/media/big.flv"), 1024 * 1024);
    ASSERT_FALSE(client.ReadHead().empty());
    std::string rest;
    char buffer[65536];
    ssize_t n;
    while ((n = recv(client.fd, buffer, sizeof buffer, 0)) > 0) {
        rest.append(buffer, static_cast<size_t>(n));
    }
    // The connection ends instead of waiting for bytes that will never come, and leaves the
    // list at once (not at the idle check: the clock does not move here).
    EXPECT_LT(rest.size(), size);
    EXPECT_TRUE(oxla_testing::WaitUntil([&] { return Connections() == 0; },
                                        "the cut response's connection to be dropped",
                                        oxla_testing::kLocalWaitBound));
}

TEST_P(SimpleHttpSvrBodyTest, AnswersSayCloseSoTheConnectionEndsAfterTheFirstAndAnswersNoMore) {
    // Requests sent ahead in one write: the first answer (a large file, an empty file, a small
    // one) arrives whole, then the connection ends as its "Connection: close" says; nothing
    // behind it is answered, and the next connection is served as before.
    std::string big(5 * 1024 * 1024, '\0');
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>((i * 197) ^ (i >> 9));
    }
    WriteFile(dir.Path("rec/media/big.flv"), big);
    const struct {
        std::string target;
        std::string body;
    } cases[] = {{"/media/big.flv", big}, {"/media/empty.dat", ""}, {"/x/y.js", "var y = 1;"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        httptest::RawClient client(port, oxla_testing::kDefaultWaitBound);
        ASSERT_TRUE(client.Send(Request(c.target) + Request("/x/y.js") +
                                Request("/webplayer/record.html", "POST")));
        const Reply first = ReadReply(client);
        EXPECT_EQ(StatusLine(first), "HTTP/1.1 200 OK");
        EXPECT_NE(first.head.find("Connection: close\r\n"), std::string::npos) << first.head;
        EXPECT_EQ(first.body.size(), c.body.size());
        EXPECT_TRUE(first.body == c.body);
        EXPECT_TRUE(client.ReadsEnd()) << "a second answer followed the one that said close";
        ::shutdown(client.fd, SHUT_RDWR);  // the server waits for the client's end
        EXPECT_TRUE(oxla_testing::WaitUntil([&] { return Connections() == 0; },
                                            "the closed connection to leave the list",
                                            oxla_testing::kLocalWaitBound));
    }
    EXPECT_EQ(Fetch("/x/y.js").body, "var y = 1;");
}

TEST_P(SimpleHttpSvrBodyTest, LastAnswerArrivesWholeWhenTheClientSendsMoreAfterTheServerEnded) {
    // Regression: the server closed its socket as soon as the last answer was handed to the
    // system. A request the client sent after that (pipelined behind the answer it was still
    // reading) made the system reset the connection and throw away the answer's tail that
    // still waited to go out: the client read a short body, then ECONNRESET.
    std::string big(4 * 1024 * 1024, '\0');
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>((i * 151) ^ (i >> 10));
    }
    // The case needs part of the answer still in flight when the server has handed over the
    // last of it: the client reads until the server says so. On a loaded machine the client
    // can drain everything before the server's thread has handed it all over; such a try shows
    // nothing and the next one is made (a few at most).
    bool happened = false;
    for (int attempt = 0; attempt < 5 && !happened; ++attempt) {
        SCOPED_TRACE("try " + std::to_string(attempt + 1));
        const uint64_t answersOut = CHttpBase::LastAnswersOutForTesting();
        WriteFile(dir.Path("rec/media/big.flv"), big);  // a served stream is deleted
        httptest::RawClient client(port, oxla_testing::kDefaultWaitBound);
        // A small receive buffer: the answer's tail waits in the server's system, not the
        // client's.
        const int small = 16 * 1024;
        ASSERT_EQ(setsockopt(client.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
        ASSERT_TRUE(client.Send(Request("/media/big.flv")));
        const std::string head = client.ReadHead();
        ASSERT_NE(head.find("Content-Length: 4194304\r\n"), std::string::npos) << head;
        std::string got;
        while (got.size() < big.size() &&
               CHttpBase::LastAnswersOutForTesting() == answersOut) {
            const std::string piece =
                client.ReadExactly(std::min<size_t>(64 * 1024, big.size() - got.size()));
            ASSERT_FALSE(piece.empty()) << "stalled at " << got.size();
            got += piece;
        }
        happened = got.size() < big.size();
        if (happened) {
            ASSERT_TRUE(client.Send(Request("/x/y.js")));
        }
        char buffer[65536];
        ssize_t n = 0;
        while (got.size() < big.size() && (n = recv(client.fd, buffer, sizeof buffer, 0)) > 0) {
            got.append(buffer, static_cast<size_t>(n));
        }
        EXPECT_EQ(got.size(), big.size()) << "last recv " << n << ", errno " << errno;
        EXPECT_TRUE(got == big);
        EXPECT_TRUE(client.ReadsEnd()) << "an answer followed the one that said close";
        ::shutdown(client.fd, SHUT_RDWR);
        ASSERT_TRUE(oxla_testing::WaitUntil([&] { return Connections() == 0; },
                                            "the connection to leave the list",
                                            oxla_testing::kLocalWaitBound));
    }
    EXPECT_TRUE(happened) << "every try drained the answer before the server had handed it over";
}

INSTANTIATE_TEST_SUITE_P(Roads, SimpleHttpSvrBodyTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "FromFile" : "Copied";
                         });

TEST_F(SimpleHttpSvrTest, StartRefusals) {
    std::string address;
    EXPECT_EQ(OnNetwork([&] { return CSimpleHttpSvr::Start(address, dir.Path("base"), "", false, ""); }),
              QV_ERROR_ALREADY_INITIALIZED);
    CSimpleHttpSvrImp other;
    EXPECT_EQ(OnNetwork([&] { return other.Init(address, "", "", false, ""); }),
              QV_ERROR_INVALID_ARG);
    EXPECT_EQ(OnNetwork([&] { return other.Init(address, "b", "", false, "http://0.0.0.0:8080"); }),
              QV_ERROR_INVALID_ARG);
    // An explicit loopback port is used as given.
    const uint16_t free = tptest::UnusedTcpPort();
    ASSERT_EQ(OnNetwork([&] {
                  return other.Init(address, dir.Path("base"), "", false,
                                    "http://127.0.0.1:" + std::to_string(free));
              }),
              QV_OK);
    const std::string base = "http://127.0.0.1:" + std::to_string(free) + "/";
    ASSERT_EQ(address.rfind(base, 0), 0u) << address;
    // A fresh secret per start: 32 hexadecimal digits, not the running server's.
    const std::string secret = address.substr(base.size());
    EXPECT_EQ(secret.size(), 32u);
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << secret;
    EXPECT_NE("/" + secret, prefix);
    OnNetwork([&] { return other.Stop(); });
    // No secret without the system's random bytes: no server either.
    CSimpleHttpSvrImp unsecret;
    SetRandomReadForTesting([](void*, size_t, unsigned) -> ssize_t {
        errno = EIO;
        return -1;
    });
    EXPECT_EQ(OnNetwork([&] { return unsecret.Init(address, dir.Path("base"), "", false, ""); }),
              QV_ERROR_FAILURE);
    SetRandomReadForTesting(nullptr);
}

}  // namespace

using SimpleHttpSvrDeathTest = SimpleHttpSvrTest;

// The server belongs to the thread that started it; a stopped one to whichever starts it again.
TEST_F(SimpleHttpSvrDeathTest, StartAndStopOffTheServersThreadAbortNamingTheCall) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string address;
    EXPECT_DEATH(CSimpleHttpSvr::Stop(), "CSimpleHttpSvrImp::Stop called on thread");
    EXPECT_DEATH(CSimpleHttpSvr::Start(address, dir.Path("base"), "", false, ""),
                 "CSimpleHttpSvrImp::Init called on thread");
    ASSERT_EQ(OnNetwork([] { return CSimpleHttpSvr::Stop(); }), QV_OK);
    // Stopped, it has nothing a thread could race for.
    CSimpleHttpSvrImp idle;
    EXPECT_EQ(idle.Stop(), QV_OK);
}
