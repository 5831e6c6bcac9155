// nim_nos_download against a cpp-httplib server on 127.0.0.1: the file lands under the user's
// "res/" folder by the MD5 of its URL, through a temporary file; refused schemes, error statuses
// and the size cap leave nothing behind.
#include <gtest/gtest.h>
#include <httplib.h>

#include "oxla_testing/background_server.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/socket_states.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "curllazy/curl_lazy.h"
#include "compat/imsdk/testing/imsdk_test_support.h"

namespace imsdk::test {
namespace {

using ::testing::ElementsAre;

// MD5 hex of a text by the system's md5sum, independent of the SDK's.
std::string IndependentMd5(const std::string& text) {
    const std::string file =
        std::filesystem::temp_directory_path() / ("oxla_imsdk_md5_" + std::to_string(::getpid()));
    std::ofstream(file, std::ios::binary) << text;
    const std::string command = std::string(IMSDK_MD5SUM) + " " + file;
    FILE* pipe = ::popen(command.c_str(), "r");
    char digest[33] = {};
    if (pipe != nullptr) {
        if (fread(digest, 1, 32, pipe) != 32) {
            digest[0] = '\0';
        }
        ::pclose(pipe);
    }
    std::filesystem::remove(file);
    return digest;
}

struct Completion {
    int code = 0;
    std::string path;
};

class ImSdkDownloadsTest : public SdkWithEndpoint {
protected:
    static constexpr int64_t kCapBytes = 4096;

    void ConfigureSdk(nim::SDKConfig* config) override {
        config->nos_max_bytes = kCapBytes;
        m_server.Get("/avatar.png", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(m_picture, "image/png");
        });
        m_server.Get("/missing.png", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no such picture", "text/plain");
        });
        m_server.Get("/big.png", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(kCapBytes + 1, 'b'), "image/png");
        });
        m_server.Get("/big-chunked.png", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("image/png", [](size_t, httplib::DataSink& sink) {
                const std::string slice(1024, 'c');
                for (int i = 0; i < 5; ++i) {
                    sink.write(slice.data(), slice.size());
                }
                sink.done();
                return true;
            });
        });
        m_server.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/hostname");
        });
        m_server.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/avatar.png");
        });
        m_serving = std::make_unique<oxla_testing::BackgroundServer>(m_server);
        m_port = m_serving->Port();
        ASSERT_GT(m_port, 0);
    }
    void TearDown() override {
        SdkWithEndpoint::TearDown();
        m_serving.reset();
    }

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

    Completion Download(const std::string& url, nim::NOS::ProgressCallback progress = nullptr) {
        Recorder done;
        auto result = std::make_shared<Completion>();
        EXPECT_TRUE(nim::NOS::DownloadResource(
            url,
            [&done, result](int code, const std::string& path) {
                result->code = code;
                result->path = path;
                done.Add("done");
            },
            progress));
        EXPECT_TRUE(done.WaitFor(1));
        return *result;
    }

    const std::string m_picture = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, 'p');
    httplib::Server m_server;
    int m_port = 0;
    std::unique_ptr<oxla_testing::BackgroundServer> m_serving;
};

TEST_F(ImSdkDownloadsTest, TheFileLandsUnderTheUsersResFolderByTheMd5OfItsUrl) {
    const std::string url = Url("/avatar.png");
    // Before any sign-in (the QR-code picture): the data folder's own res/.
    Completion before = Download(url);
    EXPECT_EQ(before.code, 200);
    EXPECT_EQ(before.path, m_home.DataRoot() + "/res/" + IndependentMd5(url));
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(before.path), m_picture);

    ASSERT_EQ(SignIn().back(), "200 step 3");
    std::atomic<int64_t> last_progress{-1};
    std::atomic<int> progress_calls{0};
    Completion after = Download(url, [&](int64_t downloaded, int64_t) {
        last_progress = downloaded;
        ++progress_calls;
    });
    EXPECT_EQ(after.code, 200);
    // Where the client looks for its cached picture: the account's folder, "res/", the MD5.
    EXPECT_EQ(after.path, nim::Tool::GetUserAppdataDir(oxla_standin::kDefaultImAccount) + "res/" +
                              nim::Tool::GetMd5(url));
    EXPECT_EQ(after.path, m_home.DataRoot() + "/" + oxla_standin::kDefaultImAccount + "/res/" +
                              IndependentMd5(url));
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(after.path), m_picture);
    EXPECT_GT(progress_calls.load(), 0);  // ran before the completion
    EXPECT_EQ(last_progress.load(), static_cast<int64_t>(m_picture.size()));
    // No temporary file is left beside it.
    EXPECT_THAT(Entries(m_home.DataRoot() + "/" + oxla_standin::kDefaultImAccount + "/res"),
                ElementsAre(IndependentMd5(url)));

    // A redirect to another http address is followed.
    const Completion moved = Download(Url("/moved"));
    EXPECT_EQ(moved.code, 200);
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(moved.path), m_picture);
}

// The server keeps its connections open after a reply: the client closes its own as each
// download ends, so none is left half-closed when the server closes it later.
// The client starts the SDK and signs in before anything is downloaded: neither loads libcurl
// (and the libraries it brings); the first download does. In a fresh process of this program
// (gtest's "threadsafe" style), as other tests here load libcurl once for the process.
TEST_F(ImSdkDownloadsTest, LibcurlIsLoadedAtTheFirstDownloadNotAtStartOrSignIn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool atStart = curllazy::IsLoaded();
            const std::vector<std::string> steps = SignIn();
            const bool signedIn = !steps.empty() && steps.back() == "200 step 3";
            const bool afterSignIn = curllazy::IsLoaded();
            const Completion done = Download(Url("/avatar.png"));
            std::fprintf(stderr, "start=%d signedIn=%d afterSignIn=%d code=%d loaded=%d\n",
                         atStart, signedIn, afterSignIn, done.code, curllazy::IsLoaded());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "start=0 signedIn=1 afterSignIn=0 code=200 loaded=1");
}

TEST_F(ImSdkDownloadsTest, ADownloadLeavesNoConnectionOpen) {
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Download(Url("/avatar.png")).code, 200);
        EXPECT_TRUE(oxla_testing::WaitUntil(
            [this] {
                for (const oxla_testing::TcpSocket& socket : oxla_testing::OwnTcpSockets()) {
                    if (socket.remote_port == m_port)
                        return false;
                }
                return true;
            },
            "the download's connection to close", oxla_testing::kLocalWaitBound));
    }
}

TEST_F(ImSdkDownloadsTest, RefusedUrlsErrorStatusesAndTheSizeCapLeaveNoFile) {
    struct Case {
        std::string url;
        int code;
        bool path_given;  // the target is named (the transfer ran)
    };
    const Case cases[] = {
        {"file:///etc/hostname", IMSDK_RES_BAD_ARGUMENT, false},
        {"FILE:///etc/hostname", IMSDK_RES_BAD_ARGUMENT, false},
        {"ftp://127.0.0.1/a.png", IMSDK_RES_BAD_ARGUMENT, false},
        {"not a url", IMSDK_RES_BAD_ARGUMENT, false},
        {"", IMSDK_RES_BAD_ARGUMENT, false},
        {Url("/to-file"), IMSDK_RES_BAD_ARGUMENT, true},  // a redirect may not leave http(s)
        {Url("/missing.png"), 404, true},
        {Url("/big.png"), IMSDK_RES_TOO_LARGE, true},          // told by its Content-Length
        {Url("/big-chunked.png"), IMSDK_RES_TOO_LARGE, true},  // found while writing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const Completion completion = Download(c.url);
        EXPECT_EQ(completion.code, c.code);
        if (c.path_given) {
            EXPECT_EQ(completion.path, m_home.DataRoot() + "/res/" + IndependentMd5(c.url));
            EXPECT_FALSE(std::filesystem::exists(completion.path));
        } else {
            EXPECT_EQ(completion.path, "");
        }
    }
    EXPECT_THAT(Entries(m_home.DataRoot() + "/res"), ElementsAre());
}

}  // namespace
}  // namespace imsdk::test
