// libcurl loaded on first use: each argument type passed through the forwarding functions to a
// real transfer on 127.0.0.1, the load put off past curl_global_init, and the failures without
// the library. The load happens once a process, so the cases that must see the process before it
// run in a fresh process of this program (gtest's "threadsafe" style: a new run of the test).
#include "curllazy/curl_lazy.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "diag/diag.h"
#include "oxla_testing/background_server.h"
#include "oxla_testing/loaded_libraries.h"

namespace {

bool LibcurlMapped() {
    return oxla_testing::LibraryMapped("libcurl.so");
}

size_t AppendBody(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// A server with "/ten" (ten bytes of text) and nothing else, recording the last request's
// User-Agent and X-Lazy headers.
class CurlLazyTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        m_server.Get("/ten", [this](const httplib::Request& request, httplib::Response& reply) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_agent = request.get_header_value("User-Agent");
            m_lazy = request.get_header_value("X-Lazy");
            reply.set_content("0123456789", "text/plain");
        });
        m_running.emplace(m_server);
        ASSERT_NE(m_running->Port(), 0);
        m_easy = curl_easy_init();
        ASSERT_NE(m_easy, nullptr);
        ASSERT_EQ(curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L), CURLE_OK);
        ASSERT_EQ(curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &AppendBody), CURLE_OK);
        ASSERT_EQ(curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, &m_body), CURLE_OK);
    }
    void TearDown() override {
        curl_easy_cleanup(m_easy);
        m_running.reset();
    }

    std::string Url(const char* path) const {
        return "http://127.0.0.1:" + std::to_string(m_running->Port()) + path;
    }

    httplib::Server m_server;
    std::optional<oxla_testing::BackgroundServer> m_running;
    CURL* m_easy = nullptr;
    std::string m_body;
    std::mutex m_mutex;  // guards m_agent, m_lazy (written on the server's threads)
    std::string m_agent;
    std::string m_lazy;
};

// Strings, a list, a callback with its data, a long; then getinfo of a long, a string and an
// off_t, each through its pointer.
TEST_F(CurlLazyTransfer, ATransferGetsEveryArgumentTypeThrough) {
    curl_slist* headers = curl_slist_append(nullptr, "X-Lazy: loaded");
    ASSERT_NE(headers, nullptr);
    const std::string url = Url("/ten");
    EXPECT_EQ(curl_easy_setopt(m_easy, CURLOPT_URL, url.c_str()), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(m_easy, CURLOPT_USERAGENT, "oxla-lazy/1"), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, headers), CURLE_OK);

    const CURLcode done = curl_easy_perform(m_easy);
    ASSERT_EQ(done, CURLE_OK) << curl_easy_strerror(done);
    EXPECT_EQ(m_body, "0123456789");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        EXPECT_EQ(m_agent, "oxla-lazy/1");
        EXPECT_EQ(m_lazy, "loaded");
    }
    long status = 0;
    EXPECT_EQ(curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status), CURLE_OK);
    EXPECT_EQ(status, 200);
    const char* type = nullptr;
    EXPECT_EQ(curl_easy_getinfo(m_easy, CURLINFO_CONTENT_TYPE, &type), CURLE_OK);
    EXPECT_STREQ(type, "text/plain");
    curl_off_t size = 0;
    EXPECT_EQ(curl_easy_getinfo(m_easy, CURLINFO_SIZE_DOWNLOAD_T, &size), CURLE_OK);
    EXPECT_EQ(size, 10);
    EXPECT_STREQ(curl_easy_strerror(CURLE_OK), "No error");  // libcurl's own text
    curl_slist_free_all(headers);
}

// A long and an off_t option that change a transfer's outcome: each reached libcurl whole.
TEST_F(CurlLazyTransfer, LongAndOffTOptionsChangeTheOutcome) {
    struct Case {
        const char* path;
        long failOnError;
        curl_off_t maxFileSize;
        CURLcode expected;
    };
    const Case cases[] = {
        {"/ten", 0, 0, CURLE_OK},
        {"/missing", 0, 0, CURLE_OK},                      // a 404 is a transfer like another
        {"/missing", 1, 0, CURLE_HTTP_RETURNED_ERROR},     // unless the long says otherwise
        {"/ten", 0, 5, CURLE_FILESIZE_EXCEEDED},           // 10 bytes announced, 5 allowed
        {"/ten", 0, 10, CURLE_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " failOnError=" + std::to_string(c.failOnError) +
                     " maxFileSize=" + std::to_string(c.maxFileSize));
        const std::string url = Url(c.path);
        EXPECT_EQ(curl_easy_setopt(m_easy, CURLOPT_URL, url.c_str()), CURLE_OK);
        EXPECT_EQ(curl_easy_setopt(m_easy, CURLOPT_FAILONERROR, c.failOnError), CURLE_OK);
        EXPECT_EQ(curl_easy_setopt(m_easy, CURLOPT_MAXFILESIZE_LARGE, c.maxFileSize), CURLE_OK);
        EXPECT_EQ(curl_easy_perform(m_easy), c.expected);
    }
}

// The same transfer through a multi handle sharing DNS answers: the multi and share options
// by their types, the multi calls forwarded.
TEST_F(CurlLazyTransfer, AMultiTransferWithAShareCompletes) {
    CURLSH* share = curl_share_init();
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS), CURLSHE_OK);
    EXPECT_EQ(curl_share_setopt(share, CURLSHOPT_USERDATA, nullptr), CURLSHE_OK);
    EXPECT_EQ(curl_share_setopt(share, static_cast<CURLSHoption>(CURLSHOPT_LAST), 1L),
              CURLSHE_BAD_OPTION);
    CURLM* multi = curl_multi_init();
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 2L), CURLM_OK);
    const std::string url = Url("/ten");
    EXPECT_EQ(curl_easy_setopt(m_easy, CURLOPT_URL, url.c_str()), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(m_easy, CURLOPT_SHARE, share), CURLE_OK);
    ASSERT_EQ(curl_multi_add_handle(multi, m_easy), CURLM_OK);

    CURLcode result = CURLE_FAILED_INIT;
    bool finished = false;
    // Bounded by turns of at most a second each: a hang guard only.
    for (int turn = 0; turn < 120 && !finished; ++turn) {
        int running = 0;
        ASSERT_EQ(curl_multi_perform(multi, &running), CURLM_OK);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE) {
                result = message->data.result;
                finished = true;
            }
        }
        if (!finished) {
            ASSERT_EQ(curl_multi_poll(multi, nullptr, 0, 1000, nullptr), CURLM_OK);
        }
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(result, CURLE_OK);
    EXPECT_EQ(m_body, "0123456789");
    EXPECT_EQ(curl_multi_remove_handle(multi, m_easy), CURLM_OK);
    EXPECT_EQ(curl_multi_cleanup(multi), CURLM_OK);
    curl_easy_setopt(m_easy, CURLOPT_SHARE, nullptr);
    EXPECT_EQ(curl_share_cleanup(share), CURLSHE_OK);
}

// Option numbers of no type class go nowhere: libcurl's own answer to an unknown option.
TEST(CurlLazy, AnOptionOfNoTypeClassIsUnknown) {
    CURL* easy = curl_easy_init();
    ASSERT_NE(easy, nullptr);
    EXPECT_EQ(curl_easy_setopt(easy, static_cast<CURLoption>(50000 + 2), 1L),
              CURLE_UNKNOWN_OPTION);
    CURLM* multi = curl_multi_init();
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(curl_multi_setopt(multi, static_cast<CURLMoption>(50000 + 2), 1L),
              CURLM_UNKNOWN_OPTION);
    curl_multi_cleanup(multi);
    curl_easy_cleanup(easy);
}

// The start's curl_global_init maps nothing, and neither does its cleanup; the first real call
// loads libcurl, which stays out of the global symbol scope, and so do these functions.
TEST(CurlLazy, GlobalInitAloneDoesNotLoadLibcurl) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool before = LibcurlMapped();
            const bool recorded = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
            curl_global_cleanup();
            const bool recorded2 = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
            const bool afterInit = LibcurlMapped() || curllazy::IsLoaded();
            curl_easy_cleanup(nullptr);  // nothing to clean: still nothing loaded
            curl_slist_free_all(nullptr);
            const bool afterNull = LibcurlMapped();
            CURL* easy = curl_easy_init();
            const bool afterEasy = LibcurlMapped() && curllazy::IsLoaded();
            const bool hidden = ::dlsym(RTLD_DEFAULT, "curl_easy_init") == nullptr;
            curl_easy_cleanup(easy);
            curl_global_cleanup();
            std::fprintf(stderr, "before=%d recorded=%d,%d afterInit=%d afterNull=%d easy=%d "
                         "afterEasy=%d hidden=%d\n", before, recorded, recorded2, afterInit,
                         afterNull, easy != nullptr, afterEasy, hidden);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        "before=0 recorded=1,1 afterInit=0 afterNull=0 easy=1 afterEasy=1 hidden=1");
}

// Runs every kind of call against a loader pointed at `file`: the failures libcurl's own would
// give, and the count of reports. Called in a fresh process.
void ReportCallsWithout(const char* file) {
    int reports = 0;
    diag::SetSink([&reports](std::string_view, std::string_view text) {
        ++reports;
        std::fprintf(stderr, "report: %.*s\n", static_cast<int>(text.size()), text.data());
    });
    curllazy::SetLibraryFileForTesting(file);
    const bool recorded = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    const bool nulls = easy == nullptr && multi == nullptr && curl_share_init() == nullptr &&
                       curl_url() == nullptr && curl_slist_append(nullptr, "a: b") == nullptr;
    const bool codes =
        curl_easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1/") == CURLE_FAILED_INIT &&
        curl_easy_perform(easy) == CURLE_FAILED_INIT &&
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, nullptr) == CURLE_FAILED_INIT &&
        curl_multi_add_handle(multi, easy) == CURLM_INTERNAL_ERROR &&
        curl_multi_perform(multi, nullptr) == CURLM_INTERNAL_ERROR &&
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L) == CURLM_INTERNAL_ERROR &&
        curl_global_init(CURL_GLOBAL_ALL) == CURLE_FAILED_INIT;
    const bool texts =
        std::strcmp(curl_easy_strerror(CURLE_FAILED_INIT), "libcurl could not be loaded") == 0 &&
        std::strcmp(curl_version_info(CURLVERSION_NOW)->version, "unavailable") == 0;
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_global_cleanup();
    curl_global_cleanup();
    std::fprintf(stderr, "recorded=%d nulls=%d codes=%d texts=%d loaded=%d reports=%d\n",
                 recorded, nulls, codes, texts, curllazy::IsLoaded(), reports);
    diag::SetSink({});
}

TEST(CurlLazy, WithoutTheLibraryEveryCallFailsAsLibcurlWould) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ReportCallsWithout("/nonexistent/libcurl-gone.so.4");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        "could not be loaded.*recorded=1 nulls=1 codes=1 texts=1 loaded=0 reports=1");
}

// A library that loads but has none of libcurl's functions (the C library): the same failures,
// one report naming what it lacks.
TEST(CurlLazy, ALibraryWithoutTheFunctionsFailsTheSameWay) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ReportCallsWithout("libc.so.6");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        "lacks curl_global_init.*curl_easy_init.*recorded=1 nulls=1 codes=1 texts=1 "
        "loaded=1 reports=1");
}

}  // namespace
