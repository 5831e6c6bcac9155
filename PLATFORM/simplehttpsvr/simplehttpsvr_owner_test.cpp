// Whose connections the local server takes: the kernel's socket table names the owner of a
// loopback peer, another user's connect flood never takes a place nor keeps the page's requests
// out, the player's own user's flood is held to the cap, and a connection whose owner is not
// known never keeps a newcomer out. Real sockets on 127.0.0.0/8; the flood's sources are
// 127.0.0.2-127.0.0.5, so that a table of the test's can tell them from the page's.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PLATFORM/tp/http/testing/http_test_support.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/temp_dir.h"
#include "simplehttpsvr.h"
#include "simplehttpsvr_testing.h"
#include "socketowner.h"

namespace {

namespace fs = std::filesystem;

const std::string kPage = "<html><body>player page</body></html>\n";
constexpr uint32_t kNoUid = static_cast<uint32_t>(-1);

// A uid that is not the test's own.
uint32_t OtherUid() {
    return ::geteuid() == 65534 ? 65533 : 65534;
}

sockaddr_in Ipv4(const char* address, uint16_t port) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &in.sin_addr);
    return in;
}

// 127.0.0.2 to 127.0.0.9: the flood's sources.
bool IsFloodSource(const sockaddr_storage& address) {
    if (address.ss_family != AF_INET) {
        return false;
    }
    const uint32_t host = ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr);
    return host >= 0x7f000002 && host <= 0x7f000009;
}

// The flood's peers get `answer` (and `uid` with 0); every other peer is asked of the kernel.
class FloodOwnerTable : public ISocketOwnerTable {
public:
    FloodOwnerTable(QvResult answer, uint32_t uid) : m_answer(answer), m_uid(uid) {}
    QvResult PeerOwner(const SocketEnds& ends, uint32_t& uid) override {
        if (!IsFloodSource(ends.peer)) {
            return m_kernel.PeerOwner(ends, uid);
        }
        if (m_answer == QV_OK) {
            uid = m_uid;
        }
        return m_answer;
    }

private:
    CKernelSocketOwnerTable m_kernel;
    const QvResult m_answer;
    const uint32_t m_uid;
};

// Threads that connect to the server as fast as it takes the connects (each thread at most
// `ahead` connects before the server's count of indicated connections, so that the kernel's
// back-log never fills and drops the page's connect with the flood's) and close nothing: each
// keeps its sockets until the flood ends. With `fsuid` set, a thread makes its sockets as that
// user (root only).
class ConnectFlood {
public:
    struct Config {
        uint16_t port = 0;
        std::function<size_t()> indicated;  // the server's count of connections handed over
        uint32_t fsuid = kNoUid;
        size_t perThread = 0;  // 0: until Stop
    };
    explicit ConnectFlood(Config config) : m_config(std::move(config)) {
        for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
            m_threads.emplace_back([this, source] { Run(source); });
        }
    }
    ~ConnectFlood() {
        Stop();
        for (int fd : m_fds) {
            ::close(fd);
        }
    }
    // Ends the connects and joins the threads; the sockets stay open until the flood goes.
    void Stop() {
        m_stop = true;
        for (std::thread& thread : m_threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }
    size_t Made() const { return m_made.load(); }
    bool FsuidTaken() const { return m_fsuidFailures.load() == 0; }

private:
    static constexpr size_t kAhead = 16;
    static constexpr size_t kThreads = 4;  // one a source address below

    void Run(const char* source) {
        if (m_config.fsuid != kNoUid) {
            // Per thread: the kernel gives the sockets made here this user.
            ::setfsuid(m_config.fsuid);
            if (static_cast<uint32_t>(::setfsuid(kNoUid)) != m_config.fsuid) {
                ++m_fsuidFailures;
                return;
            }
        }
        std::vector<int> fds;
        const sockaddr_in from = Ipv4(source, 0);
        const sockaddr_in to = Ipv4("127.0.0.1", m_config.port);
        while (!m_stop && (m_config.perThread == 0 || fds.size() < m_config.perThread)) {
            if (m_made.load() >= m_config.indicated() + kAhead * kThreads) {
                std::this_thread::yield();
                continue;
            }
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const timeval bound{1, 0};  // a connect that is not taken ends instead of hanging
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
            if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
                ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
                if (fd >= 0) {
                    ::close(fd);
                }
                continue;
            }
            ++m_made;
            fds.push_back(fd);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fds.insert(m_fds.end(), fds.begin(), fds.end());
    }

    const Config m_config;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_made{0};
    std::atomic<size_t> m_fsuidFailures{0};
    std::mutex m_mutex;                  // guards m_fds
    std::vector<int> m_fds;              // every thread's sockets once it ended
    std::vector<std::thread> m_threads;  // last: the threads use the members above
};

class SimpleHttpSvrOwnerTest : public SimpleHttpSvrServingTest {
protected:
    void SetUp() override {
        SimpleHttpSvrServingTest::SetUp();
        fs::create_directories(dir.Path("base/webplayer"));
        fs::create_directories(dir.Path("rec"));
        oxla_testing::WriteFile(dir.Path("base/webplayer/record.html"), kPage);
    }
    void Start(std::shared_ptr<ISocketOwnerTable> table) {
        SimpleHttpSvrOptions options;
        options.socketOwners = std::move(table);
        Serve(dir.Path("base"), dir.Path("rec"), false, options);
    }
    static CSimpleHttpSvrImp& Server() { return *CSimpleHttpSvr::InstanceForTesting(); }
    ConnectFlood::Config Flood(uint32_t fsuid = kNoUid, size_t perThread = 0) {
        return {port, [] { return Server().IndicatedCountForTesting(); }, fsuid, perThread};
    }
    // The page's request on its own connection; its status line and body ("" when the
    // connection ended first). `beforeRequest` runs between the connect and the request.
    std::pair<std::string, std::string> PageRequest(const std::function<void()>& beforeRequest) {
        httptest::RawClient page(port);
        if (!page.connected) {
            return {"not connected", ""};
        }
        beforeRequest();
        if (!page.Send("GET " + prefix + "/webplayer/record.html HTTP/1.1\r\nHost: " + host +
                       "\r\n\r\n")) {
            return {"not sent", ""};
        }
        const std::string head = page.ReadHead();
        const size_t length = head.find("Content-Length: ");
        return {head.substr(0, head.find("\r\n")),
                length == std::string::npos
                    ? ""
                    : page.ReadExactly(std::stoull(head.substr(length + 16)))};
    }
    void WaitForIndicated(size_t count, const char* what) {
        WaitFor([&] { return Server().IndicatedCountForTesting() >= count; }, what);
    }
    // The counts move after a connection is indicated, on the network thread.
    void WaitFor(const std::function<bool()>& done, const char* what) {
        ASSERT_TRUE(oxla_testing::WaitUntil(done, what, oxla_testing::kLocalWaitBound));
    }

    oxla_testing::TempDir dir{"httpsvr_owner"};
};

TEST(SocketOwnerTableTest, TheKernelNamesTheUserOfALoopbackPeer) {
    struct Row {
        const char* name;
        int family;
        uint32_t fsuid;  // the user who makes the connecting socket; kNoUid the test's own
    };
    const std::vector<Row> rows = {
        {"IPv4", AF_INET, kNoUid},
        {"IPv6", AF_INET6, kNoUid},
        {"IPv4 another user's", AF_INET, OtherUid()},
        {"IPv6 another user's", AF_INET6, OtherUid()},
    };
    CKernelSocketOwnerTable table;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.fsuid != kNoUid && ::geteuid() != 0) {
            continue;  // only root makes a socket as another user
        }
        sockaddr_storage any{};
        socklen_t length = 0;
        if (row.family == AF_INET) {
            reinterpret_cast<sockaddr_in&>(any) = Ipv4("127.0.0.1", 0);
            length = sizeof(sockaddr_in);
        } else {
            auto& in6 = reinterpret_cast<sockaddr_in6&>(any);
            in6.sin6_family = AF_INET6;
            in6.sin6_addr = in6addr_loopback;
            length = sizeof(sockaddr_in6);
        }
        const int listener = ::socket(row.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&any), length) != 0) {
            ::close(listener);
            ASSERT_EQ(row.family, AF_INET6) << "no 127.0.0.1";
            continue;  // a host without ::1
        }
        ASSERT_EQ(::listen(listener, 4), 0);
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&any), &length), 0);
        int client = -1;
        // Made on a thread of its own: the user a socket belongs to is its maker's fsuid.
        std::thread([&] {
            if (row.fsuid != kNoUid && ::setfsuid(row.fsuid) >= 0 &&
                static_cast<uint32_t>(::setfsuid(kNoUid)) != row.fsuid) {
                return;
            }
            client = ::socket(row.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        }).join();
        ASSERT_GE(client, 0);
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&any), length), 0);
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(accepted, 0);

        SocketEnds ends;
        ASSERT_TRUE(ReadSocketEnds(accepted, ends));
        uint32_t uid = kNoUid;
        EXPECT_EQ(table.PeerOwner(ends, uid), QV_OK);
        EXPECT_EQ(uid, row.fsuid == kNoUid ? ::geteuid() : row.fsuid);

        // Reset and gone: the table holds no such socket any more.
        const linger abort{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(client);
        EXPECT_EQ(table.PeerOwner(ends, uid), QV_ERROR_NOT_FOUND);
        ::close(accepted);
        ::close(listener);
    }
    // A peer beyond the loopback is not asked about.
    SocketEnds remote;
    reinterpret_cast<sockaddr_in&>(remote.local) = Ipv4("127.0.0.1", 80);
    reinterpret_cast<sockaddr_in&>(remote.peer) = Ipv4("192.0.2.1", 40000);
    uint32_t uid = kNoUid;
    EXPECT_EQ(table.PeerOwner(remote, uid), QV_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(uid, kNoUid);
}

std::atomic<int> g_netlinkSockets{0};  // made through the table's replaced calls

TEST(SocketOwnerTableTest, AKernelThatDoesNotAnswerCostsOneBoundThenNothing) {
    // The question never reaches the kernel: the wait for the answer ends at its bound, and the
    // table asks no more, so that a flood of connects never costs the bound a connect.
    g_netlinkSockets = 0;
    SocketOwnerCalls calls;
    calls.socket = [](int domain, int type, int protocol) {
        ++g_netlinkSockets;
        return ::socket(domain, type, protocol);
    };
    calls.sendto = [](int, const void*, size_t size, int, const sockaddr*, socklen_t) {
        return static_cast<ssize_t>(size);
    };
    CKernelSocketOwnerTable table(50, calls);
    SocketEnds ends;
    reinterpret_cast<sockaddr_in&>(ends.local) = Ipv4("127.0.0.1", 80);
    reinterpret_cast<sockaddr_in&>(ends.peer) = Ipv4("127.0.0.1", 40000);
    uint32_t uid = kNoUid;
    EXPECT_EQ(table.PeerOwner(ends, uid), QV_ERROR_TIMEOUT);
    EXPECT_EQ(table.PeerOwner(ends, uid), QV_ERROR_TIMEOUT);
    EXPECT_EQ(g_netlinkSockets.load(), 1);
    EXPECT_EQ(uid, kNoUid);
}

struct ForeignFlood {
    const char* name;
    bool realUser;  // false: a table of the test's names another uid for the flood's sockets
};

void PrintTo(const ForeignFlood& flood, std::ostream* out) {
    *out << flood.name;
}

class SimpleHttpSvrForeignFloodTest : public SimpleHttpSvrOwnerTest,
                                      public testing::WithParamInterface<ForeignFlood> {};

TEST_P(SimpleHttpSvrForeignFloodTest, AnotherUsersConnectFloodStarvesNoPageRequest) {
    // Four threads of another user connect as fast as the server takes them and close nothing,
    // and the server's clock stands still: every place would stay within its grace for good.
    // The page connects meanwhile and says its request at once, or once the flood has made 20
    // more connects (more than a flood of 1,300 a second makes in 5 ms).
    if (GetParam().realUser && ::geteuid() != 0) {
        GTEST_SKIP() << "only root makes sockets as another user";
    }
    Start(GetParam().realUser ? nullptr : std::make_shared<FloodOwnerTable>(QV_OK, OtherUid()));
    ConnectFlood flood(Flood(GetParam().realUser ? OtherUid() : kNoUid));
    WaitForIndicated(64, "the flood to be under way");
    ASSERT_TRUE(flood.FsuidTaken());
    constexpr int kRequests = 25;
    for (const bool afterTheFlood : {false, true}) {
        for (int i = 0; i < kRequests; ++i) {
            SCOPED_TRACE(std::string(afterTheFlood ? "20 connects later" : "at once") +
                         ", request " + std::to_string(i));
            const auto [status, body] = PageRequest([&] {
                if (afterTheFlood) {
                    WaitForIndicated(flood.Made() + 20, "20 connects of the flood");
                }
            });
            EXPECT_EQ(status, "HTTP/1.1 200 OK");
            EXPECT_EQ(body, kPage);
        }
    }
    flood.Stop();
    WaitFor([&] { return Server().ForeignCountForTesting() == flood.Made(); },
            "every connect of the flood to be turned away");
    // None of the flood took a place, nor made room.
    EXPECT_EQ(Server().ForeignCountForTesting(), flood.Made());
    EXPECT_EQ(Server().RefusedCountForTesting(), 0u);
    EXPECT_EQ(Server().EvictedCountForTesting(), 0u);
    EXPECT_EQ(Server().IndicatedCountForTesting(), flood.Made() + 2 * kRequests);
}

INSTANTIATE_TEST_SUITE_P(Floods, SimpleHttpSvrForeignFloodTest,
                         testing::Values(ForeignFlood{"TableOfTheTest", false},
                                         ForeignFlood{"RealUser", true}),
                         [](const testing::TestParamInfo<ForeignFlood>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(SimpleHttpSvrOwnerTest, TheOwnUsersConnectFloodIsHeldToTheCap) {
    // The same flood by the player's own user (the kernel's table names the test's uid): 16
    // places are taken, and within their grace the rest are turned away.
    Start(nullptr);
    ConnectFlood flood(Flood(kNoUid, 100));
    WaitFor(
        [&] { return Server().RefusedCountForTesting() + Server().ConnCountForTesting() >= 400; },
        "every connect of the flood to be taken or turned away");
    flood.Stop();
    EXPECT_EQ(flood.Made(), 400u);
    EXPECT_EQ(Server().ConnCountForTesting(), 16u);
    EXPECT_EQ(Server().RefusedCountForTesting(), 400u - 16u);
    EXPECT_EQ(Server().EvictedCountForTesting(), 0u);
    EXPECT_EQ(Server().ForeignCountForTesting(), 0u);
}

TEST_F(SimpleHttpSvrOwnerTest, AConnectionOfAnUnknownOwnerNeverKeepsANewcomerOut) {
    // The table gives no answer for 127.0.0.2: 16 silent connections from there fill the server
    // within their grace. The page's connection still takes the oldest one's place, and 16 more
    // of the unknown owner make room among themselves, never with the page's.
    Start(std::make_shared<FloodOwnerTable>(QV_ERROR_TIMEOUT, 0));
    struct Sockets {
        ~Sockets() {
            for (int fd : fds) {
                ::close(fd);
            }
        }
        std::vector<int> fds;
    } silent;
    const auto connectSilent = [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval bound{60, 0};  // each read below: a hang guard only
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        const sockaddr_in from = Ipv4("127.0.0.2", 0);
        const sockaddr_in to = Ipv4("127.0.0.1", port);
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from), 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        silent.fds.push_back(fd);
    };
    for (int i = 0; i < 16; ++i) {
        connectSilent();
    }
    WaitForIndicated(16, "the server to be full");
    const auto [status, body] = PageRequest([&] {
        WaitFor([] { return Server().EvictedCountForTesting() == 1; },
                "the page's connection to take a place");
        for (int i = 0; i < 16; ++i) {
            connectSilent();
        }
        WaitFor([] { return Server().EvictedCountForTesting() == 17; },
                "16 more of the unknown owner to make room");
    });
    EXPECT_EQ(status, "HTTP/1.1 200 OK");
    EXPECT_EQ(body, kPage);
    EXPECT_EQ(Server().RefusedCountForTesting(), 0u);
    ASSERT_EQ(Server().EvictedCountForTesting(), 17u);
    // The oldest went first: the first 16 are closed.
    for (int i = 0; i < 16; ++i) {
        char byte = 0;
        EXPECT_EQ(::recv(silent.fds[static_cast<size_t>(i)], &byte, 1, 0), 0) << "silent " << i;
    }
}

}  // namespace
