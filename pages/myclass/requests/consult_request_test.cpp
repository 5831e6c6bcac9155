// The consultation body: the Base64 packing is read back with the base64 program, and the
// signed query text follows the user's mobile number while the JSON carries the account.
#include <gtest/gtest.h>

#include <cstdio>

#include "consult_request.h"
#include "jsonsafe/parse.h"
#include "oxla_testing/temp_dir.h"
#include "app/request_signing.h"

namespace {

// The body's "track" decoded by the base64 program and parsed.
Json::Value Unpack(const std::string& body) {
    Json::Value outer;
    EXPECT_TRUE(jsonsafe::Parse(body, &outer));
    oxla_testing::TempDir dir("oxla_consult");
    const std::string file = dir.Path("track");
    oxla_testing::WriteFile(file, outer["track"].asString());
    FILE* pipe = ::popen(("base64 -d '" + file + "'").c_str(), "r");
    std::string decoded;
    char buffer[512];
    for (size_t n; pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        decoded.append(buffer, n);
    }
    if (pipe != nullptr) ::pclose(pipe);
    Json::Value inner;
    EXPECT_TRUE(jsonsafe::Parse(decoded, &inner)) << decoded;
    return inner;
}

ConsultInput Input() {
    ConsultInput in;
    in.skuId = 77;
    in.classId = 501;
    in.classTypeTitle = "Math Class";
    in.classNo = "A01";
    in.macAddress = "00-11-22-33-44-55";
    in.uuid = "uuid-1";
    in.userId = "9007199254740993";
    in.account = "alice";
    return in;
}

TEST(ConsultRequestTest, BodyPacksTheSignedParameters) {
    const ConsultInput in = Input();
    const std::string query = ConsultQueryText(in);
    EXPECT_EQ(query,
              "skuCode=77&appType=999&platform=997&channel=nomal&scene=study_index"
              "&position=c_lbbjgqzx_studyconsult&action=econsult"
              "&deviceId=OxlaClient_00-11-22-33-44-55&serialNumber=OxlaClient_uuid-1"
              "&userId=9007199254740993&idfaOrImei=-1&debug=false&wx=-1&mobile=-1");
    const Json::Value inner = Unpack(BuildConsultBody(in));
    EXPECT_EQ(inner["signature"].asString(), ComputeRequestSignature(query));
    EXPECT_EQ(inner["mobile"].asString(), "alice");  // no mobile number: the account name
    EXPECT_EQ(inner["skuCode"].asInt64(), 77);
    EXPECT_EQ(inner["debug"], Json::Value(false));
    EXPECT_EQ(inner["extendParam"]["userId"].asInt64(), 9007199254740993);
    EXPECT_EQ(inner["extendParam"]["className"].asString(), "MathClassA01");
    EXPECT_EQ(inner["extendParam"]["cType"].asInt(), 5);

    ConsultInput other = in;
    other.uuid = "uuid-2";
    other.mobile = "13800000000";
    const Json::Value second = Unpack(BuildConsultBody(other));
    EXPECT_EQ(second["deviceId"], inner["deviceId"]);
    EXPECT_NE(second["serialNumber"], inner["serialNumber"]);
    EXPECT_NE(ConsultQueryText(other).find("&mobile=13800000000"), std::string::npos);

    const ClassRequest request = BuildConsultRequest("A/", in);
    EXPECT_EQ(request.url, "A/track/v1/consultation");
    EXPECT_FALSE(request.cookie);
    EXPECT_FALSE(request.cs);
    EXPECT_EQ(request.timeoutMs, 20000);
}

}  // namespace
