// The ranged download against a server that misbehaves at random (seeded): it breaks off,
// stalls, ignores ranges and answers 200, 206 or 416 at random points. Whatever it does, the
// local file is a prefix of the content whenever a request arrives, and equals the content at
// the end.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "PLATFORM/dflvreader/testing/httprequest_test_support.h"
#include "PLATFORM/tp/core/testing/tp_socket_test_support.h"

namespace {

using dflvtest::Content;
using dflvtest::RangeOf;

class RandomServer {
public:
    RandomServer(std::string content, std::string file, uint32_t seed)
        : m_content(std::move(content)), m_file(std::move(file)), m_random(seed) {
        port = m_listener.port;
        m_thread = std::thread([this] { Run(); });
    }
    ~RandomServer() {
        const uint64_t one = 1;
        (void)!::write(m_stop, &one, sizeof one);
        m_thread.join();
        ::close(m_stop);
    }

    uint16_t port = 0;
    std::atomic<bool> stalled{false};
    std::atomic<int> requests{0};
    std::mutex mutex;        // guards violations
    std::string violations;  // what the server saw wrong, one line each

private:
    bool Readable(int fd, int ms = 30000) {
        pollfd p[2] = {{fd, POLLIN, 0}, {m_stop, POLLIN, 0}};
        return ::poll(p, 2, ms) > 0 && p[1].revents == 0;
    }
    void Violation(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        violations += what + "\n";
    }
    void Send(int fd, const std::string& bytes) {
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // The file on disk when a request arrives: a prefix, as long as the range asks for.
    void CheckFile(const std::string& range) {
        const std::string bytes = oxla_testing::ReadFileOrEmpty(m_file);
        if (m_content.compare(0, bytes.size(), bytes) != 0 || bytes.size() > m_content.size()) {
            Violation("file of " + std::to_string(bytes.size()) + " bytes is no prefix");
        }
        const std::string expected =
            bytes.empty() ? "" : "bytes=" + std::to_string(bytes.size()) + "-";
        if (range != expected) {
            Violation("range \"" + range + "\" for a file of " + std::to_string(bytes.size()));
        }
    }
    void Answer(int fd, const std::string& request) {
        const std::string range = RangeOf(request);
        CheckFile(range);
        const size_t from = range.empty() ? 0 : std::stoul(range.substr(6));
        const size_t size = m_content.size();
        // After a dozen tricks the server behaves, so every run ends.
        const int action = ++requests > 12 ? 0 : static_cast<int>(m_random() % 5);
        const std::string total = std::to_string(size);
        // (A 416 to a request without range ends the download: no server does that.)
        if (!range.empty() && (action == 3 || from >= size)) {
            Send(fd,
                 "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n"
                 "Content-Range: bytes */" +
                     total + "\r\n\r\n");
            return;
        }
        std::string head;
        std::string body;
        if (range.empty() || action == 2 || from >= size) {
            head = "HTTP/1.1 200 OK\r\n";
            body = m_content;
        } else {
            head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) +
                   "-" + std::to_string(size - 1) + "/" + total + "\r\n";
            body = m_content.substr(from);
        }
        head +=
            "Accept-Ranges: bytes\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        const size_t cut = body.empty() ? 0 : m_random() % body.size();
        if (action == 1 || (action == 2 && m_random() % 2 == 0)) {
            Send(fd, head + body.substr(0, cut));  // then the connection goes
            return;
        }
        if (action == 4) {
            Send(fd, head + body.substr(0, cut));
            stalled = true;  // until the client gives up on this connection
            char c;
            while (Readable(fd) && ::recv(fd, &c, 1, 0) > 0) {
            }
            stalled = false;
            return;
        }
        Send(fd, head + body);
        char c;
        while (Readable(fd) && ::recv(fd, &c, 1, 0) > 0) {  // until the client closes
        }
    }
    void Run() {
        while (Readable(m_listener.fd)) {
            const int fd = ::accept(m_listener.fd, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            std::string request;
            char c;
            while (request.size() < 4 || request.compare(request.size() - 4, 4, "\r\n\r\n") != 0) {
                if (!Readable(fd) || ::recv(fd, &c, 1, 0) != 1) {
                    break;
                }
                request += c;
            }
            if (request.size() >= 4) {
                Answer(fd, request);
            }
            ::close(fd);
        }
    }

    std::string m_content;
    std::string m_file;
    std::mt19937 m_random;
    tptest::Listener m_listener;
    int m_stop = ::eventfd(0, 0);
    std::thread m_thread;
};

class HttpSimpleGetPropertyTest : public dflvtest::DownloadTest {};

TEST_F(HttpSimpleGetPropertyTest, FileIsAlwaysAPrefixAndEndsEqualToTheContent) {
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed * 7919);
        const std::string content = Content(1 + random() % 300000);
        ::unlink(file.c_str());
        if (random() % 3 == 0) {  // some runs start from a partial file
            ASSERT_TRUE(
                oxla_testing::WriteFile(file, content.substr(0, random() % content.size())));
        }
        const int endedBefore = sink.ended.Count();
        sink.trace.clear();
        sink.ends.clear();
        RandomServer server(content, file, seed);
        ASSERT_EQ(Start(Url(server.port), true), QV_OK);
        const auto deadline = std::chrono::steady_clock::now() + oxla_testing::kDefaultWaitBound;
        while (sink.ended.Count() == endedBefore) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the download never ended";
            OnNetwork([&] {
                if (get->IsRetryPendingForTesting()) {
                    tptest::ManualClock::Advance(CHttpSimpleGet::kMaxRetryMs);
                } else if (server.stalled) {
                    tptest::ManualClock::Advance(CHttpSimpleGet::kWatchdogMs);
                }
                return QV_OK;
            });
            std::this_thread::yield();
        }
        EXPECT_EQ(sink.trace, "IE");
        EXPECT_EQ(sink.Ends(), std::vector<QvResult>{QV_OK});
        EXPECT_TRUE(FileBytes() == content)
            << "file of " << FileBytes().size() << " bytes, content " << content.size();
        std::lock_guard<std::mutex> lock(server.mutex);
        EXPECT_EQ(server.violations, "");
        OnNetwork([&] {
            get.Reset();
            return QV_OK;
        });
    }
}

}  // namespace
