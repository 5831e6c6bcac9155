// The plain GETs of the HTTP tools library (the client's version check at start among them) run
// without one call into libcurl. This program defines every libcurl function the library calls:
// the program's own definitions come first in the loader's lookup, so the library's calls land
// here, are counted, and fail. A GET over http and https, logged, one removed mid-reply, and the
// library's start and stop must leave the count at zero; a POST, which only libcurl carries,
// shows that the stand-ins are the ones called.
//
// Once libcurl is loaded only on its first call, the same run could also find libcurl.so.4
// absent from /proc/self/maps; while the library links it, the count is the evidence.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

#include "httptools/nim_http.h"
#include "compat/httptools/testing/httptools_test_support.h"

namespace {
std::atomic<int> g_curl_calls{0};
}  // namespace

// Stand-ins with libcurl's names (no libcurl header: its type checks would rename some). Each
// returns what libcurl returns on failure: a null pointer, CURLE_FAILED_INIT (2) or nothing.
#define OXLA_CURL_NULL(name) \
    extern "C" void* name(...) { \
        ++g_curl_calls; \
        return nullptr; \
    }
#define OXLA_CURL_FAIL(name) \
    extern "C" int name(...) { \
        ++g_curl_calls; \
        return 2; \
    }
#define OXLA_CURL_VOID(name) \
    extern "C" void name(...) { ++g_curl_calls; }

OXLA_CURL_NULL(curl_easy_init)
OXLA_CURL_NULL(curl_multi_init)
OXLA_CURL_NULL(curl_share_init)
OXLA_CURL_NULL(curl_url)
OXLA_CURL_NULL(curl_slist_append)
OXLA_CURL_NULL(curl_multi_info_read)
OXLA_CURL_FAIL(curl_global_init)
OXLA_CURL_FAIL(curl_easy_setopt)
OXLA_CURL_FAIL(curl_easy_getinfo)
OXLA_CURL_FAIL(curl_multi_add_handle)
OXLA_CURL_FAIL(curl_multi_remove_handle)
OXLA_CURL_FAIL(curl_multi_perform)
OXLA_CURL_FAIL(curl_multi_poll)
OXLA_CURL_FAIL(curl_multi_wakeup)
OXLA_CURL_FAIL(curl_multi_cleanup)
OXLA_CURL_FAIL(curl_share_setopt)
OXLA_CURL_FAIL(curl_share_cleanup)
OXLA_CURL_FAIL(curl_url_get)
OXLA_CURL_FAIL(curl_url_set)
OXLA_CURL_VOID(curl_easy_cleanup)
OXLA_CURL_VOID(curl_easy_reset)
OXLA_CURL_VOID(curl_free)
OXLA_CURL_VOID(curl_global_cleanup)
OXLA_CURL_VOID(curl_slist_free_all)
OXLA_CURL_VOID(curl_url_cleanup)

extern "C" const char* curl_easy_strerror(...) {
    ++g_curl_calls;
    return "libcurl stand-in";
}

namespace httptools::test {
namespace {

TEST_F(NimHttpTest, PlainGetsOverHttpAndHttpsNeverCallLibcurl) {
    const int before = g_curl_calls.load();
    const std::string log = m_dir.Path("requests.log");
    ASSERT_TRUE(nim_http_init_log(log.c_str()));
    const TestCertificates certs = MakeCertificates(m_dir);
    ASSERT_FALSE(::testing::Test::HasFailure());
    ASSERT_TRUE(nim_http_set_ca_file(certs.ca_file.c_str()));
    TestServer& plain = NewServer();
    AddPing(plain);
    plain.Server().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("not here", "text/plain");
    });
    BoundedEvent& entered = NewLatch();
    BoundedEvent& release = NewLatch();
    AddStall(plain, "/stall", entered, release);
    plain.Start();
    TestServer& tls = NewTlsServer(certs);
    AddPing(tls);
    tls.Start();

    struct Case {
        std::string url;
        bool ok;
        int code;
        const char* reply;
    };
    const Case cases[] = {
        {plain.Url("/ping?ticket=secret"), true, 200, "pong"},
        {plain.Url("/gone"), true, 404, "not here"},
        {tls.Url("/ping"), true, 200, "pong"},
        {tls.Url("/ping", "localhost"), false, 0, ""},  // the certificate names 127.0.0.1 only
    };
    int tag = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ASSERT_NE(nim_http_post_request(NewRequest(m_recorder, ++tag, c.url)), 0);
        ASSERT_TRUE(m_recorder.WaitEnded(tag));
        const Delivery delivery = m_recorder.CompletionOf(tag);
        EXPECT_EQ(delivery.ok, c.ok);
        EXPECT_EQ(delivery.code, c.code);
        EXPECT_EQ(delivery.reply, c.reply);
    }
    const HttpRequestID stalled = nim_http_post_request(NewRequest(m_recorder, ++tag, plain.Url("/stall")));
    ASSERT_NE(stalled, 0);
    ASSERT_TRUE(entered.WaitFor(1, "the stalled request to reach the server"));
    nim_http_remove_request(stalled);
    ASSERT_TRUE(m_recorder.WaitEnded(tag));
    EXPECT_EQ(m_recorder.Releases(tag), 1);
    release.Signal();
    nim_http_uninit();
    nim_http_init();  // as the fixture's tear-down expects
    ASSERT_TRUE(nim_http_init_log(nullptr));

    EXPECT_EQ(g_curl_calls.load() - before, 0);
    std::ifstream file(log);
    std::stringstream text;
    text << file.rdbuf();
    // The log names each request as the libcurl path did, never its query.
    EXPECT_NE(text.str().find("GET " + plain.Url("/ping") + " completed code=200"),
              std::string::npos)
        << text.str();
    EXPECT_EQ(text.str().find("secret"), std::string::npos) << text.str();
}

TEST_F(NimHttpTest, APostGoesToLibcurlWhichHereIsTheStandIn) {
    const int before = g_curl_calls.load();
    TestServer& plain = NewServer();
    AddPing(plain);
    plain.Start();
    ASSERT_NE(nim_http_post_request(NewRequest(m_recorder, 1, plain.Url("/ping"), "body")), 0);
    ASSERT_TRUE(m_recorder.WaitEnded(1));
    HttpRequestHandle post = NewRequest(m_recorder, 2, plain.Url("/ping"), "body");
    ASSERT_TRUE(nim_http_set_request_method_as_post(post));
    ASSERT_NE(nim_http_post_request(post), 0);
    ASSERT_TRUE(m_recorder.WaitEnded(2));
    EXPECT_FALSE(m_recorder.CompletionOf(2).ok);
    EXPECT_GT(g_curl_calls.load() - before, 0);
}

}  // namespace
}  // namespace httptools::test
