// HTTPS of the HTTP tools library: which CA is trusted, and where the server's name must be
// found in its certificate, through the library's own client (plain GETs) and through libcurl
// alike. Servers are cpp-httplib TLS servers on 127.0.0.1 with certificates made by the openssl
// program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "httptools/nim_http.h"
#include "compat/httptools/testing/httptools_test_support.h"

namespace httptools::test {
namespace {

// Posts a GET through the own client or, with `libcurl`, through libcurl; waits for its end.
Delivery GetOver(Recorder& recorder, int tag, const std::string& url, bool libcurl) {
    HttpRequestHandle handle = NewRequest(recorder, tag, url);
    EXPECT_TRUE(!libcurl || ForceLibcurl(handle));
    EXPECT_NE(nim_http_post_request(handle), 0);
    EXPECT_TRUE(recorder.WaitEnded(tag));
    return recorder.CompletionOf(tag);
}

TEST_F(NimHttpTest, HttpsTrustsOnlyTheConfiguredCaAndChecksTheName) {
    const TestCertificates certs = MakeCertificates(m_dir);
    ASSERT_FALSE(::testing::Test::HasFailure());
    TestServer& server = NewTlsServer(certs);
    server.Server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hi", "text/plain");
    });
    server.Start();

    struct Case {
        const char* name;
        std::string ca_file;
        std::string host;
        bool ok;
    };
    const Case cases[] = {
        {"default bundle does not know the test CA", "", "127.0.0.1", false},
        {"test CA", certs.ca_file, "127.0.0.1", true},
        {"test CA, name not in the certificate", certs.ca_file, "localhost", false},
        {"back to the default bundle", "", "127.0.0.1", false},
    };
    int tag = 0;
    for (const Case& c : cases) {
        for (const bool libcurl : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (libcurl ? " through libcurl" : " through the own client"));
            ASSERT_TRUE(nim_http_set_ca_file(c.ca_file.c_str()));
            const Delivery delivery =
                GetOver(m_recorder, ++tag, server.Url("/hello", c.host), libcurl);
            EXPECT_EQ(delivery.ok, c.ok);
            EXPECT_EQ(delivery.reply, c.ok ? "hi" : "");
        }
    }
    EXPECT_FALSE(nim_http_set_ca_file(m_dir.Path("missing.pem").c_str()));
    EXPECT_FALSE(nim_http_set_ca_file(m_dir.Path("").c_str()));  // a folder
}

// A certificate that names the server only in its subject's common name (no subjectAltName) is
// refused even from a trusted CA: the name must be in the subjectAltName. libcurl alone would
// fall back to the common name.
TEST_F(NimHttpTest, HttpsRefusesANameFoundOnlyInTheCommonName) {
    struct Case {
        const char* name;
        std::string alt_names;
        std::string common_name;
        std::string host;
        bool ok;
    };
    const Case cases[] = {
        {"address only in the common name", "", "127.0.0.1", "127.0.0.1", false},
        {"host name only in the common name", "", "localhost", "localhost", false},
        {"host name in the subjectAltName", "DNS:localhost", "localhost", "localhost", true},
        {"address in the subjectAltName", "IP:127.0.0.1", "127.0.0.1", "127.0.0.1", true},
        {"subjectAltName names another host", "DNS:example.invalid", "127.0.0.1", "127.0.0.1",
         false},
    };
    int tag = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++tag;
        const TestCertificates certs =
            MakeCertificates(m_dir, c.alt_names, c.common_name, std::to_string(tag));
        ASSERT_TRUE(std::filesystem::exists(certs.cert_file));
        TestServer& server = NewTlsServer(certs);
        server.Server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hi", "text/plain");
        });
        server.Start();
        ASSERT_TRUE(nim_http_set_ca_file(certs.ca_file.c_str()));
        for (const bool libcurl : {false, true}) {
            SCOPED_TRACE(libcurl ? "through libcurl" : "through the own client");
            const Delivery delivery =
                GetOver(m_recorder, 100 * tag + libcurl, server.Url("/hello", c.host), libcurl);
            EXPECT_EQ(delivery.ok, c.ok);
            EXPECT_EQ(delivery.reply, c.ok ? "hi" : "");
        }
    }
}

}  // namespace
}  // namespace httptools::test
