// The recorded-lesson download against the stand-in: the sign-in query, reply variants, pause and
// resume, and partial files.
#include "voddownloadimpl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "cachefolders.h"
#include "PLATFORM/recorder/grcontainer.h"
#include "qvrecorder/httprequest.h"
#include "qvsdk/src/testing/qvsdk_test_support.h"
#include "tools/standin/test_certificates.h"
#include "qvsdk/src/testing/voddownload_fixture.h"
#include "vodtext.h"

namespace {

using qvsdk_test::DownloadPtr;
using qvsdk_test::FileSize;
using qvsdk_test::Lesson;
using qvsdk_test::RecordingSink;
using qvsdk_test::Status;
using qvsdk_test::VodDownloadTest;

// Both sign-in paths are refused with code 3, so only the queries matter. The first object keeps
// Make's defaults and reaches the webcast path; the second sets service type 1 and isVodId false
// and reaches the training path. The expected texts show how the setters encode values: trimmed
// "10+01", "-" sent as "%2D", "%" as "%25", and UTF-8 bytes percent-encoded with the space as "+".
TEST_F(VodDownloadTest, SignInQueryIsExactForClientAndTrainingSettings) {
    oxla_standin::SetVodSignInReply(m_site, oxla_standin::VodSignInRefused(3), 0);
    oxla_standin::SetVodSignInReply(m_site, oxla_standin::VodSignInRefused(3), 1);
    RecordingSink clientSink;
    DownloadPtr client = Make(&clientSink, Cache("a"), Output("a.gr"), " 10 01\t");
    ASSERT_EQ(client->StartDownload(), 0);
    ASSERT_TRUE(clientSink.WaitForEnd("the client-style sign-in to end"));

    RecordingSink trainingSink;
    DownloadPtr training = Make(&trainingSink, Cache("b"), Output("b.gr"), "v9");
    training->SetServiceType(1);
    training->SetVodId("v9", false);
    training->SetLoginInfo(" stu-1@x ", "p&w d");
    training->SetVodPwd("%1");
    training->SetNickName("李 雷");
    ASSERT_EQ(training->StartDownload(), 0);
    ASSERT_TRUE(trainingSink.WaitForEnd("the training sign-in to end"));

    auto webcast = RequestsFor(oxla_standin::kVodSignInPath);
    auto train = RequestsFor(oxla_standin::kVodTrainingSignInPath);
    ASSERT_EQ(webcast.size(), 1u);
    ASSERT_EQ(train.size(), 1u);
    EXPECT_EQ(webcast[0].method, "GET");
    EXPECT_EQ(webcast[0].query,
              "vodId=10+01&loginPassword=&password=&loginName=&nickName=&k=&device=111&userId="
              "&entryByCode=false&download=true");
    EXPECT_EQ(train[0].query,
              "vodId=v9&loginPassword=p%26w+d&password=%251&loginName=stu%2D1%40x"
              "&nickName=%E6%9D%8E+%E9%9B%B7&k=&device=111&userId=&entryByCode=true"
              "&download=true");
    // The refusal code 3 becomes the error of the status posted at percent 1, right after the
    // begin status.
    EXPECT_EQ(clientSink.Statuses(), (std::vector<Status>{{0, 0, 0}, {3, 1, 3}}));
}

// Each variant gets a fresh object, cache folder and output file. Failures expect exactly the
// begin status and one error at percent 1: -1 for a non-JSON body, the request's own failure for
// HTTP 500, QV_ERROR_UNEXPECTED for result 0, and the code itself for a refusal. Successes expect
// running at 1, running percents of at least 2 that never fall, and a finish at 100 with a whole
// package, a free folder and a cleared cache.
TEST_F(VodDownloadTest, EveryReplyVariantGivesItsStatusesOnTheMessageThreadInOrder) {
    const std::string xmlUrl = oxla_standin::PublishVodRecording(m_site, "r1", Lesson());
    struct Variant {
        const char* name;
        oxla_standin::ScriptedReply reply;
        int error;  // of the final status; 0: the download finishes
    };
    std::vector<Variant> variants = {
        {"not JSON", oxla_standin::VodSignInNotJson(), -1},
        {"server error", [] { oxla_standin::ScriptedReply r; r.status = 500; r.body = "x";
                              return r; }(), QV_ERROR_FAILURE},
        {"result 0", oxla_standin::VodSignInBody("{\"result\":\"0\"}"), QV_ERROR_UNEXPECTED},
        {"slow accept", oxla_standin::VodSignInSlow(xmlUrl, std::chrono::milliseconds(300)), 0},
        {"accept", oxla_standin::VodSignInAccepted(xmlUrl), 0},
    };
    for (int code : {2, 3, 4, 5, 6, 7, 10}) {
        variants.push_back({"refusal", oxla_standin::VodSignInRefused(code), code});
    }
    int n = 0;
    for (auto& variant : variants) {
        SCOPED_TRACE(std::string(variant.name) + " " + std::to_string(variant.error));
        oxla_standin::SetVodSignInReply(m_site, variant.reply);
        RecordingSink sink;
        const std::string tag = std::to_string(++n);
        DownloadPtr download = Make(&sink, Cache(tag), Output(tag + ".gr"));
        ASSERT_EQ(download->StartDownload(), 0);
        ASSERT_TRUE(sink.WaitForEnd("the download to end"));
        const auto statuses = sink.Statuses();
        EXPECT_TRUE(sink.AllOnMainThread());
        ASSERT_GE(statuses.size(), 2u);
        EXPECT_EQ(statuses.front(), (Status{0, 0, 0}));
        if (variant.error != 0) {
            EXPECT_EQ(statuses, (std::vector<Status>{{0, 0, 0}, {3, 1, variant.error}}));
            continue;
        }
        EXPECT_EQ(statuses[1], (Status{1, 1, 0}));
        // Stops before the last status, which is the finish and is checked on its own.
        for (size_t i = 2; i + 1 < statuses.size(); ++i) {
            EXPECT_EQ(statuses[i].status, 1);
            EXPECT_GE(statuses[i].percent, std::max(2, statuses[i - 1].percent));
        }
        EXPECT_EQ(statuses.back(), (Status{2, 100, 0}));
        ExpectPackageHolds(Output(tag + ".gr"), Lesson());
        EXPECT_FALSE(qvsdk::IsCacheFolderHeld(Cache(tag)));
        EXPECT_EQ(FileSize(Cache(tag) + "/v1.flv"), -1) << "cache files are cleared";
    }
}

// Mistyped members must neither crash nor be taken for an acceptance.
TEST(SignInReply, MistypedFieldsAreReadWithoutThrowing) {
    // Each row gives the body, the expected verdict and the xmlUrl and siteId left in the reply. A
    // numeric result 1 is accepted like "1". Mistyped members read as "" or 0. The result 7.9
    // gives code 7, and an empty object gives QV_ERROR_UNEXPECTED.
    struct Case {
        const char* body;
        int verdict;
        const char* xmlUrl;
        int siteId;
    };
    const Case cases[] = {
        {"{\"result\":1,\"xmlUrl\":\"http://h/i.xml\",\"siteId\":\"12\"}", 0, "http://h/i.xml", 12},
        {"{\"result\":\"1\",\"xmlUrl\":5,\"siteId\":[1],\"loop\":\"yes\",\"tid\":{}}", 0, "5", 0},
        {"{\"result\":\"1\",\"xmlUrl\":null,\"siteId\":1e40,\"albPort\":[]}", 0, "", 0},
        {"{\"result\":[\"1\"]}", QV_ERROR_UNEXPECTED, "", 0},
        {"{\"result\":{\"a\":1}}", QV_ERROR_UNEXPECTED, "", 0},
        {"{\"result\":null}", QV_ERROR_UNEXPECTED, "", 0},
        {"{\"result\":true}", QV_ERROR_UNEXPECTED, "", 0},
        {"{\"result\":7.9}", 7, "", 0},
        {"{}", QV_ERROR_UNEXPECTED, "", 0},
        {"[1,2]", -1, "", 0},
        {"\"1\"", -1, "", 0},
        {"", -1, "", 0},
        {"{\"result\":\"1\"", -1, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        qvsdk::SignInReply reply;
        // Preset so every row also shows that the reply is cleared, whether the body is accepted,
        // refused or unparsable.
        reply.xmlUrl = "stale";
        EXPECT_EQ(qvsdk::ParseSignInReply(c.body, &reply), c.verdict);
        EXPECT_EQ(reply.xmlUrl, c.xmlUrl);
        EXPECT_EQ(reply.siteId, c.siteId);
    }
    // A body of 100000 opening brackets must come back as not JSON, like the broken rows above.
    std::string deep(100000, '[');
    qvsdk::SignInReply reply;
    EXPECT_EQ(qvsdk::ParseSignInReply(deep, &reply), -1);
}

// The body is accepted (result 1), but the mistyped xmlUrl makes the record download's start fail.
// That failure comes from StartRecord at percent 1 as QV_ERROR_INVALID_ARG, and StartRecord's
// EndRecord frees the folder.
TEST_F(VodDownloadTest, MistypedAcceptanceEndsWithAnErrorStatus) {
    oxla_standin::SetVodSignInReply(
        m_site, oxla_standin::VodSignInBody("{\"result\":1,\"xmlUrl\":[\"x\"],\"loop\":{}}"));
    RecordingSink sink;
    DownloadPtr download = Make(&sink, Cache("m"), Output("m.gr"));
    ASSERT_EQ(download->StartDownload(), 0);
    ASSERT_TRUE(sink.WaitForEnd("the download to end"));
    EXPECT_EQ(sink.Statuses(), (std::vector<Status>{{0, 0, 0}, {3, 1, QV_ERROR_INVALID_ARG}}));
    EXPECT_FALSE(qvsdk::IsCacheFolderHeld(Cache("m")));
}

// The site stops sending v1.flv after 100000 bytes. The test pauses at that point, lifts the
// stall, and then checks that the bytes so far sit only in the package file and that no final
// status has arrived. After the resume, the second fetch must ask for the rest with a Range from
// byte 100000 and the download must finish whole.
TEST_F(VodDownloadTest, PauseAndResumeGoOnWithARangeAndEndInTheSitesFiles) {
    const auto files = Lesson();
    const std::string xmlUrl = oxla_standin::PublishVodRecording(m_site, "r2", files);
    oxla_standin::PathBehaviour stall;
    stall.stall = true;
    stall.stall_at_byte = 100000;
    m_site.SetBehaviour("/vod/r2/v1.flv", stall);
    oxla_standin::SetVodSignInReply(m_site, oxla_standin::VodSignInAccepted(xmlUrl));
    RecordingSink sink;
    DownloadPtr download = Make(&sink, Cache("p"), Output("p.gr"));
    ASSERT_EQ(download->StartDownload(), 0);
    ASSERT_TRUE(m_site.WaitForStalled("/vod/r2/v1.flv", 1, oxla_testing::kDefaultWaitBound));
    // 20 + 100000 of 305020 bytes received.
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return sink.Last().percent == 32; },
                                        "the first 100000 bytes to be reported"));

    EXPECT_EQ(download->PauseDownload(), 0);
    // Lets any report already under way arrive before the files and the final count are checked.
    DrainNetworkThreads();
    m_site.SetBehaviour("/vod/r2/v1.flv", oxla_standin::PathBehaviour{});
    EXPECT_EQ(FileSize(Cache("p") + "/v1.flv"), -1) << "the bytes went into the package only";
    EXPECT_GE(FileSize(Cache("p") + "/.qvpackage.gr"), 100000)
        << "the paused file keeps its bytes";
    EXPECT_EQ(sink.Finals(), 0);

    EXPECT_EQ(download->ResumeDownload(), 0);
    ASSERT_TRUE(sink.WaitForEnd("the resumed download to end"));
    EXPECT_EQ(sink.Last(), (Status{2, 100, 0}));
    const auto fetches = RequestsFor("/vod/r2/v1.flv");
    ASSERT_EQ(fetches.size(), 2u);
    EXPECT_EQ(fetches[0].Header("Range"), "");
    EXPECT_EQ(fetches[1].Header("Range"), "bytes=100000-");
    ExpectPackageHolds(Output("p.gr"), files);
}

// A cache folder left by an earlier run resumes with a range; a site that ignores ranges
// gets the file again from its start instead of a file with its head twice.
TEST_F(VodDownloadTest, PartialFileFromAnEarlierRunResumesOrRestarts) {
    // Each pass seeds the cache with an index and the first 1234 bytes of v1.flv, so the first
    // fetch must ask for "bytes=1234-". When the site ignores ranges, exactly one more fetch must
    // get the whole file again. Both passes must end in the same whole package.
    const auto files = Lesson();
    for (bool ignoreRange : {false, true}) {
        SCOPED_TRACE(ignoreRange ? "range ignored" : "range honoured");
        const std::string id = ignoreRange ? "r4" : "r3";
        const std::string xmlUrl = oxla_standin::PublishVodRecording(m_site, id, files);
        oxla_standin::PathBehaviour behaviour;
        behaviour.reply = ignoreRange ? oxla_standin::ReplyOverride::kIgnoreRange
                                      : oxla_standin::ReplyOverride::kNone;
        m_site.SetBehaviour("/vod/" + id + "/v1.flv", behaviour);
        ASSERT_TRUE(qvsdk::CreateDirectoryPath(Cache(id)));
        ASSERT_TRUE(oxla_testing::WriteFile(Cache(id) + "/.qvindex", oxla_standin::VodIndexXml(files)));
        ASSERT_EQ(::chmod((Cache(id) + "/.qvindex").c_str(), 0600), 0);  // as the kit makes it
        ASSERT_TRUE(oxla_testing::WriteFile(Cache(id) + "/v1.flv", files[1].content.substr(0, 1234)));
        oxla_standin::SetVodSignInReply(m_site, oxla_standin::VodSignInAccepted(xmlUrl));
        RecordingSink sink;
        DownloadPtr download = Make(&sink, Cache(id), Output(id + ".gr"));
        ASSERT_EQ(download->StartDownload(), 0);
        ASSERT_TRUE(sink.WaitForEnd("the download to end"));
        EXPECT_EQ(sink.Last(), (Status{2, 100, 0}));
        const auto fetches = RequestsFor("/vod/" + id + "/v1.flv");
        ASSERT_GE(fetches.size(), 1u);
        EXPECT_EQ(fetches[0].Header("Range"), "bytes=1234-");
        EXPECT_EQ(fetches.size(), ignoreRange ? 2u : 1u);
        ExpectPackageHolds(Output(id + ".gr"), files);
    }
}

// What the site gets wrong after accepting ends the download with the kit's code for it, and
// frees the cache folder.
TEST_F(VodDownloadTest, SiteFaultsAfterTheSignInEndWithTheirCodes) {
    // Each fault publishes its own index address. Every run must end with an error status carrying
    // the listed code and with the cache folder freed.
    const auto files = Lesson();
    struct Fault {
        const char* name;
        std::function<std::string()> publish;  // returns the index address
        int error;
    };
    const Fault faults[] = {
        {"index missing", [&] { return m_site.Url("/vod/none/index.xml"); }, QV_ERROR_NOT_FOUND},
        {"file missing",
         [&] {
             m_site.AddFile("/vod/f1/index.xml", oxla_standin::VodIndexXml(files), "text/xml");
             return m_site.Url("/vod/f1/index.xml");
         },
         QV_ERROR_NOT_FOUND},
        {"file longer than listed",
         [&] {
             // The index lists the second file as 1000 bytes while the site serves it whole, so
             // more bytes arrive than listed.
             auto shorter = files;
             shorter[1].content.resize(1000);
             const std::string url = oxla_standin::PublishVodRecording(m_site, "f2", files);
             m_site.AddFile("/vod/f2/index.xml", oxla_standin::VodIndexXml(shorter), "text/xml");
             return url;
         },
         QV_ERROR_NETWORK_INVALID_PDU},
        {"connection cut",
         [&] {
             oxla_standin::PathBehaviour cut;
             cut.reset_after_bytes = 5000;
             m_site.SetBehaviour("/vod/f3/v1.flv", cut);
             return oxla_standin::PublishVodRecording(m_site, "f3", files);
         },
         QV_ERROR_NETWORK_CONNECTION_LOST},
        {"index lists a path",
         [&] {
             // A file name with parent-folder steps must be refused rather than written outside
             // the cache.
             m_site.AddFile("/vod/f4/index.xml", "<file name=\"../../x\"/>", "text/xml");
             return m_site.Url("/vod/f4/index.xml");
         },
         QV_ERROR_NOT_AVAILABLE},
    };
    int n = 0;
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.name);
        oxla_standin::SetVodSignInReply(m_site, oxla_standin::VodSignInAccepted(fault.publish()));
        RecordingSink sink;
        const std::string tag = "e" + std::to_string(++n);
        DownloadPtr download = Make(&sink, Cache(tag), Output(tag + ".gr"));
        ASSERT_EQ(download->StartDownload(), 0);
        ASSERT_TRUE(sink.WaitForEnd("the failure"));
        EXPECT_EQ(sink.Last().status, 3);
        EXPECT_EQ(sink.Last().error, fault.error);
        EXPECT_FALSE(qvsdk::IsCacheFolderHeld(Cache(tag)));
    }
}

// The first object holds the shared folder while its file is stalled. The second is accepted but
// fails to claim the folder, so it reports VODDOWNLOAD_ERROR_FOUND at percent 1. Its cancel and
// destruction must leave the first object's claim in place, and the first must still finish once
// the stall is released.
TEST_F(VodDownloadTest, SecondObjectOnABusyFolderReportsFoundAndItsCancelSparesTheFirst) {
    const auto files = Lesson();
    const std::string xmlUrl = oxla_standin::PublishVodRecording(m_site, "r5", files);
    oxla_standin::PathBehaviour stall;
    stall.stall = true;
    m_site.SetBehaviour("/vod/r5/v1.flv", stall);
    oxla_standin::SetVodSignInReply(m_site, oxla_standin::VodSignInAccepted(xmlUrl));
    RecordingSink firstSink;
    DownloadPtr first = Make(&firstSink, Cache("shared"), Output("first.gr"));
    ASSERT_EQ(first->StartDownload(), 0);
    ASSERT_TRUE(m_site.WaitForStalled("/vod/r5/v1.flv", 1, oxla_testing::kDefaultWaitBound));

    RecordingSink secondSink;
    DownloadPtr second = Make(&secondSink, Cache("shared"), Output("second.gr"));
    ASSERT_EQ(second->StartDownload(), 0);
    ASSERT_TRUE(secondSink.WaitForEnd("the second object's report"));
    EXPECT_EQ(secondSink.Statuses(),
              (std::vector<Status>{{0, 0, 0}, {3, 1, VODDOWNLOAD_ERROR_FOUND}}));
    EXPECT_TRUE(m_log.Contains("CVodDownloadImpl::OnRequestEnd, count=1"));
    EXPECT_EQ(second->CancelDownload(), 0);
    second.reset();
    EXPECT_TRUE(qvsdk::IsCacheFolderHeld(Cache("shared")));

    m_site.ReleaseStall("/vod/r5/v1.flv");
    ASSERT_TRUE(firstSink.WaitForEnd("the first object to finish"));
    EXPECT_EQ(firstSink.Last(), (Status{2, 100, 0}));
    ExpectPackageHolds(Output("first.gr"), files);
    EXPECT_FALSE(qvsdk::IsCacheFolderHeld(Cache("shared")));
}

// The file stalls after being requested, so the folder is held at that point. In one pass a cancel
// must free the folder at once; in the other only destruction does. After the network threads
// drain, no final status may reach the sink in either pass.
TEST_F(VodDownloadTest, CancelAndDestroyFreeTheCacheFolderAndSilenceTheSink) {
    const std::string xmlUrl = oxla_standin::PublishVodRecording(m_site, "r6", Lesson());
    oxla_standin::PathBehaviour stall;
    stall.stall = true;
    m_site.SetBehaviour("/vod/r6/v1.flv", stall);
    oxla_standin::SetVodSignInReply(m_site, oxla_standin::VodSignInAccepted(xmlUrl));
    for (bool cancelFirst : {true, false}) {
        SCOPED_TRACE(cancelFirst ? "cancel" : "destroy");
        RecordingSink sink;
        const std::string cache = Cache(cancelFirst ? "c" : "d");
        DownloadPtr download = Make(&sink, cache, Output("c.gr"));
        // Counted before the start because the stalled path keeps the requests of the earlier
        // pass.
        const size_t stalledBefore = RequestsFor("/vod/r6/v1.flv").size();
        ASSERT_EQ(download->StartDownload(), 0);
        ASSERT_TRUE(oxla_testing::WaitUntil(
            [&] { return RequestsFor("/vod/r6/v1.flv").size() == stalledBefore + 1; },
            "the file request"));
        EXPECT_TRUE(qvsdk::IsCacheFolderHeld(cache));
        if (cancelFirst) {
            EXPECT_EQ(download->CancelDownload(), 0);
            EXPECT_FALSE(qvsdk::IsCacheFolderHeld(cache));
        }
        download.reset();
        EXPECT_FALSE(qvsdk::IsCacheFolderHeld(cache));
        DrainNetworkThreads();
        EXPECT_EQ(sink.Finals(), 0);
    }
}

// A cancel while the site is still answering the sign-in ends it there: the late acceptance
// starts nothing.
TEST_F(VodDownloadTest, CancelDuringSignInStartsNothingLater) {
    // The sign-in itself is stalled and cancelled. After the stall is released and every transfer
    // has closed, only the begin status may have arrived, the index must never be fetched, and the
    // folder must be free.
    const std::string xmlUrl = oxla_standin::PublishVodRecording(m_site, "r9", Lesson());
    oxla_standin::SetVodSignInReply(m_site, oxla_standin::VodSignInAccepted(xmlUrl));
    oxla_standin::PathBehaviour stall;
    stall.stall = true;
    m_site.SetBehaviour(oxla_standin::kVodSignInPath, stall);
    RecordingSink sink;
    DownloadPtr download = Make(&sink, Cache("q"), Output("q.gr"));
    ASSERT_EQ(download->StartDownload(), 0);
    ASSERT_TRUE(m_site.WaitForStalled(oxla_standin::kVodSignInPath, 1,
                                      oxla_testing::kDefaultWaitBound));
    EXPECT_EQ(download->CancelDownload(), 0);
    DrainNetworkThreads();
    m_site.ReleaseStall(oxla_standin::kVodSignInPath);
    ASSERT_TRUE(m_site.WaitForOpenTransfers(0, oxla_testing::kDefaultWaitBound));
    DrainNetworkThreads();
    ASSERT_TRUE(sink.WaitForCount(1, "the sent status"));
    EXPECT_EQ(sink.Statuses(), (std::vector<Status>{{0, 0, 0}}));
    EXPECT_TRUE(RequestsFor("/vod/r9/index.xml").empty());
    EXPECT_FALSE(qvsdk::IsCacheFolderHeld(Cache("q")));
}

// Accepted, but the output path names an existing folder. PrepareLocalFile fails before the cache
// folder is entered, so the error at percent 1 leaves no folder entry behind.
TEST_F(VodDownloadTest, LocalPathNamingAFolderReportsEleven) {
    oxla_standin::SetVodSignInReply(m_site, oxla_standin::VodSignInAccepted(m_site.Url("/i.xml")));
    ASSERT_TRUE(qvsdk::CreateDirectoryPath(Output("folder.gr")));
    RecordingSink sink;
    DownloadPtr download = Make(&sink, Cache("f"), Output("folder.gr/"));
    ASSERT_EQ(download->StartDownload(), 0);
    ASSERT_TRUE(sink.WaitForEnd("the download to end"));
    EXPECT_EQ(sink.Statuses(), (std::vector<Status>{{0, 0, 0}, {3, 1, 11}}));
    EXPECT_FALSE(qvsdk::IsCacheFolderHeld(Cache("f")));
}

// No request object means no begin status: only the error at percent 0, matching the return value.
TEST_F(VodDownloadTest, StartWithoutARequestObjectReturnsNullPointerAndReportsIt) {
    RecordingSink sink;
    DownloadPtr download = Make(&sink, Cache("n"), Output("n.gr"));
    SetCreateHttpRequestFailsForTesting(true);
    EXPECT_EQ(download->StartDownload(), QV_ERROR_NULL_POINTER);
    SetCreateHttpRequestFailsForTesting(false);
    ASSERT_TRUE(sink.WaitForEnd("the error status"));
    EXPECT_EQ(sink.Statuses(), (std::vector<Status>{{3, 0, QV_ERROR_NULL_POINTER}}));
}

// A domain with a hyphen and a port survives trimming intact, and the https scheme set for the
// process appears in the address. Domains with a path, query, user part or space, and the empty
// domain, must each be refused by StartDownload with one error at percent 0. No request may reach
// the site.
TEST_F(VodDownloadTest, DomainKeepsPortAndHyphenAndRefusesWhatWouldRedirectTheRequest) {
    DownloadPtr plain(CreateVodDownload());
    plain->SetDomain("  my-site.example:8443 \t");
    ASSERT_EQ(SetVodDownloadScheme("https"), 0);
    EXPECT_EQ(static_cast<qvsdk::CVodDownloadImpl*>(plain.get())->SignInUrlForTesting().rfind(
                  "https://my-site.example:8443/webcast/site/loginVodEnhanced?vodId=", 0),
              0u);
    EXPECT_EQ(SetVodDownloadScheme("ftp"), QV_ERROR_INVALID_ARG);
    ASSERT_EQ(SetVodDownloadScheme("http"), 0);
    for (const char* domain : {"evil.example/x?", "user@127.0.0.1", "a b", ""}) {
        SCOPED_TRACE(domain);
        RecordingSink sink;
        DownloadPtr download = Make(&sink, Cache("h"), Output("h.gr"));
        download->SetDomain(domain);
        EXPECT_EQ(download->StartDownload(), QV_ERROR_INVALID_ARG);
        ASSERT_TRUE(sink.WaitForEnd("the error status"));
        EXPECT_EQ(sink.Statuses(), (std::vector<Status>{{3, 0, QV_ERROR_INVALID_ARG}}));
    }
    EXPECT_TRUE(m_site.Requests().empty());
}

// The sign-in must still carry the encoded passwords, with "-" sent as "%2D". The log must show
// only the masked address, and no log line may hold either password.
TEST_F(VodDownloadTest, PasswordsNeverReachTheLog) {
    oxla_standin::SetVodSignInReply(m_site, oxla_standin::VodSignInRefused(4));
    RecordingSink sink;
    DownloadPtr download = Make(&sink, Cache("s"), Output("s.gr"));
    download->SetLoginInfo("student", "Secret-One");
    download->SetVodPwd("Secret-Two");
    ASSERT_EQ(download->StartDownload(), 0);
    ASSERT_TRUE(sink.WaitForEnd("the refusal"));
    const auto requests = RequestsFor(oxla_standin::kVodSignInPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].query.find("loginPassword=Secret%2DOne&password=Secret%2DTwo"),
              std::string::npos);
    EXPECT_TRUE(m_log.Contains("loginPassword=******&password=******"));
    for (const auto& line : m_log.Lines()) {
        EXPECT_EQ(line.find("Secret"), std::string::npos) << line;
    }
}

// Addresses from the site may only lead to http or https, also through a redirect.
TEST_F(VodDownloadTest, IndexAndFilesOutsideHttpAreRefused) {
    // Every index address here leads outside http or https, either directly or through the
    // redirect set on v1.flv. Each case must end with QV_ERROR_INVALID_ARG and a free folder. The
    // percent bound shows whether the refusal came before any file progress (1) or at the file
    // (2).
    const std::string xmlUrl = oxla_standin::PublishVodRecording(m_site, "r7", Lesson());
    oxla_standin::ScriptedReply redirect;
    redirect.status = 302;
    redirect.headers.push_back({"Location", "file:///etc/passwd"});
    m_site.SetReply("/vod/r7/v1.flv", redirect);
    struct Case {
        std::string xmlUrl;
        int percent;
    };
    const Case cases[] = {{"file:///etc/passwd", 1}, {"ftp://127.0.0.1/i.xml", 1}, {xmlUrl, 2}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xmlUrl);
        oxla_standin::SetVodSignInReply(m_site, oxla_standin::VodSignInAccepted(c.xmlUrl));
        RecordingSink sink;
        const std::string tag = "x" + std::to_string(++n);
        DownloadPtr download = Make(&sink, Cache(tag), Output(tag + ".gr"));
        ASSERT_EQ(download->StartDownload(), 0);
        ASSERT_TRUE(sink.WaitForEnd("the refusal"));
        const Status last = sink.Last();
        EXPECT_EQ(last.status, 3);
        EXPECT_EQ(last.error, QV_ERROR_INVALID_ARG);
        EXPECT_LE(last.percent, c.percent);
        EXPECT_FALSE(qvsdk::IsCacheFolderHeld(Cache(tag)));
    }
}

// The sink destroys the object from its finish status on the message thread. release() hands
// ownership to the sink's callback so the object is destroyed only once.
TEST_F(VodDownloadTest, SinkMayDestroyTheObjectFromItsFinalStatus) {
    const std::string xmlUrl = oxla_standin::PublishVodRecording(m_site, "r8", Lesson());
    oxla_standin::SetVodSignInReply(m_site, oxla_standin::VodSignInAccepted(xmlUrl));
    RecordingSink sink;
    DownloadPtr download = Make(&sink, Cache("z"), Output("z.gr"));
    oxla_testing::BoundedEvent destroyed;
    sink.m_onStatus = [&](IVodDownload* object, int status) {
        if (status == VODDOWNLOAD_FIHISH) {
            DestroyVodDownload(object);
            destroyed.Signal();
        }
    };
    ASSERT_EQ(download->StartDownload(), 0);
    download.release();
    ASSERT_TRUE(destroyed.WaitFor(1, "the sink to destroy the object"));
    ASSERT_TRUE(sink.WaitForEnd("the final status to be recorded"));
    ExpectPackageHolds(Output("z.gr"), Lesson());
}

// Statuses still queued when their object is destroyed never reach the sink, which the caller
// may free right after the destroy.
TEST_F(VodDownloadTest, StatusesQueuedForADestroyedObjectAreDropped) {
    // A function posted first blocks the message thread on the gate, so the statuses of this start
    // queue up behind it. The object and the sink are both destroyed before the gate opens. The
    // last posted function only signals, which shows the queued statuses were handled without
    // reaching the freed sink.
    oxla_standin::SetVodSignInReply(m_site, oxla_standin::VodSignInRefused(2));
    auto sink = std::make_unique<RecordingSink>();
    DownloadPtr download = Make(sink.get(), Cache("g"), Output("g.gr"));
    qvnet::CQvThread* main = qvnet::CThreadManager::Instance()->GetMainThread();
    std::mutex gate;  // held by the test while the message thread must wait
    std::unique_lock<std::mutex> hold(gate);
    oxla_testing::BoundedEvent blocked;
    main->PostFunction([&] {
        blocked.Signal();
        std::lock_guard<std::mutex> wait(gate);
    });
    ASSERT_TRUE(blocked.WaitFor(1, "the message thread to be held"));
    ASSERT_EQ(download->StartDownload(), 0);
    ASSERT_TRUE(m_site.WaitForRequests(1, oxla_testing::kDefaultWaitBound));
    download.reset();
    sink.reset();
    hold.unlock();
    oxla_testing::BoundedEvent drained;
    main->PostFunction([&] { drained.Signal(); });
    EXPECT_TRUE(drained.WaitFor(1, "the queued statuses to be handled"));
}

// A null object is only logged with its address as 0x0.
TEST_F(VodDownloadTest, DestroyOfNullOnlyLogs) {
    DestroyVodDownload(nullptr);
    EXPECT_TRUE(m_log.Contains("DestroyVodDownload = 0x0"));
}

// OnProcess is called directly, with no start, on the test's own thread. Running 0 and 1 become 2,
// type 9 posts nothing, and the failure carries the last running percent 50 with its error
// unchanged.
TEST_F(VodDownloadTest, RunningPercentsBelowTwoAreReportedAsTwo) {
    RecordingSink sink;
    qvsdk::CVodDownloadImpl download;
    download.SetSink(&sink);
    const std::string track = "t";
    for (int percent : {0, 1, 50}) {
        download.OnProcess(&track, 1, percent, 0);
    }
    download.OnProcess(&track, 9, 70, 0);
    download.OnProcess(&track, 3, 0, 20004);
    ASSERT_TRUE(sink.WaitForCount(4, "four statuses"));
    EXPECT_EQ(sink.Statuses(),
              (std::vector<Status>{{1, 2, 0}, {1, 2, 0}, {1, 50, 0}, {3, 50, 20004}}));
}

// A whole download logs its progress at the levels the library's lines have always had: the
// running percents at INFO like the rest, never louder. (Each start's log file is kept only
// among the newest few, so the lines cost a bounded folder.)
TEST_F(VodDownloadTest, ADownloadLogsItsLinesAtInfo) {
    // Each listed line must appear at least once, and every occurrence must be at INFO.
    const auto files = Lesson();
    const std::string xmlUrl = oxla_standin::PublishVodRecording(m_site, "lv", files);
    oxla_standin::SetVodSignInReply(m_site, oxla_standin::VodSignInAccepted(xmlUrl));
    RecordingSink sink;
    DownloadPtr download = Make(&sink, Cache("lv"), Output("lv.gr"));
    ASSERT_EQ(download->StartDownload(), 0);
    ASSERT_TRUE(sink.WaitForEnd("the download to end"));
    EXPECT_EQ(sink.Last(), (Status{2, 100, 0}));
    for (const char* line : {"StartDownload ...", "CVodDownloadImpl::OnRequestEnd  rv =",
                             "CVodDownloadImpl::OnProcess [Begin]",
                             "CVodDownloadImpl::OnProcess [Running] nPercent =",
                             "CVodDownloadImpl::OnProcess [Finish]"}) {
        const std::vector<uint32_t> levels = m_log.LevelsOf(line);
        EXPECT_FALSE(levels.empty()) << line;
        EXPECT_EQ(levels, std::vector<uint32_t>(levels.size(), QV_LOG_INFO)) << line;
    }
}

// Generates certificates in a temporary folder and starts an https test site with them. The https
// scheme is then set for the whole process.
class VodDownloadTlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        qvsdk_test::UseTestEnvironment(m_dir);
        std::string error;
        ASSERT_TRUE(oxla_standin::GenerateTestCertificates(m_dir.Path(), &m_certificates, &error))
            << error;
        oxla_standin::StandinOptions options;
        options.cert_file = m_certificates.cert_file;
        options.key_file = m_certificates.key_file;
        m_site = std::make_unique<oxla_standin::StandinServer>(options);
        ASSERT_TRUE(m_site->Start(&error)) << error;
        ASSERT_EQ(SetVodDownloadScheme("https"), 0);
    }

    oxla_testing::TempDir m_dir{"qvsdk_tls"};
    oxla_standin::TestCertificates m_certificates;
    std::unique_ptr<oxla_standin::StandinServer> m_site;
};

// The untrusted pass runs first with no CA file, so its handshake fails and it ends at percent 1
// with QV_ERROR_NETWORK_INVALID_HANDSHAKE. With the generated CA set, the same download finishes.
// A CA file that cannot be opened is refused with QV_ERROR_FILE_OPEN.
TEST_F(VodDownloadTlsTest, HttpsWorksWithTheTrustedCaAndFailsWithoutIt) {
    const auto files = Lesson();
    const std::string xmlUrl = oxla_standin::PublishVodRecording(*m_site, "t1", files);
    ASSERT_EQ(xmlUrl.rfind("https://", 0), 0u);
    oxla_standin::SetVodSignInReply(*m_site, oxla_standin::VodSignInAccepted(xmlUrl));
    for (bool trusted : {false, true}) {
        SCOPED_TRACE(trusted ? "trusted" : "untrusted");
        ASSERT_EQ(SetVodDownloadCaFile(trusted ? m_certificates.ca_file.c_str() : nullptr), 0);
        RecordingSink sink;
        const std::string name = trusted ? "yes" : "no";
        DownloadPtr download(CreateVodDownload());
        download->SetDomain(("localhost:" + std::to_string(m_site->Port())).c_str());
        download->SetVodId("t1", true);
        download->SetLocalPath(m_dir.Path(name + ".gr").c_str());
        download->SetCachePath(m_dir.Path("cache-" + name).c_str());
        download->SetSink(&sink);
        ASSERT_EQ(download->StartDownload(), 0);
        ASSERT_TRUE(sink.WaitForEnd("the download to end"));
        if (trusted) {
            EXPECT_EQ(sink.Last(), (Status{2, 100, 0}));
        } else {
            EXPECT_EQ(sink.Statuses(), (std::vector<Status>{
                                           {0, 0, 0}, {3, 1, QV_ERROR_NETWORK_INVALID_HANDSHAKE}}));
        }
    }
    EXPECT_EQ(SetVodDownloadCaFile("/nonexistent/ca.pem"), QV_ERROR_FILE_OPEN);
}

// The sign-in query carries the passwords: a redirect from https to plain http is refused
// before anything is sent there.
TEST_F(VodDownloadTlsTest, SignInIsNotRedirectedToPlainHttp) {
    // The https site answers the sign-in with a redirect to a plain-http site. The download must
    // end with QV_ERROR_INVALID_ARG at percent 1, and the plain site must see no request at all.
    ASSERT_EQ(SetVodDownloadCaFile(m_certificates.ca_file.c_str()), 0);
    oxla_standin::StandinServer plain{oxla_standin::StandinOptions{}};
    std::string error;
    ASSERT_TRUE(plain.Start(&error)) << error;
    oxla_standin::ScriptedReply redirect;
    redirect.status = 302;
    redirect.headers.push_back({"Location", plain.Url(oxla_standin::kVodSignInPath)});
    oxla_standin::SetVodSignInReply(*m_site, redirect);
    RecordingSink sink;
    DownloadPtr download(CreateVodDownload());
    download->SetDomain(("127.0.0.1:" + std::to_string(m_site->Port())).c_str());
    download->SetVodId("t2", true);
    download->SetLoginInfo("student", "Secret-One");
    download->SetLocalPath(m_dir.Path("r.gr").c_str());
    download->SetCachePath(m_dir.Path("cache-r").c_str());
    download->SetSink(&sink);
    ASSERT_EQ(download->StartDownload(), 0);
    ASSERT_TRUE(sink.WaitForEnd("the refused redirect"));
    EXPECT_EQ(sink.Statuses(), (std::vector<Status>{{0, 0, 0}, {3, 1, QV_ERROR_INVALID_ARG}}));
    EXPECT_TRUE(plain.Requests().empty());
}

}  // namespace
