// The sign-in routes over real HTTP: the sign-on checks the exact password, the user API
// answers only for a ticket it handed out, the statistic takes only a known user; a scripted
// reply still wins over a route.
#include "signin_password_routes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "form_signature.h"
#include "standin_test_util.h"

namespace oxla_standin::test {
namespace {

// Sorted pieces, joined, digested with the salt: the client's signing rule. A piece may hold
// several ("a=1&b=2"): a signed text signed again.
std::string Signed(const std::vector<std::string>& given) {
    // Each text is split on "&". A signed text passed in brings its own "signature" piece into the
    // new signature.
    std::vector<std::string> pieces;
    for (const std::string& text : given) {
        size_t start = 0;
        for (size_t end; (end = text.find('&', start)) != std::string::npos; start = end + 1)
            pieces.push_back(text.substr(start, end - start));
        pieces.push_back(text.substr(start));
    }
    // Whole "key=value" pieces are sorted bytewise.
    std::sort(pieces.begin(), pieces.end());
    std::string joined;
    for (const std::string& piece : pieces)
        joined += (joined.empty() ? "" : "&") + piece;
    // The lowercase-hex MD5 covers the joined pieces with the default salt appended directly, so
    // the test depends on the server using that salt.
    return joined + "&signature=" + Md5LowerHex(joined + kDefaultRequestSigningSalt);
}

class SigninRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Default options; the routes are installed only after Start succeeds.
        m_server = std::make_unique<StandinServer>(StandinOptions{});
        std::string error;
        ASSERT_TRUE(m_server->Start(&error)) << error;
        InstallPasswordSignInRoutes(*m_server);
    }
    FetchResult Post(const std::string& path, const std::string& body,
                     const std::string& cookie = "") {
        FetchOptions options;
        options.method = "POST";
        options.body = body;
        options.cookie = cookie;
        return Fetch(m_server->Url(path), options);
    }
    std::unique_ptr<StandinServer> m_server;
};

// Any difference from the stored password gives 500: a changed letter case or a trailing space. An
// unknown number gives 400.
TEST_F(SigninRoutesTest, SignOnChecksAccountAndExactPassword) {
    const struct {
        const char* account;
        const char* password;
        const char* expected;
    } cases[] = {
        {"13800000001", "Oxla#10001", R"("status":"200")"},
        {"13800000001", "oxla#10001", R"("status":"500")"},
        {"13800000001", "Oxla#10001 ", R"("status":"500")"},
        {"13900000000", "Oxla#10001", R"("status":"400")"},
    };
    for (const auto& c : cases) {
        const FetchResult reply = Post(
            "/sso/pc/pc-lg", Signed({std::string("m=") + c.account,
                                     std::string("p=") + c.password, "source=pc"}));
        EXPECT_NE(reply.body.find(c.expected), std::string::npos)
            << c.account << " / " << c.password << ": " << reply.body;
    }
    const FetchResult ok =
        Post("/sso/pc/pc-lg", Signed({"m=13800000001", "p=Oxla#10001", "source=pc"}));
    EXPECT_NE(ok.body.find(R"("ticket":"standin-ticket-10001")"), std::string::npos) << ok.body;
    EXPECT_NE(ok.body.find(R"("token":"standin-im-token-10001")"), std::string::npos);
}

TEST_F(SigninRoutesTest, UserApiAnswersOnlyForAHandedOutTicket) {
    // For both paths: a handed-out ticket gives 200, a forged ticket gives 300, and no cookie
    // gives 300.
    for (const char* path : {"/uc-api/user/detail", "/uc-api/user/getUserMemberLevel"}) {
        EXPECT_NE(Post(path, "", "d_t=standin-ticket-10001").body.find(R"("code":200)"),
                  std::string::npos)
            << path;
        EXPECT_NE(Post(path, "", "d_t=forged").body.find(R"("code":300)"), std::string::npos)
            << path;
        EXPECT_NE(Post(path, "").body.find(R"("code":300)"), std::string::npos) << path;
    }
    EXPECT_NE(Post("/uc-api/user/detail", "", "d_t=standin-ticket-10001")
                  .body.find(R"("picUrl":"/avatar/10001.png")"),
              std::string::npos);
}

TEST_F(SigninRoutesTest, StatisticTakesAKnownUserAndScriptedRepliesWin) {
    // Signing twice puts two "signature" pieces in the body. The statistic still reads userId,
    // since its parser keeps unknown keys.
    const std::string inner = Signed({"appType=0", "platform=3", "source=PC", "userId=10001"});
    EXPECT_NE(Post("/tongji/trackLogin/add", Signed({inner})).body.find(R"("code":200)"),
              std::string::npos);
    const std::string stranger = Signed({"appType=0", "platform=3", "source=PC", "userId=7"});
    // User 7 is not among the default accounts, so the statistic answers 400.
    EXPECT_NE(Post("/tongji/trackLogin/add", Signed({stranger})).body.find(R"("code":400)"),
              std::string::npos);

    ScriptedReply scripted;
    scripted.body = R"({"status":"201","sessionId":"S"})";
    m_server->SetReply("/sso/pc/pc-lg", scripted);
    // The account "x" does not exist, yet the scripted body comes back unchanged, so the route was
    // not consulted.
    EXPECT_EQ(Post("/sso/pc/pc-lg", Signed({"m=x", "p=y", "source=pc"})).body, scripted.body);
}

}  // namespace
}  // namespace oxla_standin::test
