// File replies and their delivery behaviours over real sockets with libcurl: ranges, ignored
// ranges, resets, chunking, empty and error replies, stalls, throttling, the count of open
// transfers, the files folder and https with a test CA.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <thread>

#include "standin_server.h"
#include "standin_test_util.h"
#include "test_certificates.h"

namespace oxla_standin {
namespace {

using oxla_testing::kDefaultWaitBound;
using oxla_testing::TempDir;
using test::Fetch;
using test::FetchOptions;
using test::FetchResult;

// The one path every fixture test serves: Start adds m_content under it, so each behaviour set on
// this path shapes the Get calls that follow.
const std::string kFile = "/files/lesson.gr";

// Cycles through the lowercase alphabet, so each byte depends on its offset (offset 27 is 'b'); a
// range or a cut body that starts or ends in the wrong place then fails the substr comparisons.
std::string Content(size_t size) {
    std::string content;
    for (size_t i = 0; i < size; ++i) {
        content.push_back(static_cast<char>('a' + i % 26));
    }
    return content;
}

class StandinDeliveryTest : public ::testing::Test {
protected:
    void SetUp() override { Start(StandinOptions{}); }

    // A test that needs other options can call Start again, which replaces the server; AddFile
    // runs only once the new server has started.
    void Start(StandinOptions options) {
        m_server = std::make_unique<StandinServer>(options);
        std::string error;
        ASSERT_TRUE(m_server->Start(&error)) << error;
        m_server->AddFile(kFile, m_content);
    }

    // With an empty range the file is fetched whole, as the first request in RangesOfAFile shows:
    // status 200 and all 100 bytes.
    FetchResult Get(const std::string& path, const std::string& range = "") {
        FetchOptions options;
        options.range = range;
        return Fetch(m_server->Url(path), options);
    }

    // 100 bytes, so the expected Content-Length is "100" and every range below is checked against
    // offsets 0 to 99.
    const std::string m_content = Content(100);
    std::unique_ptr<StandinServer> m_server;
};

TEST_F(StandinDeliveryTest, RangesOfAFile) {
    const FetchResult whole = Get(kFile);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, m_content);
    EXPECT_EQ(whole.Header("Accept-Ranges"), "bytes");
    EXPECT_EQ(whole.Header("Content-Length"), "100");

    const struct {
        const char* range;
        long status;
        const char* content_range;
        size_t first;
        size_t length;
    } cases[] = {
        {"10-19", 206, "bytes 10-19/100", 10, 10}, {"90-", 206, "bytes 90-99/100", 90, 10},
        {"95-200", 206, "bytes 95-99/100", 95, 5}, {"-5", 206, "bytes 95-99/100", 95, 5},
        {"-500", 206, "bytes 0-99/100", 0, 100},   {"100-", 416, "bytes */100", 0, 0},
        {"250-300", 416, "bytes */100", 0, 0},
    };
    for (const auto& c : cases) {
        const FetchResult part = Get(kFile, c.range);
        // Even a 416 reply must be a completed transfer, so each case checks the libcurl code as
        // well as the HTTP status.
        EXPECT_EQ(part.code, CURLE_OK) << c.range;
        EXPECT_EQ(part.status, c.status) << c.range;
        EXPECT_EQ(part.Header("Content-Range"), c.content_range) << c.range;
        EXPECT_EQ(part.body, m_content.substr(c.first, c.length)) << c.range;
    }
}

TEST_F(StandinDeliveryTest, IgnoredRangeSendsTheWholeFile) {
    PathBehaviour behaviour;
    behaviour.reply = ReplyOverride::kIgnoreRange;
    m_server->SetBehaviour(kFile, behaviour);
    // The range is still sent, but kIgnoreRange answers with the plain 200, all 100 bytes and no
    // Content-Range.
    const FetchResult reply = Get(kFile, "10-19");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, m_content);
    EXPECT_FALSE(reply.HasHeader("Content-Range"));
}

TEST_F(StandinDeliveryTest, ResetMidBodyIsAPartialTransfer) {
    PathBehaviour behaviour;
    // The connection is cut after 30 body bytes while Content-Length promised 100, so libcurl
    // reports CURLE_PARTIAL_FILE even though the status was 200.
    behaviour.reset_after_bytes = 30;
    m_server->SetBehaviour(kFile, behaviour);
    const FetchResult reply = Get(kFile);
    EXPECT_EQ(reply.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, m_content.substr(0, 30));

    // Counted within the requested range.
    const FetchResult part = Get(kFile, "50-");
    // For "50-" the 30 bytes are counted from the range's start, so the body holds offsets 50 to
    // 79, not the file's first 30 bytes.
    EXPECT_EQ(part.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, m_content.substr(50, 30));
}

TEST_F(StandinDeliveryTest, ChunkedReply) {
    PathBehaviour behaviour;
    // Chunked encoding replaces Content-Length, and the chunks must still join up to all 100
    // bytes.
    behaviour.chunked = true;
    m_server->SetBehaviour(kFile, behaviour);
    const FetchResult reply = Get(kFile);
    EXPECT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.Header("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(reply.HasHeader("Content-Length"));
    EXPECT_EQ(reply.body, m_content);

    // A chunked reply cut short.
    behaviour.reset_after_bytes = 40;
    // The behaviour keeps chunked and adds the cut, so the chunked stream ends early; only a
    // non-OK code and the first 40 bytes are checked.
    m_server->SetBehaviour(kFile, behaviour);
    const FetchResult cut = Get(kFile);
    EXPECT_NE(cut.code, CURLE_OK);
    EXPECT_EQ(cut.body, m_content.substr(0, 40));
}

// Each override replaces the file's reply whatever the range: the error ones with an HTML page,
// kZeroLength with an empty 200, and each with a Content-Length that matches its body.
TEST_F(StandinDeliveryTest, ReplyOverrides) {
    const struct {
        ReplyOverride reply;
        long status;
        bool html;
    } cases[] = {
        {ReplyOverride::kNotFound, 404, true},
        {ReplyOverride::kServerError, 500, true},
        {ReplyOverride::kZeroLength, 200, false},
    };
    for (const auto& c : cases) {
        PathBehaviour behaviour;
        behaviour.reply = c.reply;
        m_server->SetBehaviour(kFile, behaviour);
        const FetchResult reply = Get(kFile, "0-9");  // a range changes none of them
        EXPECT_EQ(reply.code, CURLE_OK) << c.status;
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body.find("<html>") == 0, c.html) << reply.body;
        EXPECT_EQ(reply.Header("Content-Type").rfind("text/html", 0) == 0, c.html);
        EXPECT_EQ(reply.Header("Content-Length"), std::to_string(reply.body.size()));
    }
    // kZeroLength was set last and stays in force, so a request without a range also gets an empty
    // body.
    EXPECT_TRUE(Get(kFile).body.empty());
}

TEST_F(StandinDeliveryTest, StallHoldsTheReplyUntilReleased) {
    PathBehaviour behaviour;
    behaviour.stall = true;
    m_server->SetBehaviour(kFile, behaviour);
    // The client thread sets done only after Get returns, so reading it as false after
    // WaitForStalled shows the reply is still held.
    std::atomic<bool> done{false};
    FetchResult result;
    std::thread client([&] {
        result = Get(kFile);
        done = true;
    });
    // Blocks for up to kDefaultWaitBound until one request on kFile is held at the gate.
    ASSERT_TRUE(m_server->WaitForStalled(kFile, 1, kDefaultWaitBound));
    EXPECT_FALSE(done);  // held before the status line
    // The join must come after the release, or the test would wait on a reply that cannot finish.
    m_server->ReleaseStall(kFile);
    client.join();
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, m_content);

    // The gate stays open for later requests until the behaviour is set again.
    EXPECT_EQ(Get(kFile).body, m_content);
}

TEST_F(StandinDeliveryTest, StallInsideTheBody) {
    PathBehaviour behaviour;
    behaviour.stall = true;
    // stall_at_byte moves the gate into the body: the first 25 bytes go out, then the reply holds.
    behaviour.stall_at_byte = 25;
    m_server->SetBehaviour(kFile, behaviour);
    oxla_testing::BoundedEvent first_part;
    FetchOptions options;
    // on_body gets the running count of received bytes; it signals once 25 have arrived, which
    // shows that the bytes before the gate reached the client while the rest was held.
    options.on_body = [&](size_t received) {
        if (received >= 25) {
            first_part.Signal();
        }
    };
    FetchResult result;
    std::thread client([&] { result = Fetch(m_server->Url(kFile), options); });
    ASSERT_TRUE(m_server->WaitForStalled(kFile, 1, kDefaultWaitBound));
    ASSERT_TRUE(first_part.WaitFor(1, "the first 25 bytes at the client"));
    m_server->ReleaseStall(kFile);
    client.join();
    EXPECT_EQ(result.code, CURLE_OK);
    EXPECT_EQ(result.body, m_content);
}

TEST_F(StandinDeliveryTest, ThrottleSendsOneSlicePerTick) {
    PathBehaviour behaviour;
    behaviour.throttle_bytes = 40;  // 100 bytes: slices of 40, 40 and 20
    m_server->SetBehaviour(kFile, behaviour);
    std::atomic<size_t> received{0};
    FetchOptions options;
    options.on_body = [&](size_t count) { received = count; };
    FetchResult result;
    std::thread client([&] { result = Fetch(m_server->Url(kFile), options); });
    // Three slices need only two ticks, so the first slice goes out without one. Each pass waits
    // until the transfer is parked for a tick, checks that the client lacks part of the file, then
    // releases one more slice.
    for (int tick = 0; tick < 2; ++tick) {
        ASSERT_TRUE(m_server->WaitForTickWaiters(1, kDefaultWaitBound));
        // The client thread writes received while this thread reads it, hence the atomic.
        EXPECT_LT(received.load(), m_content.size());
        m_server->Tick();
    }
    client.join();
    EXPECT_EQ(result.code, CURLE_OK);
    EXPECT_EQ(result.body, m_content);
}

// The run command's kind of throttle: a tick every interval, set through the control route.
TEST_F(StandinDeliveryTest, ThrottleAtARateThroughTheControlRoute) {
    FetchOptions set;
    set.method = "POST";
    // The control route takes camelCase JSON. throttleIntervalMs makes the server tick itself
    // every millisecond, so no Tick calls are needed; at 30 bytes a slice, the 90 bytes of "10-"
    // take three slices.
    set.body = R"({"path":")" + kFile + R"(","throttleBytes":30,"throttleIntervalMs":1})";
    ASSERT_EQ(Fetch(m_server->Url("/__standin/behaviour"), set).status, 200);
    const FetchResult reply = Get(kFile, "10-");
    EXPECT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, 206);
    EXPECT_EQ(reply.body, m_content.substr(10));
    // The POST to the control route is not among the recorded requests; only the file's GET is.
    EXPECT_EQ(m_server->Requests().size(), 1u);
}

TEST_F(StandinDeliveryTest, OpenTransfersCountsConcurrentDownloads) {
    PathBehaviour behaviour;
    behaviour.stall = true;
    m_server->SetBehaviour(kFile, behaviour);
    // Each thread writes only its own element, and the vector is sized before the threads start,
    // so no element moves while they run.
    std::vector<FetchResult> results(3);
    std::vector<std::thread> clients;
    for (FetchResult& result : results) {
        clients.emplace_back([&] { result = Get(kFile); });
    }
    ASSERT_TRUE(m_server->WaitForStalled(kFile, 3, kDefaultWaitBound));
    // All three replies are held at the gate at the same time, so all three count as open and the
    // peak equals them.
    EXPECT_EQ(m_server->OpenTransfers(), 3u);
    EXPECT_EQ(m_server->PeakOpenTransfers(), 3u);

    FetchOptions options;
    const FetchResult through_route = Fetch(m_server->Url("/__standin/transfers"), options);
    // The route reports the count as JSON with an "open" field, and its own request is not counted
    // among the open transfers.
    EXPECT_NE(through_route.body.find("\"open\":3"), std::string::npos) << through_route.body;

    m_server->ReleaseStall(kFile);
    for (std::thread& client : clients) {
        client.join();
    }
    for (const FetchResult& result : results) {
        EXPECT_EQ(result.body, m_content);
    }
    // The open count may fall to zero only after the clients have returned, so it is awaited
    // rather than read; the peak keeps its high mark of 3.
    EXPECT_TRUE(m_server->WaitForOpenTransfers(0, kDefaultWaitBound));
    EXPECT_EQ(m_server->PeakOpenTransfers(), 3u);
}

TEST_F(StandinDeliveryTest, StopReleasesStalledReplies) {
    PathBehaviour behaviour;
    behaviour.stall = true;
    behaviour.stall_at_byte = 10;
    m_server->SetBehaviour(kFile, behaviour);
    FetchResult result;
    std::thread client([&] { result = Get(kFile); });
    ASSERT_TRUE(m_server->WaitForStalled(kFile, 1, kDefaultWaitBound));
    // Stop lets go of the held reply without ReleaseStall, so the client has only the 10 bytes
    // sent before the gate and sees a partial transfer.
    m_server->Stop();
    client.join();
    EXPECT_EQ(result.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(result.body, m_content.substr(0, 10));
}

TEST(StandinFilesTest, FilesFolderIsServedWithRangesAndStaysInside) {
    TempDir dir;
    // course.pdf lies inside the served folder, while secret.txt sits one level above it, which
    // lets the test check that a path cannot climb out.
    ASSERT_EQ(::mkdir(dir.Path("files").c_str(), 0700), 0);
    ASSERT_TRUE(oxla_testing::WriteFile(dir.Path("files/course.pdf"), "0123456789"));
    ASSERT_TRUE(oxla_testing::WriteFile(dir.Path("secret.txt"), "secret"));
    StandinOptions options;
    options.files_dir = dir.Path("files");
    StandinServer server(options);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;

    FetchOptions range;
    range.range = "2-4";
    const FetchResult part = Fetch(server.Url("/files/course.pdf"), range);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "234");
    // A doubled slash still resolves to the same file.
    EXPECT_EQ(Fetch(server.Url("/files//course.pdf")).body, "0123456789");

    FetchOptions as_is;
    // path_as_is stops libcurl from collapsing "/../" before sending, so the server itself sees
    // the climbing path; the test requires only a non-200 status with no trace of the secret.
    as_is.path_as_is = true;
    const FetchResult escape = Fetch(server.Url("/files/../secret.txt"), as_is);
    EXPECT_NE(escape.status, 200);
    EXPECT_EQ(escape.body.find("secret"), std::string::npos);
    EXPECT_EQ(Fetch(server.Url("/files/missing.pdf")).status, 404);
}

TEST(StandinTlsTest, HttpsVerifiesAgainstTheTestCa) {
    TempDir dir;
    TestCertificates certificates;
    std::string error;
    ASSERT_TRUE(GenerateTestCertificates(dir.Path(), &certificates, &error)) << error;
    StandinOptions options;
    options.cert_file = certificates.cert_file;
    options.key_file = certificates.key_file;
    StandinServer server(options);
    ASSERT_TRUE(server.Start(&error)) << error;
    ASSERT_TRUE(server.IsTls());
    server.AddFile(kFile, "over tls");
    EXPECT_EQ(server.BaseUrl().rfind("https://127.0.0.1:", 0), 0u);

    FetchOptions trusted;
    trusted.ca_file = certificates.ca_file;
    const FetchResult good = Fetch(server.Url(kFile), trusted);
    EXPECT_EQ(good.code, CURLE_OK);
    EXPECT_EQ(good.body, "over tls");
    // Verification also passes when the server is reached as localhost, so the generated
    // certificate covers that name as well as 127.0.0.1.
    const FetchResult by_name =
        Fetch("https://localhost:" + std::to_string(server.Port()) + kFile, trusted);
    EXPECT_EQ(by_name.code, CURLE_OK);
    EXPECT_EQ(by_name.body, "over tls");

    // Without the test CA the client refuses the server.
    const FetchResult untrusted = Fetch(server.Url(kFile));
    // Without ca_file the test CA is not trusted, so verification fails before any body arrives.
    EXPECT_EQ(untrusted.code, CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_TRUE(untrusted.body.empty());
}

TEST(StandinTlsTest, MissingCertificateFailsToStart) {
    TempDir dir;
    StandinOptions options;
    options.cert_file = dir.Path("none.pem");
    options.key_file = dir.Path("none.key");
    StandinServer server(options);
    std::string error;
    // Start fails, and its error names the certificate file that is missing.
    EXPECT_FALSE(server.Start(&error));
    EXPECT_NE(error.find("none.pem"), std::string::npos) << error;
}

}  // namespace
}  // namespace oxla_standin
