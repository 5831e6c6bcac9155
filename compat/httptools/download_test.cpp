// Download requests of the HTTP tools library: to a file, and resumed from an offset.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "httptools/nim_http.h"
#include "compat/httptools/testing/httptools_test_support.h"

namespace httptools::test {
namespace {

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        nim_http_init();
        m_server.Server().Get("/file", [this](const httplib::Request&, httplib::Response& res) {
            ++m_hits;
            res.set_content(m_content, "application/octet-stream");  // honours Range
        });
        m_server.Server().Get("/large", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(m_large, "application/octet-stream");
        });
        // Announces all of m_large, sends kCutAt bytes of it, then drops the connection.
        m_server.Server().Get("/cut", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(
                m_large.size(), "application/octet-stream",
                [this](size_t offset, size_t, httplib::DataSink& sink) {
                    if (offset >= kCutAt) {
                        return false;
                    }
                    const size_t piece = std::min<size_t>(64 * 1024, kCutAt - offset);
                    return sink.write(m_large.data() + offset, piece);
                });
        });
        m_server.Server().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        m_server.Start();
    }
    void TearDown() override { nim_http_uninit(); }

    HttpRequestHandle Download(int tag, const std::string& path, const std::string& target,
                               int64_t range_start = -1) {
        auto* context = new Context{&m_recorder, tag, nullptr, nullptr};
        const std::string url = m_server.Url(path);
        HttpRequestHandle handle =
            range_start < 0 ? nim_http_create_download_file_request(url.c_str(), target.c_str(),
                                                                    &OnResponse, context)
                            : nim_http_create_download_file_range_request(
                                  url.c_str(), target.c_str(), range_start, &OnResponse, context);
        if (handle == nullptr) {
            delete context;
        }
        return handle;
    }

    const std::string m_content = std::string("0123456789") + std::string(100000, 'z') + "END";
    // Larger than what a download gathers before it writes (1 MiB), with no repeat at short
    // distances, so that a piece lost, doubled or out of order shows.
    static constexpr size_t kCutAt = 2 * 1024 * 1024;
    const std::string m_large = [] {
        std::string bytes(kCutAt + kCutAt / 2 + 7, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        }
        return bytes;
    }();
    std::atomic<int> m_hits{0};
    Recorder m_recorder;
    TempDir m_dir;
    TestServer m_server;
};

TEST_F(DownloadTest, TheBodyReplacesTheFileOnlyWhenTheStatusIsASuccess) {
    const std::string target = m_dir.Path("course.bin");
    WriteAll(target, "old");
    ASSERT_NE(nim_http_post_request(Download(1, "/gone", target)), 0);
    ASSERT_TRUE(m_recorder.WaitEnded(1));
    Delivery delivery = m_recorder.CompletionOf(1);
    EXPECT_TRUE(delivery.ok);
    EXPECT_EQ(delivery.code, 404);
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(target), "old");

    ASSERT_NE(nim_http_post_request(Download(2, "/file", target)), 0);
    ASSERT_TRUE(m_recorder.WaitEnded(2));
    delivery = m_recorder.CompletionOf(2);
    EXPECT_TRUE(delivery.ok);
    EXPECT_EQ(delivery.code, 200);
    EXPECT_EQ(delivery.reply, target);
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(target), m_content);
    EXPECT_FALSE(std::filesystem::exists(target + ".download"));
}

TEST_F(DownloadTest, ARangeRequestResumesAtTheOffset) {
    const std::string target = m_dir.Path("course.bin");
    WriteAll(target, "0123456789 and a torn tail");
    ASSERT_NE(nim_http_post_request(Download(1, "/file", target, 10)), 0);
    ASSERT_TRUE(m_recorder.WaitEnded(1));
    const Delivery delivery = m_recorder.CompletionOf(1);
    EXPECT_TRUE(delivery.ok);
    EXPECT_EQ(delivery.code, 206);
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(target), m_content);
}

TEST_F(DownloadTest, ARangeBeyondTheFileFailsWithoutAskingTheServer) {
    const std::string target = m_dir.Path("course.bin");
    WriteAll(target, "01234");
    ASSERT_NE(nim_http_post_request(Download(1, "/file", target, 10)), 0);
    ASSERT_TRUE(m_recorder.WaitEnded(1));
    EXPECT_FALSE(m_recorder.CompletionOf(1).ok);
    EXPECT_EQ(m_hits.load(), 0);
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(target), "01234");
}

TEST_F(DownloadTest, ALargeBodyArrivesWholeAndInOrder) {
    const std::string target = m_dir.Path("video.flv");
    ASSERT_NE(nim_http_post_request(Download(1, "/large", target)), 0);
    ASSERT_TRUE(m_recorder.WaitEnded(1));
    EXPECT_TRUE(m_recorder.CompletionOf(1).ok);
    EXPECT_TRUE(oxla_testing::ReadFileOrEmpty(target) == m_large);

    const size_t resume_at = 1024 * 1024 + 7;
    WriteAll(target, m_large.substr(0, resume_at));
    ASSERT_NE(nim_http_post_request(Download(2, "/large", target, resume_at)), 0);
    ASSERT_TRUE(m_recorder.WaitEnded(2));
    EXPECT_TRUE(m_recorder.CompletionOf(2).ok);
    EXPECT_TRUE(oxla_testing::ReadFileOrEmpty(target) == m_large);
}

// A resumable download that breaks off keeps every byte that arrived, so that the next attempt
// resumes after them.
TEST_F(DownloadTest, AResumableDownloadCutShortKeepsWhatArrived) {
    const std::string target = m_dir.Path("video.flv");
    ASSERT_NE(nim_http_post_request(Download(1, "/cut", target, 0)), 0);
    ASSERT_TRUE(m_recorder.WaitEnded(1));
    EXPECT_FALSE(m_recorder.CompletionOf(1).ok);
    const std::string kept = oxla_testing::ReadFileOrEmpty(target);
    EXPECT_EQ(kept.size(), kCutAt);
    EXPECT_TRUE(kept == m_large.substr(0, kCutAt));
}

TEST_F(DownloadTest, BadArgumentsCreateNothing) {
    EXPECT_EQ(nim_http_create_download_file_request(nullptr, "/tmp/x", &OnResponse, nullptr),
              nullptr);
    EXPECT_EQ(nim_http_create_download_file_request(m_server.Url("/file").c_str(), "", &OnResponse,
                                                    nullptr),
              nullptr);
    EXPECT_EQ(nim_http_create_download_file_range_request(
                  m_server.Url("/file").c_str(), m_dir.Path("x").c_str(), -1, &OnResponse, nullptr),
              nullptr);
    // A download is always a GET.
    auto* context = new Context{&m_recorder, 1, nullptr, nullptr};
    HttpRequestHandle handle = nim_http_create_download_file_request(
        m_server.Url("/file").c_str(), m_dir.Path("x").c_str(), &OnResponse, context);
    EXPECT_FALSE(nim_http_set_request_method_as_post(handle));
    ASSERT_NE(nim_http_post_request(handle), 0);
    ASSERT_TRUE(m_recorder.WaitEnded(1));
}

}  // namespace
}  // namespace httptools::test
