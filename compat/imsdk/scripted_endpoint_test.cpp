// The SDK against a scripted endpoint on 127.0.0.1: sign-in over TLS only with a verified
// certificate that names the address in its subjectAltName, https downloads under the same
// rule, and lines the SDK cannot read ending the connection, never the program.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <memory>

#include "jsonsafe/parse.h"
#include "oxla_testing/background_server.h"
#include "compat/imsdk/testing/scripted_endpoint.h"
#include "compat/imsdk/testing/imsdk_test_support.h"

namespace imsdk::test {
namespace {

constexpr char kToken[] = "scripted-token";
const std::string kSignedIn = R"({"type":"login_result","code":200})";

class ImSdkScriptedEndpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseManualClockForTesting();
        m_folder = m_home.path() + "/tls";
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override { nim::Client::Cleanup2(); }

    void StartSdk(const nim::SDKConfig& config) {
        ASSERT_TRUE(nim::Client::Init("", "OxlaDataApp", "", config));
        nim::Client::RegDisconnectCb([this] { events.Add("disconnect"); });
    }
    std::vector<std::string> SignIn() { return LoginAndWait("app-key", "student", kToken); }

    TempHome m_home;
    std::string m_folder;
    Recorder events;
};

TEST_F(ImSdkScriptedEndpointTest, TlsSignInNeedsATrustedCertificateNamingTheAddressInItsAltNames) {
    TlsFiles files;
    std::string error;
    ASSERT_TRUE(MakeTlsFiles(m_folder, &files, &error)) << error;
    struct Case {
        const char* what;
        std::string cert;
        std::string key;
        bool trust_test_authority;  // else the system's store, which does not know it
        std::vector<std::string> answers;
    };
    const Case cases[] = {
        {"trusted, address in the altnames", files.good.cert_file, files.good.key_file, true,
         {"200 step 1", "200 step 3"}},
        {"an authority the system does not trust", files.good.cert_file, files.good.key_file,
         false, {"415 step 1"}},
        {"the address only in the common name", files.common_name_only_cert,
         files.common_name_only_key, true, {"415 step 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedEndpoint endpoint({kSignedIn}, c.cert, c.key);
        ASSERT_GT(endpoint.Port(), 0);
        nim::SDKConfig config;
        config.im_endpoint = endpoint.Address();
        ASSERT_EQ(config.im_endpoint.rfind("tls://", 0), 0u);
        if (c.trust_test_authority) {
            config.tls_ca_file = files.good.ca_file;
        }
        StartSdk(config);
        EXPECT_EQ(SignIn(), c.answers);
        nim::Client::Cleanup2();
        endpoint.Stop();
        // The token went out only inside a verified connection.
        const std::vector<std::string> lines = endpoint.FirstLines();
        if (c.answers.size() == 2) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(std::string("\"token\":\"") + kToken + "\""),
                      std::string::npos);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST_F(ImSdkScriptedEndpointTest, HttpsDownloadsRefuseTheAddressOnlyInTheCommonName) {
    TlsFiles files;
    std::string error;
    ASSERT_TRUE(MakeTlsFiles(m_folder, &files, &error)) << error;
    nim::SDKConfig config;
    config.tls_ca_file = files.good.ca_file;
    StartSdk(config);
    struct Case {
        const char* what;
        std::string cert;
        std::string key;
        int code;
    };
    const Case cases[] = {
        {"address in the altnames", files.good.cert_file, files.good.key_file, 200},
        {"address only in the common name", files.common_name_only_cert,
         files.common_name_only_key, IMSDK_RES_CONNECTION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        httplib::SSLServer server(c.cert.c_str(), c.key.c_str());
        ASSERT_TRUE(server.is_valid());
        server.Get("/a.png", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Connection", "close");  // nothing kept alive past the case
            res.set_content("picture", "image/png");
        });
        oxla_testing::BackgroundServer serving(server);
        ASSERT_GT(serving.Port(), 0);
        Recorder done;
        auto code = std::make_shared<std::atomic<int>>(0);
        ASSERT_TRUE(nim::NOS::DownloadResource(
            "https://127.0.0.1:" + std::to_string(serving.Port()) + "/a.png",
            [&done, code](int result, const std::string&) {
                *code = result;
                done.Add("done");
            }));
        ASSERT_TRUE(done.WaitFor(1));
        EXPECT_EQ(code->load(), c.code);
    }
}

TEST_F(ImSdkScriptedEndpointTest, ALineNestedTooDeepDropsTheConnectionNotTheProgram) {
    // Scenario: the JSON library throws past its own depth limit; a line of a few kilobytes
    // used to end the program from the network thread.
    const int depth = 5000;
    const std::string deep = R"({"type":"msg","message":)" + std::string(depth, '[') +
                             std::string(depth, ']') + "}";
    ScriptedEndpoint endpoint({kSignedIn, deep});
    ASSERT_GT(endpoint.Port(), 0);
    nim::SDKConfig config;
    config.im_endpoint = endpoint.Address();
    StartSdk(config);
    EXPECT_EQ(SignIn(), (std::vector<std::string>{"200 step 1", "200 step 3"}));
    ASSERT_TRUE(events.WaitFor(1));
    EXPECT_EQ(events.Events(), std::vector<std::string>{"disconnect"});
    EXPECT_EQ(SnapshotForTesting().state, SessionState::kWaitingToRelogin);
}

}  // namespace
}  // namespace imsdk::test
