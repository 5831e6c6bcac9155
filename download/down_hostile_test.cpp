// The single-file transfer against servers that break the rules: each row of the table is a
// raw HTTP server on 127.0.0.1 that answers byte for byte what the row says (lengths that lie,
// bodies that run past their range, endless bodies, ranges ignored, files that change size).
// Whatever the server does, the transfer never ends "finished" with a wrong file and the file
// never grows past its total; where the server's file can still be had whole, it is.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "down_settings.h"
#include "down_transfer.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/temp_dir.h"

namespace oxla_download {
namespace {

using oxla_testing::ReadFileOrEmpty;
using oxla_testing::TempDir;
using oxla_testing::WriteFile;

std::string Pattern(size_t size, int seed) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 131 + i / 7 + seed * 17) & 0xFF);
    }
    return data;
}

struct RawReply {
    std::string head;  // status line and headers, without the blank line
    std::string body;
    bool endless = false;  // after body, the pattern for ever (until the client goes)
};

// One thread, one connection at a time, closed after one reply (the engine closes a connection
// the server closed). Each request's Range header is recorded; the script answers by the
// request's index.
class RawServer {
public:
    using Script = std::function<RawReply(int index, const std::string& range)>;

    // `persistent`: a connection stays open for the next request (a HEAD gets the head only)
    // until the client closes it.
    explicit RawServer(Script script, bool persistent = false)
        : m_script(std::move(script)), m_persistent(persistent) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_listen, 8) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~RawServer() {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        if (m_thread.joinable()) {
            m_thread.join();
        }
        ::close(m_listen);
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/f.bin"; }
    std::vector<std::string> Ranges() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ranges;
    }
    int Accepted() const { return m_accepted.load(); }
    // Connections the client closed (after the server's reply).
    int ClosedByClient() const { return m_closedByClient.load(); }

private:
    void Serve() {
        while (!m_stop) {
            pollfd wait{m_listen, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0) {
                continue;
            }
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            ++m_accepted;
            while (Answer(client) && m_persistent) {
            }
            ::close(client);
        }
    }

    // True when the connection may carry another request.
    bool Answer(int client) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
            if (got <= 0) {
                m_closedByClient += got == 0 ? 1 : 0;
                return false;
            }
            request.append(buffer, static_cast<size_t>(got));
        }
        std::string range;
        const size_t at = request.find("\r\nRange: ");
        if (at != std::string::npos) {
            const size_t from = at + 9;
            range = request.substr(from, request.find("\r\n", from) - from);
        }
        int index = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            index = static_cast<int>(m_ranges.size());
            m_ranges.push_back(range);
        }
        const RawReply reply = m_script(index, range);
        const bool head = request.rfind("HEAD ", 0) == 0;
        if (!Send(client, reply.head + "\r\n\r\n" + (head ? std::string() : reply.body))) {
            return false;
        }
        if (m_persistent && !reply.endless) {
            return true;
        }
        // "Endless" ends at 64 MiB: an engine that ignores its cap then fails the row by the
        // file's size instead of filling the disk.
        const std::string more = Pattern(64 * 1024, 99);
        for (int chunk = 0; reply.endless && chunk < 1024 && !m_stop && Send(client, more);
             ++chunk) {
        }
        ::shutdown(client, SHUT_WR);
        // Wait for the client's close, so that it reads everything sent before the end.
        ssize_t got = 0;
        while ((got = ::recv(client, buffer, sizeof(buffer), 0)) > 0) {
        }
        m_closedByClient += got == 0 ? 1 : 0;
        return false;
    }

    static bool Send(int client, const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t put =
                ::send(client, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (put <= 0) {
                return false;
            }
            done += static_cast<size_t>(put);
        }
        return true;
    }

    Script m_script;
    const bool m_persistent;
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_closedByClient{0};
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;  // guards m_ranges
    std::vector<std::string> m_ranges;
    std::thread m_thread;  // declared last
};

const std::string kOld = Pattern(100000, 1);  // the file the partial download began
const std::string kNew = Pattern(70000, 2);   // the server's file after it changed
constexpr size_t kHave = 30000;               // bytes of kOld already on disk

// The data as one chunk of a chunked body (without the last, empty chunk).
std::string Chunked(const std::string& data) {
    char size[32];
    snprintf(size, sizeof(size), "%zx\r\n", data.size());
    return size + data + "\r\n";
}

std::string Whole(const std::string& data) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(data.size());
}
std::string Partial(const std::string& data, size_t from) {
    return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) + "-" +
           std::to_string(data.size() - 1) + "/" + std::to_string(data.size()) +
           "\r\nContent-Length: " + std::to_string(data.size() - from);
}

struct HostileCase {
    const char* name;
    size_t have;  // bytes of kOld on disk before the transfer
    RawServer::Script script;
    bool finished;
    std::string fileAfter;            // the whole file afterwards
    std::vector<std::string> ranges;  // the Range header of each request
    bool unknownTotal = false;        // no recorded server size
    int64_t freeSpace = -1;           // the free bytes the probe tells; -1: the disk's own
    // Why it failed, where the case checks it.
    DownloadFailureCause failure = DownloadFailureCause::kNone;
};

TEST(DownHostileServerTest, NeverFinishesWrongAndRecoversWhereSound) {
    const std::string garbage = Pattern(20000, 3);
    // The ceiling of a file of unknown size.
    constexpr size_t kUnknownCap = 250000;
    const std::string rangeHeader = "bytes=" + std::to_string(kHave) + "-";
    const std::vector<HostileCase> cases = {
        {"more bytes than the length announced",
         0,
         [&](int, const std::string&) {
             return RawReply{Whole(kOld), kOld + garbage};
         },
         true,
         kOld,
         {""}},
        {"a resume with more bytes than announced",
         kHave,
         [&](int, const std::string&) {
             return RawReply{Partial(kOld, kHave), kOld.substr(kHave) + garbage};
         },
         true,
         kOld,
         {rangeHeader}},
        {"chunked past the range",
         kHave,
         [&](int, const std::string&) {
             std::string body = kOld.substr(kHave) + garbage;
             char size[32];
             snprintf(size, sizeof(size), "%zx\r\n", body.size());
             return RawReply{"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                                 std::to_string(kHave) + "-" + std::to_string(kOld.size() - 1) +
                                 "/" + std::to_string(kOld.size()) +
                                 "\r\nTransfer-Encoding: chunked",
                             size + body + "\r\n0\r\n\r\n"};
         },
         false,
         kOld,
         {rangeHeader}},
        {"close-delimited past the size",
         0,
         [&](int, const std::string&) {
             return RawReply{"HTTP/1.1 200 OK\r\nConnection: close", kOld + garbage};
         },
         false,
         kOld,
         {""}},
        {"an endless body",
         0,
         [&](int, const std::string&) {
             return RawReply{"HTTP/1.1 200 OK\r\nConnection: close", kOld, true};
         },
         false,
         kOld,
         {""}},
        {"a body that ends short",
         0,
         [&](int, const std::string&) {
             return RawReply{"HTTP/1.1 200 OK\r\nConnection: close", kOld.substr(0, 5000)};
         },
         false,
         kOld.substr(0, 5000),
         {""}},
        // Of unknown size, only a chunked body's last chunk confirms the end; a failed file stays
        // for a resume only where the server serves ranges and the bound was not the ceiling.
        {"an endless body of unknown length stops at the bound even where ranges are served",
         0,
         [&](int, const std::string&) {
             return RawReply{"HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nConnection: close",
                             kOld, true};
         },
         false,
         "",
         {""},
         true,
         -1,
         DownloadFailureCause::kSizeCeiling},
        {"a close-delimited body of unknown length is not confirmed",
         0,
         [&](int, const std::string&) {
             return RawReply{"HTTP/1.1 200 OK\r\nConnection: close", kOld};
         },
         false,
         "",
         {""},
         true},
        {"a close-delimited body of unknown length from a server that serves ranges",
         0,
         [&](int, const std::string&) {
             return RawReply{"HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nConnection: close",
                             kOld};
         },
         false,
         kOld,
         {""},
         true},
        {"a chunked body of unknown length that ends at its last chunk",
         0,
         [&](int, const std::string&) {
             return RawReply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked",
                             Chunked(kOld) + "0\r\n\r\n"};
         },
         true,
         kOld,
         {""},
         true},
        {"a chunked body of unknown length cut before its last chunk",
         0,
         [&](int, const std::string&) {
             return RawReply{"HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\n"
                             "Transfer-Encoding: chunked",
                             Chunked(kOld)};
         },
         false,
         kOld,
         {""},
         true},
        {"free space below the bound stops the body before the disk fills",
         0,
         [&](int, const std::string&) {
             return RawReply{"HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nConnection: close",
                             kOld, true};
         },
         false,
         kOld.substr(0, 50000),
         {""},
         true,
         kUnknownLengthReserve + 50000,
         DownloadFailureCause::kDiskFull},
        {"free space below the bound, from a server without ranges",
         0,
         [&](int, const std::string&) {
             return RawReply{"HTTP/1.1 200 OK\r\nConnection: close", kOld, true};
         },
         false,
         "",
         {""},
         true,
         kUnknownLengthReserve + 50000,
         DownloadFailureCause::kDiskFull},
        {"Range ignored",
         kHave,
         [&](int, const std::string&) {
             return RawReply{Whole(kOld), kOld};
         },
         true,
         kOld,
         {rangeHeader, ""}},
        {"size changed between attempts",
         kHave,
         [&](int index, const std::string&) {
             return index == 0 ? RawReply{Partial(kNew, kHave), kNew.substr(kHave)}
                               : RawReply{Whole(kNew), kNew};
         },
         true,
         kNew,
         {rangeHeader, ""}},
        {"416 after the file shrank",
         kHave,
         [&](int index, const std::string&) {
             return index == 0 ? RawReply{"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: "
                                          "bytes */20000\r\nContent-Length: 0",
                                          ""}
                               : RawReply{Whole(kNew.substr(0, 20000)), kNew.substr(0, 20000)};
         },
         true,
         kNew.substr(0, 20000),
         {rangeHeader, ""}},
        {"416 for a file already whole",
         kOld.size(),
         [&](int, const std::string&) {
             return RawReply{"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                                 std::to_string(kOld.size()) + "\r\nContent-Length: 0",
                             ""};
         },
         true,
         kOld,
         {"bytes=" + std::to_string(kOld.size()) + "-"}},
        {"416 for every request: one restart only",
         kHave,
         [&](int, const std::string&) {
             return RawReply{"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0", ""};
         },
         false,
         "",
         {rangeHeader, ""}},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("oxla_down_hostile");
        const std::string target = dir.Path("f.bin");
        ASSERT_TRUE(WriteFile(target, kOld.substr(0, c.have)));
        RawServer server(c.script);
        TransferRequest request;
        request.url = server.Url();
        request.path = target;
        request.knownTotal = c.unknownTotal ? 0 : static_cast<int64_t>(kOld.size());
        const int64_t freeSpace = c.freeSpace;
        SetFreeSpaceProbeForTesting(
            freeSpace < 0 ? FreeSpaceProbe() : [freeSpace](const std::string&) { return freeSpace; });
        TransferSettings settings;
        settings.unknownLengthCap = kUnknownCap;
        settings.lowSpeedTimeSeconds = 0;
        settings.connectTimeoutSeconds = 10;
        const TransferResult result = RunTransfer(request, settings, {});
        SetFreeSpaceProbeForTesting({});
        ReleaseIdleConnections();  // as the queue does once idle; the server waits for it
        EXPECT_EQ(result.finished, c.finished) << result.error;
        if (c.failure != DownloadFailureCause::kNone) {
            EXPECT_EQ(FailureOf(result).cause, c.failure) << result.error;
        }
        if (c.unknownTotal) {
            // A failed file that no resume could complete is not left behind.
            EXPECT_EQ(std::filesystem::exists(target), c.finished || !c.fileAfter.empty());
            EXPECT_EQ(result.removed, !std::filesystem::exists(target));
        }
        const std::string after = ReadFileOrEmpty(target);
        EXPECT_EQ(after.size(), c.fileAfter.size());
        EXPECT_TRUE(after == c.fileAfter) << "the file's bytes differ";
        EXPECT_EQ(result.fileSize, static_cast<int64_t>(after.size()));
        EXPECT_EQ(server.Ranges(), c.ranges);
        if (c.finished) {
            // A body of unknown length told no total; its end made the file whole.
            EXPECT_EQ(result.total, c.unknownTotal ? -1 : static_cast<int64_t>(c.fileAfter.size()));
        }
    }
}

// Two files from one host and the size probe before them go over one connection; a
// connection the server has closed is closed by the engine, not kept for a reuse.
TEST(DownConnectionTest, OneConnectionForProbeAndFilesAndNoneKeptOnceTheServerCloses) {
    const auto whole = [](int, const std::string&) { return RawReply{Whole(kOld), kOld}; };
    TransferSettings settings;
    settings.lowSpeedTimeSeconds = 0;
    ReleaseIdleConnections();
    {
        RawServer server(whole, true);
        TempDir dir("oxla_down_reuse");
        EXPECT_EQ(ProbeFileSize(server.Url(), settings), static_cast<int64_t>(kOld.size()));
        for (const char* name : {"a.bin", "b.bin"}) {
            TransferRequest request{server.Url(), dir.Path(name), 0};
            EXPECT_TRUE(RunTransfer(request, settings, {}).finished) << name;
            EXPECT_TRUE(ReadFileOrEmpty(dir.Path(name)) == kOld) << name;
        }
        EXPECT_EQ(server.Ranges().size(), 3u);
        EXPECT_EQ(server.Accepted(), 1);
        EXPECT_EQ(IdleConnectionCount(), 1u);
        ReleaseIdleConnections();
        EXPECT_TRUE(oxla_testing::WaitUntil([&] { return server.ClosedByClient() == 1; },
                                            "the kept connection closed"));
    }
    // This server closes its end after each reply: the engine notices at its next look and
    // closes the connection (no socket left half-closed).
    RawServer closing(whole);
    TempDir dir("oxla_down_closed");
    TransferRequest request{closing.Url(), dir.Path("c.bin"), 0};
    EXPECT_TRUE(RunTransfer(request, settings, {}).finished);
    EXPECT_TRUE(oxla_testing::WaitUntil([] { return IdleConnectionCount() == 0; },
                                        "the closed connection dropped"));
    EXPECT_TRUE(oxla_testing::WaitUntil([&] { return closing.ClosedByClient() == 1; },
                                        "the client's close"));
}

}  // namespace
}  // namespace oxla_download
