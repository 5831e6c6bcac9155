// The ranged download against answers whose framing is written in the less common forms that
// HTTP allows: the file holds the recording's bytes, never the framing around them.
#include "dflvreader/httprequest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "PLATFORM/tp/http/testing/http_test_support.h"
#include "PLATFORM/dflvreader/testing/httprequest_test_support.h"

namespace {

using dflvtest::Content;
using dflvtest::Response;
using httptest::ScriptedServer;

class HttpSimpleGetFramingTest : public dflvtest::DownloadTest {};

// `body` as chunks of `size` bytes (the last shorter), sizes in hex of mixed case.
std::string Chunked(const std::string& body, size_t size) {
    std::string out;
    for (size_t at = 0; at < body.size(); at += size) {
        const std::string piece = body.substr(at, size);
        char line[32];
        std::snprintf(line, sizeof line, at % 2 == 0 ? "%zx\r\n" : "%zX\r\n", piece.size());
        out += line + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

TEST_F(HttpSimpleGetFramingTest, ChunkedAnswerAfterATabIsWrittenByteIdentical) {
    const std::string content = Content(45000);
    ScriptedServer server(
        {{Response("200 OK", "Transfer-Encoding:\tchunked\r\n", Chunked(content, 7001)), true}});
    ASSERT_EQ(Start(Url(server.port), false), QV_OK);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(sink.Ends(), std::vector<QvResult>{QV_OK});
    EXPECT_TRUE(FileBytes() == content) << FileBytes().size() << " bytes, not " << content.size();
}

}  // namespace
