// Large bodies through the local server over real loopback sockets: fetched by libcurl into a
// file, or read a few kilobytes at a time, every byte arrives in order, and both are checked
// against the served file with a SHA-256 digest. Each transfer is bounded, so a connection that
// crawls (a send buffer too small for a loopback segment waits on the reader's delayed
// acknowledgement for every segment) fails the test instead of passing late.
#include "simplehttpsvr.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/socket.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "base/randombytes.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/temp_dir.h"
#include "PLATFORM/tp/http/testing/http_test_support.h"
#include "simplehttpsvr_testing.h"

namespace {

namespace fs = std::filesystem;

// Not a whole number of pages nor of what one file send asks for: the last piece is a short one.
constexpr size_t kBody = 48 * 1024 * 1024 + 4097;

class Sha256 {
public:
    Sha256() { EVP_DigestInit_ex(m_ctx.get(), EVP_sha256(), nullptr); }
    void Add(const void* bytes, size_t size) { EVP_DigestUpdate(m_ctx.get(), bytes, size); }
    std::string Hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(m_ctx.get(), digest, &size);
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < size; ++i) {
            out += kDigits[digest[i] >> 4];
            out += kDigits[digest[i] & 15];
        }
        return out;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_ctx{EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free};
};

std::string FileDigest(const std::string& path) {
    Sha256 sha;
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (file == nullptr) {
        return "";
    }
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        sha.Add(buffer, n);
    }
    return sha.Hex();
}

// Both roads of a large body: from the file to the socket, and copied through a buffer.
class SimpleHttpSvrBulkTest : public SimpleHttpSvrServingTest,
                              public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        SimpleHttpSvrServingTest::SetUp();
        fs::create_directories(dir.Path("base/x"));
        fs::create_directories(dir.Path("rec/media"));
        std::string body(kBody, '\0');
        ASSERT_TRUE(FillRandomBytes(body.data(), body.size()));
        oxla_testing::WriteFile(dir.Path("base/x/big.bin"), body);
        served = FileDigest(dir.Path("base/x/big.bin"));
        SimpleHttpSvrOptions options;
        options.zeroCopyFiles = GetParam();
        Serve(dir.Path("base"), dir.Path("rec"), false, options);
    }
    size_t Connections() { return CSimpleHttpSvr::InstanceForTesting()->ConnCountForTesting(); }

    oxla_testing::TempDir dir{"httpsvr_bulk"};
    std::string served;  // the digest of the served file
};

size_t WriteToFile(char* bytes, size_t size, size_t count, void* file) {
    return std::fwrite(bytes, size, count, static_cast<FILE*>(file));
}

TEST_P(SimpleHttpSvrBulkTest, LibcurlFetchesTheWholeBodyIntoAFile) {
    const std::string saved = dir.Path("fetched.bin");
    long status = 0;
    curl_off_t length = -1;
    {
        std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(saved.c_str(), "wb"),
                                                           &std::fclose);
        ASSERT_NE(file, nullptr);
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                 &curl_easy_cleanup);
        ASSERT_NE(curl, nullptr);
        const std::string target = url + "/x/big.bin";
        curl_easy_setopt(curl.get(), CURLOPT_URL, target.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &WriteToFile);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, file.get());
        curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS,
                         static_cast<long>(oxla_testing::kDefaultWaitBound.count()));
        ASSERT_EQ(curl_easy_perform(curl.get()), CURLE_OK);
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    }
    EXPECT_EQ(status, 200);
    EXPECT_EQ(length, static_cast<curl_off_t>(kBody));
    EXPECT_EQ(fs::file_size(saved), kBody);
    EXPECT_EQ(FileDigest(saved), served);
    EXPECT_TRUE(oxla_testing::WaitUntil([&] { return Connections() == 0; },
                                        "the connection to leave the list",
                                        oxla_testing::kLocalWaitBound));
}

TEST_P(SimpleHttpSvrBulkTest, ASlowReaderGetsEveryByteThenTheEnd) {
    httptest::RawClient client(port, oxla_testing::kDefaultWaitBound);
    ASSERT_TRUE(client.Send("GET " + prefix + "/x/big.bin HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    const std::string head = client.ReadHead();
    ASSERT_NE(head.find("Content-Length: " + std::to_string(kBody) + "\r\n"), std::string::npos)
        << head;
    Sha256 sha;
    size_t got = 0;
    while (got < kBody) {
        const std::string piece = client.ReadExactly(std::min<size_t>(3000, kBody - got));
        ASSERT_FALSE(piece.empty()) << "stalled at " << got;
        sha.Add(piece.data(), piece.size());
        got += piece.size();
    }
    EXPECT_EQ(sha.Hex(), served);
    EXPECT_TRUE(client.ReadsEnd());
}

INSTANTIATE_TEST_SUITE_P(Roads, SimpleHttpSvrBulkTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "FromFile" : "Copied";
                         });

}  // namespace
