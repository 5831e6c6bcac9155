// The recording reader's single-file download: fresh and ranged requests, refused or ignored
// ranges, resumes after a break, and the watchdog's reconnect.
#include "dflvreader/httprequest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "PLATFORM/dflvreader/testing/httprequest_test_support.h"
#include "tools/standin/standin_server.h"
#include "PLATFORM/tp/http/testing/http_test_support.h"

namespace {

using dflvtest::Content;
using dflvtest::RangeOf;
using dflvtest::Response;
using httptest::ScriptedServer;
using Step = ScriptedServer::Step;

class HttpSimpleGetTest : public dflvtest::DownloadTest {};

std::string Whole(const std::string& body, bool ranges = true) {
    return Response("200 OK",
                    "Content-Length: " + std::to_string(body.size()) + "\r\n" +
                        (ranges ? "Accept-Ranges: bytes\r\n" : ""),
                    body);
}

std::string Part(const std::string& content, size_t from, size_t sent = std::string::npos) {
    const std::string rest = content.substr(from);
    return Response("206 Partial Content",
                    "Content-Length: " + std::to_string(rest.size()) +
                        "\r\nAccept-Ranges: bytes\r\nContent-Range: bytes " + std::to_string(from) +
                        "-" + std::to_string(content.size() - 1) + "/" +
                        std::to_string(content.size()) + "\r\n",
                    rest.substr(0, sent));
}

TEST_F(HttpSimpleGetTest, FreshDownloadAsksForNoRangeAndReportsInitAndEndOnce) {
    const std::string content = Content(100000);  // several 32 KB writes
    ScriptedServer server({{Whole(content)}});
    ASSERT_EQ(Start(Url(server.port) + "?ticket=S3CRET", false), QV_OK);
    ASSERT_TRUE(RunToEnd());

    EXPECT_EQ(FileBytes(), content);
    EXPECT_EQ(sink.trace, "IE");
    EXPECT_FALSE(log.Contains("S3CRET"));  // addresses are logged without their query
    EXPECT_NE(server.Requests().at(0).find("?ticket=S3CRET"), std::string::npos);
    EXPECT_EQ(sink.Ends(), std::vector<QvResult>{QV_OK});
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(RangeOf(server.Requests()[0]), "");
    EXPECT_NE(server.Requests()[0].find("Referer: http://"), std::string::npos);
}

TEST_F(HttpSimpleGetTest, PartialFileAsksForTheRestAndEndsEqualToTheSource) {
    const std::string content = Content(50000);
    ASSERT_TRUE(oxla_testing::WriteFile(file, content.substr(0, 1000)));
    ScriptedServer server({{Part(content, 1000)}});
    ASSERT_EQ(Start(Url(server.port), true), QV_OK);
    ASSERT_TRUE(RunToEnd());

    EXPECT_EQ(RangeOf(server.Requests().at(0)), "bytes=1000-");
    EXPECT_EQ(FileBytes(), content);
    EXPECT_EQ(sink.trace, "IE");
}

// Ranges the server refuses: the file is either complete already, restarted from byte 0, or
// (no range was asked at all) the download fails instead of asking the same again.
TEST_F(HttpSimpleGetTest, RangeNotSatisfiableTable) {
    const std::string content = Content(5000);
    const std::string refusal = Response(
        "416 Range Not Satisfiable",
        "Content-Length: 0\r\nContent-Range: bytes */" + std::to_string(content.size()) + "\r\n",
        "");
    struct Case {
        const char* name;
        std::string initial;  // the save file before Init ("" none)
        std::vector<Step> steps;
        std::string trace;
        std::vector<QvResult> ends;
        std::string file;  // expected content afterwards
        std::vector<std::string> ranges;
    };
    const std::vector<Case> cases = {
        {"complete file: done without refetch",
         content,
         {{refusal}},
         "IE",
         {QV_OK},
         content,
         {"bytes=5000-"}},
        {"longer local file: restarted from byte 0",
         content + "junk",
         {{refusal}, {Whole(content)}},
         "IE",
         {QV_OK},
         content,
         {"bytes=5004-", ""}},
        {"416 to a request without range: fails, no loop", "", {{refusal}}, "I", {}, "", {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(file.c_str());
        if (!c.initial.empty()) {
            ASSERT_TRUE(oxla_testing::WriteFile(file, c.initial));
        }
        sink.trace.clear();
        sink.ends.clear();
        sink.inits.clear();
        const int endedBefore = sink.ended.Count();
        ScriptedServer server(c.steps);
        ASSERT_EQ(Start(Url(server.port), false), QV_OK);
        const auto deadline = std::chrono::steady_clock::now() + oxla_testing::kDefaultWaitBound;
        while (sink.ended.Count() == endedBefore && std::chrono::steady_clock::now() < deadline) {
            OnNetwork([&] {
                if (get->IsRetryPendingForTesting()) {
                    tptest::ManualClock::Advance(CHttpSimpleGet::kMaxRetryMs);
                }
                return QV_OK;
            });
        }
        ASSERT_EQ(sink.ended.Count(), endedBefore + 1);
        EXPECT_EQ(sink.trace, c.trace);
        EXPECT_EQ(sink.Ends(), c.ends);
        EXPECT_EQ(FileBytes(), c.file);
        std::vector<std::string> ranges;
        for (const std::string& request : server.Requests()) {
            ranges.push_back(RangeOf(request));
        }
        EXPECT_EQ(ranges, c.ranges);
        if (c.trace == "I") {
            EXPECT_EQ(sink.Inits(), std::vector<QvResult>{QV_ERROR_FAILURE});
        }
    }
}

TEST_F(HttpSimpleGetTest, IgnoredRangeRestartsTheFileFromByteZero) {
    const std::string content = Content(40000);
    ASSERT_TRUE(oxla_testing::WriteFile(file, std::string(1000, 'x')));  // not a prefix
    ScriptedServer server({{Whole(content)}});
    ASSERT_EQ(Start(Url(server.port), true), QV_OK);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(RangeOf(server.Requests().at(0)), "bytes=1000-");
    EXPECT_EQ(FileBytes(), content);
    EXPECT_EQ(sink.trace, "IE");
}

TEST_F(HttpSimpleGetTest, PartialAnswerAtAnotherOffsetIsRefusedAndTheFileKept) {
    const std::string content = Content(8000);
    ASSERT_TRUE(oxla_testing::WriteFile(file, content.substr(0, 1000)));
    ScriptedServer server({{Part(content, 500)}});
    ASSERT_EQ(Start(Url(server.port), false), QV_OK);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(sink.Inits(), std::vector<QvResult>{QV_ERROR_FAILURE});
    EXPECT_EQ(FileBytes(), content.substr(0, 1000));
}

// A download that itself began from a partial file breaks again: the next range is asked from
// the file's real size, not from the bytes this run received.
TEST_F(HttpSimpleGetTest, BreakResumesFromTheFileOffsetWhenRangesAreAccepted) {
    const std::string content = Content(90000);
    ASSERT_TRUE(oxla_testing::WriteFile(file, content.substr(0, 1000)));
    ScriptedServer server({{Part(content, 1000, 40000), true}, {Part(content, 41000)}});
    ASSERT_EQ(Start(Url(server.port), false), QV_OK);
    ASSERT_TRUE(RunToEnd());

    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(RangeOf(server.Requests()[1]), "bytes=41000-");
    EXPECT_EQ(FileBytes(), content);
    EXPECT_EQ(sink.trace, "IE");
    EXPECT_EQ(sink.Ends(), std::vector<QvResult>{QV_OK});
}

TEST_F(HttpSimpleGetTest, BreakWithoutRangeSupportFailsAndRemovesTheFile) {
    const std::string content = Content(90000);
    std::string cut = Whole(content, false);
    cut.resize(cut.size() - 50000);
    ScriptedServer server({{cut, true}});
    ASSERT_EQ(Start(Url(server.port), true), QV_OK);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(sink.trace, "IE");
    EXPECT_EQ(sink.Ends(), std::vector<QvResult>{QV_ERROR_FAILURE});
    EXPECT_FALSE(FileExists());
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(HttpSimpleGetTest, SilentConnectionReconnectsAfterTheWatchdog) {
    const std::string content = Content(60000);
    std::string stalled = Whole(content);
    stalled.resize(stalled.size() - 30000);  // the rest never comes on this connection
    ScriptedServer server({{stalled, false}, {Part(content, 30000)}});
    ASSERT_EQ(Start(Url(server.port), false), QV_OK);
    ASSERT_TRUE(log.WaitFor("content length=60000"));
    ASSERT_TRUE(oxla_testing::WaitUntil(
        [&] {
            uint64_t offset = 0;
            OnNetwork([&] {
                offset = get->GetOffset();
                return QV_OK;
            });
            return offset == 30000;
        },
        "the stalled answer's first 30000 bytes"));
    Advance(CHttpSimpleGet::kWatchdogMs);  // 30 s silent: not yet
    EXPECT_EQ(server.Connections(), 1);
    Advance(CHttpSimpleGet::kWatchdogMs);  // 60 s silent: reconnect
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(RangeOf(server.Requests()[1]), "bytes=30000-");
    EXPECT_EQ(FileBytes(), content);
    EXPECT_EQ(sink.trace, "IE");
}

TEST_F(HttpSimpleGetTest, BadStatusAfterReconnectEndsTheDownloadWithoutSecondInit) {
    const std::string content = Content(90000);
    std::string cut = Whole(content);
    cut.resize(cut.size() - 50000);
    ScriptedServer server(
        {{cut, true}, {Response("500 Internal Server Error", "Content-Length: 0\r\n", "")}});
    ASSERT_EQ(Start(Url(server.port), false), QV_OK);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(sink.trace, "IE");
    EXPECT_EQ(sink.Ends(), std::vector<QvResult>{QV_ERROR_FAILURE});
    EXPECT_EQ(FileBytes(), content.substr(0, 40000));  // still a prefix, kept for a resume
}

TEST_F(HttpSimpleGetTest, BodyWithoutLengthEndsAtClose) {
    const std::string content = Content(45000);
    ScriptedServer server({{Response("200 OK", "Connection: close\r\n", content), true}});
    ASSERT_EQ(Start(Url(server.port), false), QV_OK);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(sink.trace, "IE");
    EXPECT_EQ(sink.Ends(), std::vector<QvResult>{QV_OK});
    EXPECT_EQ(FileBytes(), content);
}

TEST_F(HttpSimpleGetTest, FailedFinalWriteIsNoSuccess) {
    const std::string content = Content(2000);  // below one write: only the final write
    oxla_standin::StandinServer server(oxla_standin::StandinOptions{});
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    server.AddFile("/f.bin", content);
    oxla_standin::PathBehaviour hold;
    hold.stall = true;
    server.SetBehaviour("/f.bin", hold);
    ASSERT_EQ(Start(server.Url("/f.bin"), false), QV_OK);
    ASSERT_TRUE(server.WaitForStalled("/f.bin", 1, oxla_testing::kDefaultWaitBound));
    // The save file becomes a folder before the answer comes: no write can succeed.
    ::unlink(file.c_str());
    ::mkdir(file.c_str(), 0755);
    server.ReleaseStall("/f.bin");
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(sink.trace, "IE");
    EXPECT_EQ(sink.Ends(), std::vector<QvResult>{QV_ERROR_FAILURE});
    server.Stop();
}

// The first answer resumed a partial file and the connection broke after one new byte; the
// reconnect finds no server. What was fetched stays.
TEST_F(HttpSimpleGetTest, ConnectFailureAfterResumedAnswerKeepsThePartialFile) {
    const std::string content = Content(8000);
    ASSERT_TRUE(oxla_testing::WriteFile(file, content.substr(0, 1000)));
    uint16_t port = 0;
    {
        ScriptedServer server({{Part(content, 1000, 1), true}});
        port = server.port;
        ASSERT_EQ(Start(Url(port), false), QV_OK);
        ASSERT_TRUE(log.WaitFor("OnDisconnect, inReason="));
    }
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(sink.trace, "IE");
    EXPECT_EQ(sink.Ends(), std::vector<QvResult>{QV_ERROR_FAILURE});
    EXPECT_EQ(FileBytes(), content.substr(0, 1001));
}

TEST_F(HttpSimpleGetTest, RefusedConnectionsRetryWithGrowingDelays) {
    uint16_t port = 0;
    {
        tptest::Listener closed;  // a port that nobody listens on once it goes
        port = closed.port;
    }
    ASSERT_EQ(Start(Url(port), true), QV_OK);
    const std::string attempt = "can't create connect";
    ASSERT_TRUE(log.WaitFor(attempt));
    // Attempts wait 100, 200, 400 ms: moving the clock by less does not start the next one.
    for (uint32_t delay : {100u, 200u, 400u}) {
        const int before = log.Count(attempt);
        Advance(delay - 1);
        OnNetwork([] { return QV_OK; });  // a timer pass at the new time
        OnNetwork([] { return QV_OK; });
        EXPECT_EQ(log.Count(attempt), before) << delay;
        Advance(1);
        ASSERT_TRUE(oxla_testing::WaitUntil([&] { return log.Count(attempt) > before; },
                                            "the next connection attempt"));
    }
    EXPECT_EQ(sink.trace, "");  // a resuming download keeps trying
    EXPECT_FALSE(FileExists());
}

}  // namespace
