// The stand-in over real sockets with libcurl as the client: fixture replies per prefix, the
// record of each request, "//" paths, signatures, scripted replies and the control routes.

#include "standin_server.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <thread>

#include "standin_classroom.h"
#include "standin_test_util.h"

namespace oxla_standin {
namespace {

using oxla_testing::kDefaultWaitBound;
using test::Fetch;
using test::FetchOptions;
using test::FetchResult;
using test::Md5ByTool;

// The digests in these tests are taken over the sorted pieces with this salt appended, as in
// Md5ByTool(pieces + kSalt); the server must use the same salt for kValid to come out.
const std::string kSalt = kDefaultRequestSigningSalt;
// Expected bodies are read from this folder at run time, so editing a fixture file does not break
// the equality checks.
const std::string kFixtures = OXLA_STANDIN_FIXTURES;

// By default this is an immediate JSON reply. StopEndsDelayedReplies passes a one-hour delay to
// hold a transfer open.
ScriptedReply MakeReply(int status, std::string body,
                        std::string content_type = "application/json; charset=utf-8",
                        std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.content_type = std::move(content_type);
    reply.delay = delay;
    return reply;
}

class StandinServerTest : public ::testing::Test {
protected:
    // Each test gets its own server on the fixtures folder. ASSERT_TRUE here ends the test before
    // its body runs if Start fails, and prints the error text.
    void SetUp() override {
        StandinOptions options;
        options.fixtures_dir = kFixtures;
        m_server = std::make_unique<StandinServer>(options);
        std::string error;
        ASSERT_TRUE(m_server->Start(&error)) << error;
    }

    // Headers are "Name: value" lines. Without a Content-Type line, libcurl labels the POST body
    // as a form.
    FetchResult Post(const std::string& path, const std::string& body,
                     std::vector<std::string> headers = {}) {
        FetchOptions options;
        options.method = "POST";
        options.body = body;
        options.headers = std::move(headers);
        return Fetch(m_server->Url(path), options);
    }

    // A parse failure is recorded without stopping the test, printing the error and the text. The
    // null Value returned then yields null members, so asInt() gives 0 and the later checks fail
    // instead of crashing.
    Json::Value ParseJson(const std::string& text) {
        Json::Value value;
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string error;
        EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &error))
            << error << "\n"
            << text;
        return value;
    }

    std::unique_ptr<StandinServer> m_server;
};

TEST_F(StandinServerTest, ServesFixturesUnderEachServicePrefix) {
    const FetchResult detail = Post("/uc-api/user/detail", "");
    EXPECT_EQ(detail.code, CURLE_OK);
    EXPECT_EQ(detail.status, 200);
    EXPECT_EQ(detail.body, oxla_testing::ReadFileOrEmpty(kFixtures + "/uc-api/user/detail.json"));
    EXPECT_EQ(detail.Header("Content-Type"), "application/json; charset=utf-8");

    // The version file names the stand-in's own address for the installer.
    const FetchResult version =
        Fetch(m_server->ServiceAddress("tupianDomain") + "/pcClient/version/version.txt");
    EXPECT_EQ(version.status, 200);
    EXPECT_EQ(version.body, "1.0.0.0#" + m_server->BaseUrl() + "/files/OxlaSetup.exe");

    const FetchResult list =
        Post("/uc-api/user/classStudent/list", "{\"clientType\":1,\"courseType\":0}");
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(ParseJson(list.body)["code"].asInt(), 200);

    // An unknown path under a known prefix still gets a reply: 404 with an HTML body.
    const FetchResult missing = Post("/uc-api/user/noSuchThing", "{}");
    EXPECT_EQ(missing.status, 404);
    EXPECT_NE(missing.body.find("<html>"), std::string::npos);
    // Four requests, counting the version fetch and the 404, so the record keeps unmatched
    // requests as well.
    EXPECT_EQ(m_server->Requests().size(), 4u);
}

TEST_F(StandinServerTest, RecordsMethodPathQueryHeadersCookiesAndBody) {
    FetchOptions options;
    options.method = "POST";
    options.body = "{\"clientType\":1,\"cs\":\"abc\"}";
    options.headers = {"Content-Type: application/json", "charset: utf-8", "cs: abc"};
    options.cookie = "d_t=ticket-1; other=2";
    // The target keeps the query exactly as sent ("t%201" is not decoded), and path and query are
    // split at the '?'.
    Fetch(m_server->Url("/uc-api/user/class/hw?token=t%201&x=2"), options);
    Fetch(m_server->Url("/website/about"));

    const std::vector<RecordedRequest> requests = m_server->Requests();
    ASSERT_EQ(requests.size(), 2u);
    const RecordedRequest& post = requests[0];
    // Sequence numbers start at 1 in arrival order.
    EXPECT_EQ(post.sequence, 1u);
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.target, "/uc-api/user/class/hw?token=t%201&x=2");
    EXPECT_EQ(post.path, "/uc-api/user/class/hw");
    EXPECT_EQ(post.query, "token=t%201&x=2");
    EXPECT_EQ(post.service, "ucApiDomain");
    // Header names are matched without regard to case: "content-type", "Charset" and "cs" all find
    // what was sent.
    EXPECT_EQ(post.Header("content-type"), "application/json");
    EXPECT_EQ(post.Header("Charset"), "utf-8");
    EXPECT_EQ(post.Header("cs"), "abc");
    EXPECT_EQ(post.Header("REMOTE_ADDR"), "");  // the server library's own, not sent
    EXPECT_EQ(post.Cookie("d_t"), "ticket-1");
    EXPECT_EQ(post.Cookie("other"), "2");
    EXPECT_EQ(post.body, options.body);
    // The body has no "signature" piece, so the verdict is kNotSigned. The request is not rejected
    // because this path requires none.
    EXPECT_EQ(post.signature, SignatureVerdict::kNotSigned);
    EXPECT_FALSE(post.rejected);

    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].service, "websiteDomain");
    EXPECT_EQ(requests[1].body, "");

    // The same record through the control route.
    const FetchResult listed = Fetch(m_server->Url("/__standin/requests"));
    // The control route lists the same records in the same order as Requests().
    const Json::Value json = ParseJson(listed.body)["requests"];
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[0]["target"].asString(), post.target);
    EXPECT_EQ(json[0]["body"].asString(), post.body);
    EXPECT_EQ(json[0]["service"].asString(), "ucApiDomain");
    EXPECT_EQ(json[0]["signature"].asString(), "not-signed");
    bool saw_cookie = false;
    // Cookies come as a list of name/value objects, so the loop searches for "d_t" instead of
    // indexing by name.
    for (const Json::Value& cookie : json[0]["cookies"]) {
        saw_cookie |= cookie["name"].asString() == "d_t" && cookie["value"] == "ticket-1";
    }
    EXPECT_TRUE(saw_cookie);

    // Clearing through the control route also empties Requests(), so both views share one record.
    Post("/__standin/requests/clear", "");
    EXPECT_TRUE(m_server->Requests().empty());
}

// The statistics base address ends in "/" and its paths begin with one.
TEST_F(StandinServerTest, DoubleSlashPathReachesItsReply) {
    const std::string pieces = "classId=3&courseId=4&source=PC&userId=7";
    // The pieces are in sorted order with the digest appended last, e.g.
    // "classId=3&...&userId=7&signature=<md5 of pieces+salt>".
    const std::string body = pieces + "&signature=" + Md5ByTool(pieces + kSalt);
    // The doubled slash is sent as written, yet the fixture found is the single-slash file
    // "/tongji/trackClassCourseVideoDownload/add.json".
    const FetchResult reply =
        Post("/tongji//trackClassCourseVideoDownload/add", body,
             {"Content-Type: application/x-www-form-urlencoded", "charset: utf-8"});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, oxla_testing::ReadFileOrEmpty(
                              kFixtures + "/tongji/trackClassCourseVideoDownload/add.json"));

    // A reply scripted under the single-slash spelling also answers the "//" request below.
    m_server->SetReply("/tongji/trackLogin/add", MakeReply(200, "{\"code\":201}"));
    EXPECT_EQ(Post("/tongji//trackLogin/add", body).body, "{\"code\":201}");

    const std::vector<RecordedRequest> requests = m_server->Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The record keeps the path as sent, with its "//".
    EXPECT_EQ(requests[0].path, "/tongji//trackClassCourseVideoDownload/add");
    EXPECT_EQ(requests[0].service, "tongjiDomain");
    EXPECT_EQ(requests[0].signature, SignatureVerdict::kValid);
    EXPECT_EQ(requests[1].path, "/tongji//trackLogin/add");
    // Either spelling of a path finds the request made under the other.
    ASSERT_EQ(m_server->RequestsTo("/tongji/trackLogin/add").size(), 1u);
    EXPECT_EQ(m_server->RequestsTo("/tongji/trackLogin/add")[0].path, "/tongji//trackLogin/add");
    EXPECT_EQ(m_server->RequestsTo("//tongji//trackClassCourseVideoDownload/add").size(), 1u);
    // RequestsTo compares the whole path, so a shorter prefix of it finds nothing.
    EXPECT_TRUE(m_server->RequestsTo("/tongji/trackLogin").empty());
}

TEST_F(StandinServerTest, SignOnFormsAreCheckedAsTheServiceChecksThem) {
    // The account sign-in as the client sends it: sorted pieces, values form-encoded.
    const std::string digest = Md5ByTool("m=stu dent&p=p@ss+1&source=pc" + kSalt);
    const std::string good = "m=stu+dent&p=p%40ss%2B1&source=pc&signature=" + digest;
    const struct {
        const char* name;
        std::string body;
        bool accepted;
        SignatureVerdict verdict;
    } cases[] = {
        {"valid", good, true, SignatureVerdict::kValid},
        {"tampered", "m=stu+dent&p=p%40ss%2B2&source=pc&signature=" + digest, false,
         SignatureVerdict::kInvalid},
        {"missing", "m=stu+dent&p=p%40ss%2B1&source=pc", false, SignatureVerdict::kNotSigned},
    };
    for (const auto& c : cases) {
        // Clearing per case makes requests[0] the request of this case.
        m_server->ClearRequests();
        // The sign-on recipe sends no header; libcurl then says the form content type.
        const FetchResult reply = Post("/sso/pc/pc-lg", c.body);
        EXPECT_EQ(reply.status, 200) << c.name;
        const Json::Value json = ParseJson(reply.body);
        const std::vector<RecordedRequest> requests = m_server->Requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        EXPECT_EQ(requests[0].signature, c.verdict) << c.name;
        // This path requires a signature, which is why an unsigned body is rejected rather than
        // merely marked kNotSigned.
        EXPECT_TRUE(requests[0].signature_required) << c.name;
        EXPECT_EQ(requests[0].rejected, !c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(json["status"].asString(), "200") << c.name;
            EXPECT_EQ(json["ticket"].asString(), "standin-ticket-10001") << c.name;
        } else {
            // A status the sign-in window shows with the reply's message.
            EXPECT_EQ(json["status"].asString(), "401") << c.name;
            EXPECT_FALSE(json["message"].asString().empty()) << c.name;
            // A rejected sign-on carries X-Standin-Signature, so the reason can be seen outside
            // the JSON body.
            EXPECT_FALSE(reply.Header("X-Standin-Signature").empty()) << c.name;
        }
    }
}

TEST_F(StandinServerTest, DoubleSignedStatisticsPost) {
    const std::string inner = Md5ByTool("appType=0&platform=3&source=PC&userId=7" + kSalt);
    // The inner signature is taken over the pieces without it. It is then placed where "signature"
    // sorts, between platform and source, and the outer digest covers all pieces including it.
    const std::string pieces = "appType=0&platform=3&signature=" + inner + "&source=PC&userId=7";
    const std::string body = pieces + "&signature=" + Md5ByTool(pieces + kSalt);
    EXPECT_EQ(ParseJson(Post("/tongji//trackLogin/add", body).body)["code"].asInt(), 200);

    const std::string bad_inner = Md5ByTool("appType=0&platform=3&source=PC&userId=9" + kSalt);
    const std::string bad_pieces =
        "appType=0&platform=3&signature=" + bad_inner + "&source=PC&userId=7";
    // The outer digest is correct for bad_pieces, but the inner one was made for userId=9 while
    // the body says 7. kInvalid therefore shows that the inner signature is checked too.
    const std::string bad_body = bad_pieces + "&signature=" + Md5ByTool(bad_pieces + kSalt);
    EXPECT_EQ(ParseJson(Post("/tongji//trackLogin/add", bad_body).body)["code"].asInt(), 401);

    const std::vector<RecordedRequest> requests = m_server->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].signature, SignatureVerdict::kValid);
    EXPECT_EQ(requests[1].signature, SignatureVerdict::kInvalid);
}

TEST_F(StandinServerTest, PageOpeningAddressIsCheckedInItsQuery) {
    // Scripting an HTML success body tells it apart from the JSON 401 replies of the rejected
    // cases.
    m_server->SetReply("/sso/uc/pc-op-web",
                       MakeReply(200, "<html>page</html>", "text/html; charset=utf-8"));
    const std::string raw = "https://tk.example/report?id=5&x=1";
    // The digest uses the raw rl with its '?', '&' and '=' in sorted order (rl, tc, ud). The URL
    // sends tc, ud, rl with rl percent-encoded, so the server must decode and sort before
    // checking.
    const std::string digest = Md5ByTool("rl=" + raw + "&tc=T1&ud=42" + kSalt);
    const std::string encoded = "https%3A%2F%2Ftk.example%2Freport%3Fid%3D5%26x%3D1";
    // The service address is joined to "uc/..." without a slash, so it ends in one.
    const std::string base = m_server->ServiceAddress("ssoDomain") + "uc/pc-op-web?";

    const FetchResult good = Fetch(base + "tc=T1&ud=42&rl=" + encoded + "&signature=" + digest);
    EXPECT_EQ(good.body, "<html>page</html>");
    const FetchResult other_user =
        Fetch(base + "tc=T1&ud=43&rl=" + encoded + "&signature=" + digest);
    EXPECT_EQ(ParseJson(other_user.body)["status"].asString(), "401");
    const FetchResult unsigned_page = Fetch(base + "tc=T1&ud=42&rl=" + encoded);
    EXPECT_EQ(ParseJson(unsigned_page.body)["status"].asString(), "401");

    // Pages that need no ticket are not signed.
    EXPECT_EQ(Fetch(m_server->ServiceAddress("regsterURL")).status, 404);
    // back() is the regsterURL request. Its 404 comes from the missing fixture, not from a
    // signature refusal.
    EXPECT_FALSE(m_server->Requests().back().rejected);
}

// The homework button's road: the signed page-opening address answers 302 to its "rl" when
// that is an address of this server, and the question bank answers with its page.
TEST_F(StandinServerTest, TheSignOnPageLeadsToTheQuestionBanksPage) {
    InstallClassroomRoutes(*m_server);
    // Keeps letters, digits, '.', '-' and '_' and writes every other byte as "%XX" in upper-case
    // hex, each UTF-8 byte on its own: ' ' becomes "%20" and '<' becomes "%3C". hex[4] just holds
    // "%XX" plus its terminator, and taking the byte as unsigned char keeps std::isalnum defined
    // for bytes above 0x7F.
    const auto encode = [](const std::string& text) {
        std::string out;
        char hex[4];
        for (const unsigned char c : text) {
            if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
                out += static_cast<char>(c);
            } else {
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                out += hex;
            }
        }
        return out;
    };
    const std::string base = m_server->ServiceAddress("ssoDomain") + "uc/pc-op-web?";
    const auto open = [&](const std::string& raw) {
        const std::string digest = Md5ByTool("rl=" + raw + "&tc=T1&ud=42" + kSalt);
        return Fetch(base + "tc=T1&ud=42&rl=" + encode(raw) + "&signature=" + digest);
    };
    // As the client writes it: the query's texts form-encoded.
    const std::string raw = m_server->ServiceAddress("tkDomain") +
                            "practice/77?subId=11&foreignName=" + encode("第2课 <立方根>");
    const FetchResult moved = open(raw);
    EXPECT_EQ(moved.status, 302);
    EXPECT_EQ(moved.Header("Location"), raw);
    const FetchResult page = Fetch(raw);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("题库"), std::string::npos) << page.body;
    // The page shows foreignName decoded, with '<' and '>' escaped as HTML entities.
    EXPECT_NE(page.body.find("第2课 &lt;立方根&gt;"), std::string::npos) << page.body;
    // Correctly signed, but rl names another host, so no redirect is given and the answer is 400.
    EXPECT_EQ(open("https://elsewhere.example/practice/77").status, 400);
}

TEST_F(StandinServerTest, SignatureRulesAndBadReplyCanBeChanged) {
    m_server->SetSignatureRequired("/uc-api/user/detail", true);
    m_server->SetSignatureRequired("/sso/pc/", false);
    // Every signature refusal from here on answers with this reply instead of the built-in one.
    m_server->SetBadSignatureReply(MakeReply(403, "denied", "text/plain"));

    // An empty body has no signature, and detail now requires one, so the custom 403 comes back.
    const FetchResult detail = Post("/uc-api/user/detail", "");
    EXPECT_EQ(detail.status, 403);
    EXPECT_EQ(detail.body, "denied");
    EXPECT_EQ(Post("/sso/pc/pc-lo", "ticket=x").status, 200);
    // A signature present is still checked where none is required.
    EXPECT_EQ(Post("/sso/pc/pc-lo", "ticket=x&signature=00").status, 403);
}

TEST_F(StandinServerTest, ScriptedRepliesThroughTheControlRoute) {
    // The scripted "body" is a JSON object and is served as its text. The "//" in the scripted
    // path still matches the single-slash request.
    const FetchResult scripted = Post(
        "/__standin/reply", R"({"path":"/uc-api//user/detail","status":200,"body":{"code":300},)"
                            R"("headers":{"X-Test":"1"}})");
    ASSERT_EQ(scripted.status, 200) << scripted.body;
    const FetchResult reply = Post("/uc-api/user/detail", "");
    EXPECT_EQ(ParseJson(reply.body)["code"].asInt(), 300);
    EXPECT_EQ(reply.Header("X-Test"), "1");

    ASSERT_EQ(
        Post("/__standin/file", R"({"path":"/files/a.txt","contentBase64":"aGVsbG8="})").status,
        200);
    EXPECT_EQ(Fetch(m_server->Url("/files/a.txt")).body, "hello");

    // Each control route validates its input: a missing path, a body that is not JSON, and a field
    // of the wrong type ("chunked" as a string) each give 400. An unknown control route gives 404.
    EXPECT_EQ(Post("/__standin/reply", R"({"status":200})").status, 400);  // no path
    EXPECT_EQ(Post("/__standin/reply", "not json").status, 400);
    EXPECT_EQ(Post("/__standin/behaviour", R"({"path":"/a","chunked":"yes"})").status, 400);
    EXPECT_EQ(Post("/__standin/nothing", "{}").status, 404);

    const Json::Value addresses = ParseJson(Fetch(m_server->Url("/__standin/addresses")).body);
    // Service addresses end in "/".
    EXPECT_EQ(addresses["ucApiDomain"].asString(), m_server->BaseUrl() + "/uc-api/");

    // Reset drops the scripted reply, so the fixture answers again.
    ASSERT_EQ(Post("/__standin/reset", "").status, 200);
    EXPECT_EQ(Post("/uc-api/user/detail", "").body,
              oxla_testing::ReadFileOrEmpty(kFixtures + "/uc-api/user/detail.json"));
    // Only the request after the reset is counted, so reset also empties the record of the two
    // earlier ones.
    EXPECT_EQ(m_server->Requests().size(), 1u);  // control requests are not recorded
}

TEST_F(StandinServerTest, StopEndsDelayedReplies) {
    m_server->SetReply("/uc-api/user/detail",
                       MakeReply(200, "{}", "application/json", std::chrono::hours(1)));
    FetchResult result;
    // The client blocks for the hour-long delay, so it runs on its own thread while the test stops
    // the server.
    std::thread client([&] { result = Post("/uc-api/user/detail", ""); });
    // Waiting first for the recorded request and then for the open transfer makes Stop meet a
    // reply that is held open. Without the waits, Stop could run before the request arrives.
    ASSERT_TRUE(m_server->WaitForRequests(1, kDefaultWaitBound));
    ASSERT_TRUE(m_server->WaitForOpenTransfers(1, kDefaultWaitBound));
    m_server->Stop();
    client.join();
    // The held transfer ends with 503 rather than waiting out its delay.
    EXPECT_EQ(result.status, 503);
    m_server->Stop();  // again: nothing happens

    std::string error;
    // A stopped server does not start again, and it says why.
    EXPECT_FALSE(m_server->Start(&error));
    EXPECT_FALSE(error.empty());
}

TEST(StandinServerStartTest, StartTwiceAndStopWithoutStart) {
    // Stop on a server that never started does nothing.
    StandinServer idle(StandinOptions{});
    idle.Stop();

    StandinServer server(StandinOptions{});
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    const int port = server.Port();
    // No port was given, yet Port() reports a real one after Start.
    EXPECT_GT(port, 0);
    // Start on a running server succeeds and keeps its port.
    ASSERT_TRUE(server.Start(&error));
    EXPECT_EQ(server.Port(), port);

    // The port is taken: a second server on it fails to start.
    StandinOptions same_port;
    same_port.port = port;
    StandinServer second(same_port);
    EXPECT_FALSE(second.Start(&error));
    // The error names the port that was taken.
    EXPECT_NE(error.find(std::to_string(port)), std::string::npos) << error;
}

}  // namespace
}  // namespace oxla_standin
