// The stand-in against hostile or heavy clients: files streamed from the disk, folders that a
// decoded NUL or a symbolic link cannot leave, a request head that trickles in, Nagle off on
// kept-alive connections, bounded waits and recordings, and JSON nested too deep.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

#include "jsonsafe/parse.h"
#include "standin_server.h"
#include "standin_test_util.h"

namespace oxla_standin {
namespace {

using oxla_testing::TempDir;
using test::Fetch;
using test::FetchOptions;
using test::FetchResult;
using test::Md5ByTool;

ScriptedReply Fine() {
    ScriptedReply reply;
    reply.body = "fine";
    return reply;
}

std::unique_ptr<StandinServer> Started(StandinOptions options) {
    auto server = std::make_unique<StandinServer>(std::move(options));
    std::string error;
    EXPECT_TRUE(server->Start(&error)) << error;
    return server;
}

FetchResult Post(const StandinServer& server, const std::string& path, const std::string& body) {
    FetchOptions options;
    options.method = "POST";
    options.body = body;
    options.headers = {"Content-Type: application/json"};
    return Fetch(server.Url(path), options);
}

// A plain client socket on 127.0.0.1, closed with the object.
class RawClient {
public:
    explicit RawClient(int port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(m_fd); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_connected; }
    bool Send(const std::string& bytes) {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Reads what arrives within `bound`; false once the peer has closed the connection.
    bool ReadFor(std::chrono::milliseconds bound) {
        pollfd fd{m_fd, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(bound.count())) <= 0) {
            return true;
        }
        char chunk[4096];
        const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            return false;
        }
        received.append(chunk, static_cast<size_t>(got));
        return true;
    }
    // Reads until `text` has arrived; false when the connection closes first.
    bool ReadUntil(const std::string& text) {
        while (received.find(text) == std::string::npos) {
            if (!ReadFor(oxla_testing::kDefaultWaitBound)) {
                return false;
            }
        }
        return true;
    }
    int fd() const { return m_fd; }

    std::string received;

private:
    int m_fd;
    bool m_connected = false;
};

int PortOf(int fd, bool peer) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                        : getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return rc == 0 && address.sin_family == AF_INET ? ntohs(address.sin_port) : -1;
}

// The server's end of `client`'s connection, found among this process's descriptors; -1 when
// there is none.
int ServerSideOf(const RawClient& client) {
    const int server_port = PortOf(client.fd(), true);
    const int client_port = PortOf(client.fd(), false);
    DIR* dir = ::opendir("/proc/self/fd");
    int found = -1;
    while (dirent* entry = dir != nullptr ? ::readdir(dir) : nullptr) {
        const int fd = atoi(entry->d_name);
        if (fd != client.fd() && PortOf(fd, false) == server_port &&
            PortOf(fd, true) == client_port) {
            found = fd;
        }
    }
    if (dir != nullptr) {
        ::closedir(dir);
    }
    return found;
}

// Largest resident size of this process so far, in KiB.
long PeakResidentKib() {
    const std::string status = oxla_testing::ReadFileOrEmpty("/proc/self/status");
    const size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
}

std::string RandomBytes(size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    return bytes;
}

TEST(StandinFileStreamTest, FilesAreStreamedNotReadWhole) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.Path("files").c_str(), 0700), 0);
    // Several slices and a part of one, checked by an independent digest.
    const std::string content = RandomBytes(3 * 1024 * 1024 + 12345);
    ASSERT_TRUE(oxla_testing::WriteFile(dir.Path("files/course.bin"), content));
    // A sparse file far larger than anything the stand-in should hold: only its tail is real.
    const std::string big = dir.Path("files/big.bin");
    const off_t big_size = off_t{256} * 1024 * 1024;
    {
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, big_size - 4), 0);
        ASSERT_EQ(::pwrite(fd, "tail", 4, big_size - 4), 4);
        ::close(fd);
    }
    StandinOptions options;
    options.files_dir = dir.Path("files");
    auto server = Started(options);

    const FetchResult whole = Fetch(server->Url("/files/course.bin"));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.size(), content.size());
    EXPECT_EQ(Md5ByTool(whole.body), Md5ByTool(content));

    FetchOptions across;
    across.range = "262100-524400";  // spans a slice boundary of the reader
    const FetchResult part = Fetch(server->Url("/files/course.bin"), across);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, content.substr(262100, 524400 - 262100 + 1));

    const long before = PeakResidentKib();
    FetchOptions tail;
    tail.range = "-4";
    const FetchResult end = Fetch(server->Url("/files/big.bin"), tail);
    EXPECT_EQ(end.status, 206);
    EXPECT_EQ(end.body, "tail");
    EXPECT_EQ(end.Header("Content-Range"), "bytes 268435452-268435455/268435456");
    FetchOptions past;
    past.range = "268435456-";
    const FetchResult unsatisfiable = Fetch(server->Url("/files/big.bin"), past);
    EXPECT_EQ(unsatisfiable.status, 416);
    EXPECT_EQ(unsatisfiable.Header("Content-Range"), "bytes */268435456");
    // Reading the file whole would have raised the peak by its size.
    EXPECT_LT(PeakResidentKib() - before, 64 * 1024);
}

// The delivery behaviours act on a file streamed from the disk as on one held in memory.
TEST(StandinFileStreamTest, DiskFilesKeepTheDeliveryBehaviours) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.Path("files").c_str(), 0700), 0);
    const std::string content = RandomBytes(600 * 1024);
    ASSERT_TRUE(oxla_testing::WriteFile(dir.Path("files/lesson.bin"), content));
    StandinOptions options;
    options.files_dir = dir.Path("files");
    auto server = Started(options);
    const std::string path = "/files/lesson.bin";

    PathBehaviour ignore;
    ignore.reply = ReplyOverride::kIgnoreRange;
    server->SetBehaviour(path, ignore);
    FetchOptions range;
    range.range = "100-199";
    const FetchResult whole = Fetch(server->Url(path), range);
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(whole.body == content);

    PathBehaviour reset;
    reset.reset_after_bytes = 300 * 1024;  // past the first slice
    server->SetBehaviour(path, reset);
    const FetchResult partial = Fetch(server->Url(path));
    EXPECT_EQ(partial.code, CURLE_PARTIAL_FILE);
    EXPECT_TRUE(partial.body == content.substr(0, 300 * 1024));

    PathBehaviour chunked;
    chunked.chunked = true;
    server->SetBehaviour(path, chunked);
    const FetchResult chunks = Fetch(server->Url(path));
    EXPECT_EQ(chunks.Header("Transfer-Encoding"), "chunked");
    EXPECT_TRUE(chunks.body == content);
}

// Hostile paths: a decoded NUL (which would cut the name short at the system call) and
// symbolic links leading out of the folder are not found; a link within the folder is.
TEST(StandinFileStreamTest, FoldersRefuseNulAndLinksLeadingOut) {
    TempDir dir;
    for (const char* sub : {"files", "fixtures", "outside"}) {
        ASSERT_EQ(::mkdir(dir.Path(sub).c_str(), 0700), 0);
    }
    ASSERT_TRUE(oxla_testing::WriteFile(dir.Path("files/a.bin"), "inside"));
    ASSERT_TRUE(oxla_testing::WriteFile(dir.Path("outside/secret.txt"), "secret"));
    ASSERT_TRUE(oxla_testing::WriteFile(dir.Path("outside/api.json"), R"({"secret":1})"));
    ASSERT_EQ(::symlink(dir.Path("outside/secret.txt").c_str(), dir.Path("files/out").c_str()), 0);
    ASSERT_EQ(::symlink("../outside", dir.Path("files/outdir").c_str()), 0);
    ASSERT_EQ(::symlink("a.bin", dir.Path("files/in").c_str()), 0);
    ASSERT_EQ(::symlink(dir.Path("outside/api.json").c_str(), dir.Path("fixtures/api.json").c_str()),
              0);
    StandinOptions options;
    options.files_dir = dir.Path("files");
    options.fixtures_dir = dir.Path("fixtures");
    auto server = Started(options);

    struct Case {
        const char* path;
        long status;
    };
    const Case cases[] = {
        {"/files/a.bin", 200},
        {"/files/in", 200},
        {"/files/a.bin%00.txt", 404},
        {"/files/out", 404},
        {"/files/outdir/secret.txt", 404},
        {"/api", 404},
        {"/api.json%00", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const FetchResult result = Fetch(server->Url(c.path));
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.body.find("secret"), std::string::npos);
        if (c.status == 200) {
            EXPECT_EQ(result.body, "inside");
        }
    }
}

// A client that sends its head a byte at a time, each byte well within the per-read time-out,
// is cut off once the whole head's deadline passes; then the worker serves others.
TEST(StandinConnectionTest, TricklingHeadIsCutOffAtItsDeadline) {
    StandinOptions options;
    options.worker_threads = 2;
    options.head_deadline = std::chrono::milliseconds(300);
    auto server = Started(options);
    server->SetReply("/ok", Fine());

    RawClient client(server->Port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.Send("GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Trickle: "));
    // Without a deadline for the whole head this goes on for a minute.
    bool open = true;
    for (int sent = 0; open && sent < 600; ++sent) {
        open = client.Send("a") && client.ReadFor(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(open) << "the server still waits for the head";
    EXPECT_EQ(client.received.find("fine"), std::string::npos);
    EXPECT_EQ(Fetch(server->Url("/ok")).body, "fine");
}

// A reply's head and body go out in two writes: with Nagle on, every kept-alive request after
// the first waits for the client's delayed acknowledgement.
TEST(StandinConnectionTest, KeptAliveConnectionsHaveNagleOff) {
    auto server = Started(StandinOptions{});
    server->SetReply("/ok", Fine());
    RawClient client(server->Port());
    ASSERT_TRUE(client.connected());
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(client.Send("GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    }
    // Both replies came on the one connection, which stays open.
    ASSERT_TRUE(client.ReadUntil("fine"));
    while (client.received.find("fine") == client.received.rfind("fine")) {
        ASSERT_TRUE(client.ReadFor(oxla_testing::kDefaultWaitBound));
    }
    const int server_side = ServerSideOf(client);
    ASSERT_GE(server_side, 0);
    int nodelay = 0;
    socklen_t length = sizeof nodelay;
    ASSERT_EQ(getsockopt(server_side, IPPROTO_TCP, TCP_NODELAY, &nodelay, &length), 0);
    EXPECT_NE(nodelay, 0);
}

TEST(StandinLimitsTest, WaitsAreBoundedWhenTheyAreGiven) {
    auto server = Started(StandinOptions{});
    const std::string limit = std::to_string(kMaxReplyWait.count());
    struct Case {
        std::string route;
        std::string member;
        std::string value;
        long status;
    };
    const Case cases[] = {
        {"reply", "delayMs", limit, 200},
        {"reply", "delayMs", std::to_string(kMaxReplyWait.count() + 1), 400},
        {"reply", "delayMs", "18446744073709551615", 400},
        {"behaviour", "throttleIntervalMs", limit, 200},
        {"behaviour", "throttleIntervalMs", "9223372036854775807", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member + "=" + c.value);
        const FetchResult result =
            Post(*server, "/__standin/" + c.route,
                 R"({"path":"/slow",")" + c.member + "\":" + c.value + "}");
        EXPECT_EQ(result.status, c.status) << result.body;
    }
}

TEST(StandinLimitsTest, OnlyTheLatestRequestsAndABodyPrefixAreKept) {
    StandinOptions options;
    options.max_recorded_requests = 3;
    options.max_recorded_body_bytes = 8;
    auto server = Started(options);
    for (int i = 1; i <= 5; ++i) {
        FetchOptions post;
        post.method = "POST";
        post.body = "body-" + std::to_string(i) + "-0123456789";
        Fetch(server->Url("/x"), post);
    }
    ASSERT_TRUE(server->WaitForRequests(5, oxla_testing::kDefaultWaitBound));
    const std::vector<RecordedRequest> kept = server->Requests();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].sequence, 3u);
    EXPECT_EQ(kept[2].sequence, 5u);
    EXPECT_EQ(kept[2].body, "body-5-0");
    EXPECT_EQ(kept[2].body_size, 17u);

    Json::Value listed;
    ASSERT_TRUE(jsonsafe::Parse(Fetch(server->Url("/__standin/requests")).body, &listed));
    ASSERT_EQ(listed["requests"].size(), 3u);
    EXPECT_EQ(listed["requests"][2]["bodySize"].asUInt64(), 17u);
}

// Hostile nesting in a control body: refused with 400 above the JSON limit, taken below it,
// and the stand-in serves on.
TEST(StandinLimitsTest, ControlBodiesNestedTooDeepAreRefused) {
    auto server = Started(StandinOptions{});
    const auto nested = [](int depth) {
        return std::string(static_cast<size_t>(depth), '[') +
               std::string(static_cast<size_t>(depth), ']');
    };
    struct Case {
        int depth;  // of the "body" member; the control object adds one level
        long status;
    };
    const Case cases[] = {
        {jsonsafe::kMaxDepth - 2, 200},
        {jsonsafe::kMaxDepth, 400},
        {100000, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        const FetchResult result =
            Post(*server, "/__standin/reply", R"({"path":"/deep","body":)" + nested(c.depth) + "}");
        EXPECT_EQ(result.status, c.status);
    }
    EXPECT_EQ(Fetch(server->Url("/deep")).status, 200);
}

}  // namespace
}  // namespace oxla_standin
