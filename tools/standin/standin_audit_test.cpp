// The audit choice's route over real HTTP: only a correctly signed form reaches it (signed here
// with md5sum, independently of the stand-in's own digest), and it wants the ticket cookie,
// the "cs" header and both numbers.
#include "standin_audit_choice.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include "jsonsafe/parse.h"
#include "standin_test_util.h"

namespace oxla_standin::test {
namespace {

// "a=1&b=2" signed as the client signs it (pieces already sorted, values plain).
std::string Signed(const std::string& pieces) {
    return pieces + "&signature=" + Md5ByTool(pieces + kDefaultRequestSigningSalt);
}

TEST(AuditRouteTest, OnlyASignedFormWithTheTicketCsAndBothNumbersIsSaved) {
    StandinServer server{StandinOptions{}};
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    InstallAuditChoiceRoutes(server);
    const std::string good = Signed("classId=601&classTypeId=4294967337");
    std::string tampered = good;
    tampered.replace(0, std::string("classId=601").size(), "classId=602");
    const struct {
        std::string body;
        bool cookie, cs;
        int code;
        const char* signature;  // the stand-in's verdict header on a refusal
    } cases[] = {
        {good, true, true, 200, ""},
        {good, false, true, 401, ""},
        {good, true, false, 401, ""},
        {"classId=601&classTypeId=4294967337", true, true, 401, "missing"},
        {tampered, true, true, 401, "invalid"},
        {Signed("classId=601"), true, true, 400, ""},
        {Signed("classId=x&classTypeId=1"), true, true, 400, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        FetchOptions options;
        options.method = "POST";
        options.body = c.body;
        options.headers.push_back("Content-Type: application/x-www-form-urlencoded");
        if (c.cs) options.headers.push_back("cs: C1");
        if (c.cookie) options.cookie = "d_t=T";
        const FetchResult result = Fetch(server.Url(kSaveAuditRecordPath), options);
        EXPECT_EQ(result.status, 200);
        Json::Value root;
        ASSERT_TRUE(jsonsafe::Parse(result.body, &root)) << result.body;
        EXPECT_EQ(root["code"].asInt(), c.code) << result.body;
        EXPECT_EQ(result.Header("X-Standin-Signature"), c.signature);
    }
    const std::vector<RecordedRequest> recorded = server.RequestsTo(kSaveAuditRecordPath);
    ASSERT_EQ(recorded.size(), std::size(cases));
    EXPECT_TRUE(recorded[0].signature_required);
    EXPECT_EQ(recorded[0].signature, SignatureVerdict::kValid);
    EXPECT_TRUE(recorded[3].rejected);
}

}  // namespace
}  // namespace oxla_standin::test
