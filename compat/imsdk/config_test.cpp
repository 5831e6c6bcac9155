// The SDK's configuration, endpoint address, data folder and line framing.
#include "config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "jsonsafe/parse.h"
#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"
#include "pathsearch/private_folder.h"

namespace imsdk::internal {
namespace {

TEST(ImSdkEndpointTest, TakesHostAndPortAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"127.0.0.1:9000", true, "127.0.0.1", 9000},
        {"im.example.test:1", true, "im.example.test", 1},
        {"[::1]:65535", true, "::1", 65535},
        {"127.0.0.1", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {":9000", false, "", 0},
        {"127.0.0.1:0", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:90a", false, "", 0},
        {"::1:9000", false, "", 0},
        {"[::1]9000", false, "", 0},
        {"http://h:1", false, "", 0},
        {"a b:1", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Endpoint endpoint;
        EXPECT_EQ(ParseEndpoint(c.text, &endpoint), c.ok);
        if (c.ok) {
            EXPECT_EQ(endpoint.host, c.host);
            EXPECT_EQ(endpoint.port, c.port);
        }
    }
}

TEST(ImSdkDataRootTest, FollowsXdgDataHomeThenHomeThenThePrivateFolder) {
    oxla_testing::TempDir dir("imsdkroot");
    const std::string home = dir.Path("home");
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    oxla_testing::ScopedEnvironment env;
    ASSERT_TRUE(env.Set("HOME", home));
    ASSERT_TRUE(env.Set("XDG_DATA_HOME", "/xdg"));
    EXPECT_EQ(DataRoot("OxlaDataApp"), "/xdg/OxlaDataApp");
    EXPECT_EQ(DataRoot("Vendor\\OxlaDataApp\\"), "/xdg/Vendor/OxlaDataApp");
    EXPECT_EQ(DataRoot("/srv/data/"), "/srv/data");
    EXPECT_EQ(DataRoot("../escape"), "");
    EXPECT_EQ(DataRoot("a/../../b"), "");
    EXPECT_EQ(DataRoot(""), "");
    ASSERT_TRUE(env.Set("XDG_DATA_HOME", "relative"));  // not absolute: ignored, as XDG says
    EXPECT_EQ(DataRoot("OxlaDataApp"), home + "/.local/share/OxlaDataApp");
    // A user without a home (HOME=/nonexistent): the user's private folder in the temporary
    // area, the one the client keeps its own data in.
    ASSERT_TRUE(env.Set("XDG_DATA_HOME", std::nullopt));
    ASSERT_TRUE(env.Set("HOME", dir.Path("missing")));
    ASSERT_TRUE(env.Set("TMPDIR", dir.Path()));
    const std::string own = pathsearch::UserFolderInTemporaryArea("data");
    ASSERT_EQ(own.rfind(dir.Path(), 0), 0u) << own;
    EXPECT_EQ(DataRoot("OxlaDataApp"), own + "/OxlaDataApp");
}

TEST(ImSdkConfigTest, ReadsKnownKeysAndRefusesWrongTypes) {
    SdkConfig config;
    std::string error;
    ASSERT_TRUE(ParseConfig(R"({"app_key":"k","im_endpoint":"127.0.0.1:7","relogin_backoff_ms":0,
        "relogin_backoff_max_ms":5,"login_timeout_ms":9,"nos_max_bytes":10,"other":1})",
                            &config, &error))
        << error;
    EXPECT_EQ(config.app_key, "k");
    ASSERT_TRUE(config.endpoint);
    EXPECT_EQ(config.endpoint->port, 7);
    EXPECT_EQ(config.relogin_backoff_ms, 0);
    EXPECT_EQ(config.relogin_backoff_max_ms, 5);
    EXPECT_EQ(config.login_timeout_ms, 9);
    EXPECT_EQ(config.connect_timeout_ms, 10000);  // untouched default
    EXPECT_EQ(config.nos_max_bytes, 10);

    SdkConfig defaults;
    EXPECT_TRUE(ParseConfig(nullptr, &defaults, &error));
    EXPECT_TRUE(ParseConfig("", &defaults, &error));
    EXPECT_FALSE(defaults.endpoint);

    for (const char* bad :
         {"[1]", "not json", R"({"app_key":5})", R"({"im_endpoint":"h"})",
          R"({"login_timeout_ms":0})", R"({"relogin_backoff_ms":-1})", R"({"nos_max_bytes":"big"})",
          R"({"nos_max_bytes":1e30})", R"({"connect_timeout_ms":18446744073709551615})"}) {
        SCOPED_TRACE(bad);
        SdkConfig refused;
        error.clear();
        EXPECT_FALSE(ParseConfig(bad, &refused, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(ImSdkLineBufferTest, HandsOutWholeLinesAndNoticesOverlongOnes) {
    LineBuffer buffer;
    auto append = [&buffer](const std::string& bytes) {
        buffer.Append(bytes.data(), bytes.size());
    };
    std::string line;
    append("{\"a\":1}\r\n{\"b\"");
    ASSERT_TRUE(buffer.Next(&line));
    EXPECT_EQ(line, "{\"a\":1}");
    EXPECT_FALSE(buffer.Next(&line));
    append(":2}\n\n");
    ASSERT_TRUE(buffer.Next(&line));
    EXPECT_EQ(line, "{\"b\":2}");
    ASSERT_TRUE(buffer.Next(&line));
    EXPECT_EQ(line, "");
    EXPECT_FALSE(buffer.Overflowed());

    const std::string huge(LineBuffer::kMaxLineBytes + 1, 'x');
    append(huge);
    EXPECT_TRUE(buffer.Overflowed());
    EXPECT_FALSE(buffer.Next(&line));
}

TEST(ImSdkParseLineTest, AcceptsOnlyOneObject) {
    Json::Value value;
    EXPECT_TRUE(ParseLine(R"({"type":"msg"})", &value));
    EXPECT_EQ(value["type"].asString(), "msg");
    EXPECT_FALSE(ParseLine("[]", &value));
    EXPECT_FALSE(ParseLine(R"({"a":1} {"b":2})", &value));
    EXPECT_FALSE(ParseLine("", &value));
    EXPECT_EQ(ToLine(value), "{\"type\":\"msg\"}\n");
}

TEST(ImSdkParseLineTest, NestingPastTheLimitIsRefusedNotThrown) {
    // Lines and the configuration alike; the object itself is one level.
    auto nested = [](int depth) {
        return R"({"type":"msg","message":)" + std::string(depth - 1, '[') +
               std::string(depth - 1, ']') + "}";
    };
    struct Case {
        int depth;
        bool ok;
    };
    const Case cases[] = {
        {jsonsafe::kMaxDepth - 1, true},
        {jsonsafe::kMaxDepth + 1, false},
        {5000, false},  // past the library's own limit, where it throws
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        Json::Value value;
        EXPECT_EQ(ParseLine(nested(c.depth), &value), c.ok);
        SdkConfig config;
        std::string error;
        EXPECT_EQ(ParseConfig(nested(c.depth).c_str(), &config, &error), c.ok);
    }
}

TEST(ImSdkEndpointTest, TlsSchemeMarksTheEndpointAndTheCaFileIsRead) {
    Endpoint endpoint;
    ASSERT_TRUE(ParseEndpoint("tls://im.example.test:443", &endpoint));
    EXPECT_TRUE(endpoint.tls);
    EXPECT_EQ(endpoint.host, "im.example.test");
    EXPECT_EQ(endpoint.port, 443);
    ASSERT_TRUE(ParseEndpoint("127.0.0.1:9000", &endpoint));
    EXPECT_FALSE(endpoint.tls);
    EXPECT_FALSE(ParseEndpoint("tls://", &endpoint));
    EXPECT_FALSE(ParseEndpoint("tcp://127.0.0.1:9000", &endpoint));
    SdkConfig config;
    std::string error;
    ASSERT_TRUE(ParseConfig(R"({"im_endpoint":"tls://[::1]:7","tls_ca_file":"/etc/ca.pem"})",
                            &config, &error))
        << error;
    EXPECT_TRUE(config.endpoint->tls);
    EXPECT_EQ(config.tls_ca_file, "/etc/ca.pem");
    EXPECT_FALSE(ParseConfig(R"({"tls_ca_file":1})", &config, &error));
}

}  // namespace
}  // namespace imsdk::internal
