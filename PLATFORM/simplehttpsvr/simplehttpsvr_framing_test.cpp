// The local server against requests whose framing peers read in different ways: each is refused
// with one 400, the connection ends, and what follows it in the same bytes is never served.
#include "simplehttpsvr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "oxla_testing/temp_dir.h"
#include "PLATFORM/tp/http/testing/http_test_support.h"
#include "simplehttpsvr_testing.h"

namespace {

namespace fs = std::filesystem;

class SimpleHttpSvrFramingTest : public SimpleHttpSvrServingTest {
protected:
    void SetUp() override {
        SimpleHttpSvrServingTest::SetUp();
        fs::create_directories(dir.Path("base/x"));
        fs::create_directories(dir.Path("rec/media"));
        oxla_testing::WriteFile(dir.Path("base/x/y.js"), "var y = 1;");
        oxla_testing::WriteFile(dir.Path("rec/media/record.flv"), "FLV\x01 body");
        Serve(dir.Path("base"), dir.Path("rec"), true, SimpleHttpSvrOptions{});
    }

    oxla_testing::TempDir dir{"httpsvr_framing"};
};

TEST_F(SimpleHttpSvrFramingTest, SmuggledRequestBehindARefusedHeadIsNeverServed) {
    // Served, the smuggled request would hand the stream on and delete it.
    const std::string smuggled =
        "GET " + prefix + "/media/record.flv HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    const std::string head = "POST " + prefix + "/x/y.js HTTP/1.1\r\nHost: " + host + "\r\n";
    const std::string length = std::to_string(smuggled.size());
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"continued length", head + "Content-Length:\r\n " + length + "\r\n\r\n" + smuggled},
        {"coding beside a length",
         head + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + smuggled},
        {"gzip, chunked", head + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + smuggled},
        {"bare CR", head + "X: 1\rContent-Length: " + length + "\r\n\r\n" + smuggled},
        {"blank before the colon", head + "Content-Length : " + length + "\r\n\r\n" + smuggled},
        {"control byte before the colon",
         head + "Content-Length\x01: " + length + "\r\n\r\n" + smuggled},
        {"chunk size after a blank",
         head + "Transfer-Encoding: chunked\r\n\r\n 0\r\n\r\n" + smuggled},
        {"bare CR in a chunk extension",
         head + "Transfer-Encoding: chunked\r\n\r\n0;x\r\r\n\r\n" + smuggled},
        {"first header line begins with a blank",
         "POST " + prefix + "/x/y.js HTTP/1.1\r\n Content-Length: " + length + "\r\nHost: " +
             host + "\r\n\r\n" + smuggled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        httptest::RawClient client(port);
        ASSERT_TRUE(client.connected);
        ASSERT_TRUE(client.Send(c.text));
        EXPECT_EQ(client.ReadHead(),
                  "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        EXPECT_TRUE(client.ReadsEnd());
        EXPECT_TRUE(fs::exists(dir.Path("rec/media/record.flv")));
    }
    // The same request alone is served (and the stream then goes).
    httptest::RawClient client(port);
    ASSERT_TRUE(client.Send(smuggled));
    EXPECT_EQ(client.ReadHead().substr(0, 15), "HTTP/1.1 200 OK");
}

}  // namespace
