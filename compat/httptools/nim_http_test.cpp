// The HTTP tools library against cpp-httplib servers on 127.0.0.1. No test calls
// curl_global_init: the library must do it itself.
#include "httptools/nim_http.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "compat/httptools/testing/httptools_test_support.h"
#include "oxla_testing/loaded_libraries.h"
#include "oxla_testing/scoped_environment.h"

namespace httptools::test {
namespace {

HttpRequestID IdOfHandle(HttpRequestHandle handle) {
    return static_cast<HttpRequestID>(reinterpret_cast<uintptr_t>(handle));
}

struct SeenRequest {
    std::mutex mutex;
    int hits = 0;
    std::string method;
    std::string body;
    httplib::Headers headers;
};

// The client starts the library at its start: that loads no libcurl (nor the many libraries it
// brings); nor does a plain GET (the version check's shape), which the library's own client
// carries; the first POST does, and is answered. In a fresh process of this program (gtest's
// "threadsafe" style), as the other tests load libcurl once for the process.
TEST_F(NimHttpTest, LibcurlIsLoadedByTheFirstRequestThatNeedsItNotByInitOrAGet) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool atInit = oxla_testing::LibraryMapped("libcurl.so");
            TestServer& server = NewServer();
            server.Server().Get("/v", [](const httplib::Request&, httplib::Response& res) {
                res.set_content("1.0.0.1", "text/plain");
            });
            server.Server().Post("/p", [](const httplib::Request&, httplib::Response& res) {
                res.set_content("posted", "text/plain");
            });
            server.Start();
            HttpRequestHandle get = NewRequest(m_recorder, 1, server.Url("/v"), "");
            const bool gotten = get != nullptr && nim_http_post_request(get) != 0 &&
                                m_recorder.WaitEnded(1);
            const Delivery got = gotten ? m_recorder.CompletionOf(1) : Delivery{};
            const bool afterGet = oxla_testing::LibraryMapped("libcurl.so");
            HttpRequestHandle post = NewRequest(m_recorder, 2, server.Url("/p"), "x=1");
            const bool posted = post != nullptr && nim_http_set_request_method_as_post(post) &&
                                nim_http_post_request(post) != 0 && m_recorder.WaitEnded(2);
            const Delivery sent = posted ? m_recorder.CompletionOf(2) : Delivery{};
            std::fprintf(stderr, "atInit=%d get=%d %s loaded=%d post=%d %s loaded=%d\n", atInit,
                         got.code, got.reply.c_str(), afterGet, sent.code, sent.reply.c_str(),
                         oxla_testing::LibraryMapped("libcurl.so"));
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "atInit=0 get=200 1.0.0.1 loaded=0 post=200 posted loaded=1");
}

TEST_F(NimHttpTest, PostCarriesHeadersCookiesAndBodyExactly) {
    SeenRequest seen;
    TestServer& server = NewServer();
    server.Server().Post(
        "/user/classStudent/list", [&](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(seen.mutex);
            ++seen.hits;
            seen.method = req.method;
            seen.body = req.body;
            seen.headers = req.headers;
            res.status = 201;
            res.set_content("{\"code\":200,\"result\":[\"\xe4\xbd\xa0\"]}", "application/json");
        });
    server.Start();

    // Over 1 MiB with a NUL inside: libcurl would otherwise ask "Expect: 100-continue".
    const std::string body =
        "{\"clientType\":1}" + std::string(1, '\0') + std::string(1100 * 1024, 'x');
    std::string caller_buffer = body;
    HttpRequestHandle handle =
        NewRequest(m_recorder, 1, server.Url("/user/classStudent/list"), caller_buffer);
    ASSERT_NE(handle, nullptr);
    caller_buffer.assign(caller_buffer.size(), 'z');  // the body was copied at create
    EXPECT_TRUE(nim_http_add_request_header(handle, "Content-Type", "application/json"));
    EXPECT_TRUE(nim_http_add_request_header(handle, "charset", "utf-8"));
    EXPECT_TRUE(nim_http_add_request_header(handle, "cs", "cs-42"));
    EXPECT_TRUE(nim_http_add_request_cookies(handle, "d_t", "TICKET-123"));
    EXPECT_TRUE(nim_http_add_request_cookies(handle, "u", "7"));
    EXPECT_TRUE(nim_http_set_request_method_as_post(handle));
    EXPECT_TRUE(nim_http_set_timeout(handle, 30000));
    const HttpRequestID id = nim_http_post_request(handle);
    EXPECT_EQ(id, IdOfHandle(handle));

    ASSERT_TRUE(m_recorder.WaitEnded(1));
    const Delivery delivery = m_recorder.CompletionOf(1);
    EXPECT_TRUE(delivery.ok);
    EXPECT_EQ(delivery.code, 201);
    EXPECT_EQ(delivery.reply, "{\"code\":200,\"result\":[\"\xe4\xbd\xa0\"]}");
    EXPECT_NE(delivery.thread, std::this_thread::get_id());

    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(seen.hits, 1);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, body);
    auto header = [&](const std::string& name) {
        auto it = seen.headers.find(name);
        return it == seen.headers.end() ? std::string("(absent)") : it->second;
    };
    EXPECT_EQ(header("Content-Type"), "application/json");
    EXPECT_EQ(header("charset"), "utf-8");
    EXPECT_EQ(header("cs"), "cs-42");
    EXPECT_EQ(header("Cookie"), "d_t=TICKET-123; u=7");
    EXPECT_EQ(header("Expect"), "(absent)");
    EXPECT_EQ(seen.headers.count("Cookie"), 1u);
}

TEST_F(NimHttpTest, GetIsTheDefaultAndAnErrorStatusStillCompletes) {
    SeenRequest seen;
    TestServer& server = NewServer();
    server.Server().Get("/missing", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(seen.mutex);
        seen.method = req.method;
        seen.body = req.body;
        res.status = 404;
        res.set_content("nope", "text/plain");
    });
    server.Start();

    // A body without POST is not sent.
    ASSERT_NE(nim_http_post_request(NewRequest(m_recorder, 1, server.Url("/missing"), "a=b")), 0);
    ASSERT_TRUE(m_recorder.WaitEnded(1));
    const Delivery delivery = m_recorder.CompletionOf(1);
    EXPECT_TRUE(delivery.ok);  // the transfer completed; the status is the caller's to judge
    EXPECT_EQ(delivery.code, 404);
    EXPECT_EQ(delivery.reply, "nope");
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.body, "");
}

// Scenario: a service answers with a reply far larger than any it should give (a 1.5 GB reply
// once took 2.4 GB of memory). A request's reply is capped: past the cap the request fails and
// none of the body is delivered, whether the length was announced or the reply came chunked.
// Downloads, which go to a file, are not capped.
TEST_F(NimHttpTest, AReplyOverTheCapFailsWithoutAnyOfItsBody) {
    constexpr size_t kCap = 64 * 1024;
    TestServer& server = NewServer();
    server.Server().Get("/sized", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(std::string(std::stoul(req.get_param_value("n")), 'r'), "text/plain");
    });
    server.Server().Get("/chunked", [](const httplib::Request& req, httplib::Response& res) {
        const size_t total = std::stoul(req.get_param_value("n"));
        res.set_chunked_content_provider(
            "text/plain", [total, sent = size_t{0}](size_t, httplib::DataSink& sink) mutable {
                const std::string piece(std::min<size_t>(4096, total - sent), 'c');
                sent += piece.size();
                sink.write(piece.data(), piece.size());
                if (sent == total) {
                    sink.done();
                }
                return true;
            });
    });
    server.Start();
    ASSERT_FALSE(nim_http_set_max_reply_size(-1));
    ASSERT_TRUE(nim_http_set_max_reply_size(kCap));
    const std::string log = m_dir.Path("http.log");
    ASSERT_TRUE(nim_http_init_log(log.c_str()));

    struct Case {
        const char* name;
        std::string path;
        size_t size;
        bool ok;
    };
    const Case cases[] = {
        {"announced, at the cap", "/sized", kCap, true},
        {"announced, one byte over", "/sized", kCap + 1, false},
        {"chunked, at the cap", "/chunked", kCap, true},
        {"chunked, far over", "/chunked", 16 * kCap, false},
    };
    int tag = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++tag;
        const std::string url = server.Url(c.path + "?n=" + std::to_string(c.size));
        ASSERT_NE(nim_http_post_request(NewRequest(m_recorder, tag, url)), 0);
        ASSERT_TRUE(m_recorder.WaitEnded(tag));
        const Delivery delivery = m_recorder.CompletionOf(tag);
        EXPECT_EQ(delivery.ok, c.ok);
        EXPECT_EQ(delivery.reply.size(), c.ok ? c.size : 0u);
    }

    const std::string target = m_dir.Path("large.bin");
    auto* context = new Context{&m_recorder, ++tag, nullptr, nullptr};
    const std::string url = server.Url("/sized?n=" + std::to_string(4 * kCap));
    ASSERT_NE(nim_http_post_request(nim_http_create_download_file_request(
                  url.c_str(), target.c_str(), &OnResponse, context)),
              0);
    ASSERT_TRUE(m_recorder.WaitEnded(tag));
    EXPECT_TRUE(m_recorder.CompletionOf(tag).ok);
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(target).size(), 4 * kCap);

    ASSERT_TRUE(nim_http_init_log(""));
    const std::string text = oxla_testing::ReadFileOrEmpty(log);
    EXPECT_NE(text.find("failed code=200 error=reply larger than 65536 bytes"), std::string::npos)
        << text;
}

// Each uninit frees its pool and the next init makes a new one: the settings and the request ids
// belong to the library, not to a pool, and carry over (a stale id never names a later request).
TEST_F(NimHttpTest, UninitRefusesNewRequestsAndTheNextInitKeepsSettingsAndIds) {
    TestServer& server = NewServer();
    server.Server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(100, 'b'), "text/plain");
    });
    server.Start();
    ASSERT_TRUE(nim_http_set_max_reply_size(10));
    const std::string log = m_dir.Path("http.log");
    ASSERT_TRUE(nim_http_init_log(log.c_str()));

    const HttpRequestID before = nim_http_post_request(NewRequest(m_recorder, 1, server.Url("/big")));
    ASSERT_NE(before, 0);
    ASSERT_TRUE(m_recorder.WaitEnded(1));
    nim_http_uninit();
    EXPECT_EQ(NewRequest(m_recorder, 2, server.Url("/big")), nullptr);
    EXPECT_TRUE(nim_http_is_init_log());

    nim_http_init();
    const HttpRequestID after = nim_http_post_request(NewRequest(m_recorder, 3, server.Url("/big")));
    EXPECT_GT(after, before);
    ASSERT_TRUE(m_recorder.WaitEnded(3));
    const Delivery delivery = m_recorder.CompletionOf(3);
    EXPECT_FALSE(delivery.ok);  // over the cap set before the uninit
    EXPECT_EQ(delivery.reply, "");
    nim_http_uninit();
    EXPECT_NE(oxla_testing::ReadFileOrEmpty(log).find("id=" + std::to_string(after) + " GET"),
              std::string::npos);
    ASSERT_TRUE(nim_http_init_log(nullptr));
}

TEST_F(NimHttpTest, RefusedPortAndTimeOutEachDeliverOneFailedCompletion) {
    RefusingPort refusing;
    BoundedEvent& entered = NewLatch();
    // Never set before the time-out: the reply never comes in time.
    BoundedEvent& release = NewLatch();
    TestServer& server = NewServer();
    AddStall(server, "/stall", entered, release);
    server.Start();

    HttpRequestHandle refused =
        NewRequest(m_recorder, 1, "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/x");
    ASSERT_TRUE(nim_http_set_request_method_as_post(refused));
    ASSERT_NE(nim_http_post_request(refused), 0);
    HttpRequestHandle slow = NewRequest(m_recorder, 2, server.Url("/stall"));
    ASSERT_TRUE(nim_http_set_timeout(slow, 50));
    ASSERT_NE(nim_http_post_request(slow), 0);

    ASSERT_TRUE(m_recorder.WaitEnded(1));
    ASSERT_TRUE(m_recorder.WaitEnded(2));
    nim_http_uninit();  // joins the threads: whatever else was to come has come
    for (int tag : {1, 2}) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(m_recorder.Completions(tag), 1);
        EXPECT_EQ(m_recorder.Releases(tag), 0);
        const Delivery delivery = m_recorder.CompletionOf(tag);
        EXPECT_FALSE(delivery.ok);
        EXPECT_EQ(delivery.code, 0);
        EXPECT_EQ(delivery.reply, "");
    }
}

TEST_F(NimHttpTest, ACompletionThatBlocksHoldsUpNoOtherRequest) {
    TestServer& server = NewServer();
    AddPing(server);
    server.Start();

    BoundedEvent& first_entered = NewLatch();
    BoundedEvent& first_release = NewLatch();
    ASSERT_NE(nim_http_post_request(NewRequest(m_recorder, 1, server.Url("/ping"), "",
                                               &first_entered, &first_release)),
              0);
    // As a completion stuck in SendMessageW would be.
    ASSERT_TRUE(
        first_entered.WaitFor(1, "the first completion to start", oxla_testing::kLocalWaitBound));

    ASSERT_NE(nim_http_post_request(NewRequest(m_recorder, 2, server.Url("/ping"))), 0);
    ASSERT_TRUE(m_recorder.WaitEnded(2));
    EXPECT_EQ(m_recorder.CompletionOf(2).reply, "pong");
    EXPECT_EQ(m_recorder.Completions(1), 0);

    first_release.Signal();
    ASSERT_TRUE(m_recorder.WaitEnded(1));
    EXPECT_TRUE(m_recorder.CompletionOf(1).ok);
}

TEST_F(NimHttpTest, RemovingARunningTransferReleasesItsContextWithoutCompletion) {
    BoundedEvent& entered = NewLatch();
    BoundedEvent& release = NewLatch();
    TestServer& server = NewServer();
    AddStall(server, "/stall", entered, release);
    server.Start();

    const HttpRequestID id = nim_http_post_request(NewRequest(m_recorder, 1, server.Url("/stall")));
    ASSERT_NE(id, 0);
    ASSERT_TRUE(
        entered.WaitFor(1, "the stalled handler to be entered", oxla_testing::kLocalWaitBound));
    nim_http_remove_request(id);
    ASSERT_TRUE(m_recorder.WaitEnded(1));  // the transfer stops without waiting for the server
    EXPECT_EQ(release.Count(), 0);

    release.Signal();
    nim_http_remove_request(id);  // finished: ignored
    nim_http_uninit();
    EXPECT_EQ(m_recorder.Releases(1), 1);
    EXPECT_EQ(m_recorder.Completions(1), 0);
}

TEST_F(NimHttpTest, RemovingQueuedUnpostedAndUnknownRequests) {
    ASSERT_TRUE(nim_http_set_max_threads(1));
    BoundedEvent& entered = NewLatch();
    BoundedEvent& release = NewLatch();
    TestServer& server = NewServer();
    AddStall(server, "/stall", entered, release);
    server.Start();

    const HttpRequestID running =
        nim_http_post_request(NewRequest(m_recorder, 1, server.Url("/stall")));
    ASSERT_TRUE(
        entered.WaitFor(1, "the stalled handler to be entered", oxla_testing::kLocalWaitBound));
    // The one thread is busy: this one waits in the queue.
    const HttpRequestID queued =
        nim_http_post_request(NewRequest(m_recorder, 2, server.Url("/stall")));
    ASSERT_NE(queued, 0);
    HttpRequestHandle unposted = NewRequest(m_recorder, 3, server.Url("/stall"));

    // Neither had started: each is released at once, on this thread.
    nim_http_remove_request(queued);
    EXPECT_EQ(m_recorder.Releases(2), 1);
    nim_http_remove_request(IdOfHandle(unposted));
    EXPECT_EQ(m_recorder.Releases(3), 1);
    EXPECT_EQ(nim_http_post_request(unposted), 0);
    for (HttpRequestID unknown : {0, -1, 987654, queued}) {
        nim_http_remove_request(unknown);
    }

    release.Signal();
    ASSERT_TRUE(m_recorder.WaitEnded(1));
    nim_http_remove_request(running);  // finished: ignored
    nim_http_uninit();
    EXPECT_EQ(m_recorder.Completions(1), 1);
    EXPECT_TRUE(m_recorder.CompletionOf(1).ok);
    for (int tag : {1, 2, 3}) {
        EXPECT_EQ(m_recorder.Completions(tag) + m_recorder.Releases(tag), 1) << tag;
    }
}

// Scenario: the completion of request 1 waits until the completion of request 2 has run (as a
// window's handler may wait on another reply), and meanwhile the UI thread removes request 1.
// The removal must return at once; request 1's completion then goes on and frees its context.
TEST_F(NimHttpTest, RemovingARequestWhoseCompletionIsBlockedOnAnotherNeitherWaitsNorDropsIt) {
    TestServer& server = NewServer();
    AddPing(server);
    server.Start();

    BoundedEvent& first_entered = NewLatch();
    BoundedEvent& second_done = NewLatch();
    const HttpRequestID first = nim_http_post_request(
        NewRequest(m_recorder, 1, server.Url("/ping"), "", &first_entered, &second_done));
    ASSERT_TRUE(
        first_entered.WaitFor(1, "the first completion to start", oxla_testing::kLocalWaitBound));

    // Shared with the thread, so that a removal stuck for good fails the test instead of hanging
    // it in a join: the thread is then left to end on its own.
    auto removed = std::make_shared<BoundedEvent>();
    std::thread ui([removed, first] {
        nim_http_remove_request(first);
        removed->Signal();
    });
    const bool returned = removed->WaitFor(1, "nim_http_remove_request to return");
    if (returned) {
        ui.join();
    } else {
        ui.detach();
    }
    ASSERT_TRUE(returned) << "nim_http_remove_request waited for a running completion";

    ASSERT_NE(nim_http_post_request(NewRequest(m_recorder, 2, server.Url("/ping"))), 0);
    ASSERT_TRUE(m_recorder.WaitEnded(2));
    second_done.Signal();
    ASSERT_TRUE(m_recorder.WaitEnded(1));
    nim_http_uninit();
    EXPECT_EQ(m_recorder.Completions(1), 1);
    EXPECT_EQ(m_recorder.Releases(1), 0);
}

TEST_F(NimHttpTest, UninitStopsRunningWorkAndReleasesEveryContext) {
    BoundedEvent& entered = NewLatch();
    BoundedEvent& release = NewLatch();
    TestServer& server = NewServer();
    AddStall(server, "/stall", entered, release);
    AddPing(server);
    server.Start();

    ASSERT_NE(nim_http_post_request(NewRequest(m_recorder, 1, server.Url("/stall"))), 0);
    ASSERT_TRUE(
        entered.WaitFor(1, "the stalled handler to be entered", oxla_testing::kLocalWaitBound));
    HttpRequestHandle unposted = NewRequest(m_recorder, 2, server.Url("/ping"));
    ASSERT_NE(unposted, nullptr);

    nim_http_uninit();
    nim_http_uninit();
    EXPECT_EQ(m_recorder.Releases(1), 1);
    EXPECT_EQ(m_recorder.Releases(2), 1);
    EXPECT_EQ(m_recorder.Completions(1) + m_recorder.Completions(2), 0);
    EXPECT_EQ(nim_http_post_request(unposted), 0);
    EXPECT_EQ(nim_http_create_request(server.Url("/ping").c_str(), "", 0, nullptr, nullptr),
              nullptr);

    nim_http_init();
    nim_http_init();
    ASSERT_NE(nim_http_post_request(NewRequest(m_recorder, 3, server.Url("/ping"))), 0);
    ASSERT_TRUE(m_recorder.WaitEnded(3));
    EXPECT_EQ(m_recorder.CompletionOf(3).reply, "pong");
}

TEST_F(NimHttpTest, CookiesAndHeadersThatCouldSplitTheRequestAreRefused) {
    SeenRequest seen;
    TestServer& server = NewServer();
    server.Server().Get("/c", [&](const httplib::Request& req, httplib::Response&) {
        std::lock_guard<std::mutex> lock(seen.mutex);
        seen.headers = req.headers;
    });
    server.Start();

    HttpRequestHandle handle = NewRequest(m_recorder, 1, server.Url("/c"));
    const std::pair<const char*, const char*> bad_cookies[] = {
        {"d_t", "a\rb"},       {"d_t", "a\nX-Evil: 1"},
        {"d_t", "a; admin=1"}, {"d\rt", "x"},
        {"d\nt", "x"},         {"d;t", "x"},
        {"a=b", "x"},          {"", "x"},
    };
    for (const auto& [name, value] : bad_cookies) {
        EXPECT_FALSE(nim_http_add_request_cookies(handle, name, value)) << name << "=" << value;
    }
    EXPECT_FALSE(nim_http_add_request_cookies(handle, nullptr, "x"));
    EXPECT_FALSE(nim_http_add_request_cookies(handle, "d_t", nullptr));
    const std::pair<const char*, const char*> bad_headers[] = {
        {"X-A", "v\r\nX-Evil: 1"},
        {"X-A", "v\nX-Evil: 1"},
        {"X-A\r\nX-Evil", "1"},
        {"X:A", "v"},
        {"", "v"},
    };
    for (const auto& [name, value] : bad_headers) {
        EXPECT_FALSE(nim_http_add_request_header(handle, name, value)) << name;
    }
    EXPECT_TRUE(nim_http_add_request_cookies(handle, "d_t", "good"));
    EXPECT_TRUE(nim_http_add_request_header(handle, "X-Empty", ""));  // sent as "X-Empty:"
    ASSERT_NE(nim_http_post_request(handle), 0);
    ASSERT_TRUE(m_recorder.WaitEnded(1));

    std::lock_guard<std::mutex> lock(seen.mutex);
    ASSERT_EQ(seen.headers.count("Cookie"), 1u);
    EXPECT_EQ(seen.headers.find("Cookie")->second, "d_t=good");
    EXPECT_EQ(seen.headers.count("X-Evil"), 0u);
    EXPECT_EQ(seen.headers.count("admin"), 0u);
}

TEST_F(NimHttpTest, OnlyHttpAndHttpsAreTransferred) {
    // A listening server: any request that got out would reach it.
    std::atomic<int> hits{0};
    TestServer& server = NewServer();
    server.Server().set_error_handler([&](const httplib::Request&, httplib::Response&) { ++hits; });
    server.Start();
    WriteAll(m_dir.Path("secret.txt"), "secret");
    const std::string port = std::to_string(server.Port());
    const std::string urls[] = {
        "file://" + m_dir.Path("secret.txt"),
        "ftp://127.0.0.1:" + port + "/",
        "gopher://127.0.0.1:" + port + "/",
        "dict://127.0.0.1:" + port + "/",
        "telnet://127.0.0.1:" + port + "/",
        "127.0.0.1:" + port + "/no-scheme",  // libcurl alone would guess http
        "",
    };
    int tag = 0;
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        ++tag;
        ASSERT_NE(nim_http_post_request(NewRequest(m_recorder, tag, url)), 0);
        ASSERT_TRUE(m_recorder.WaitEnded(tag));
        const Delivery delivery = m_recorder.CompletionOf(tag);
        EXPECT_FALSE(delivery.ok);
        EXPECT_EQ(delivery.code, 0);
        EXPECT_EQ(delivery.reply, "");
    }
    nim_http_uninit();
    EXPECT_EQ(hits.load(), 0);
}

TEST_F(NimHttpTest, ARedirectIsNotFollowed) {
    std::atomic<int> target_hits{0};
    TestServer& server = NewServer();
    server.Server().Get("/from", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/to", 302);
    });
    server.Server().Get("/to", [&](const httplib::Request&, httplib::Response& res) {
        ++target_hits;
        res.set_content("moved here", "text/plain");
    });
    server.Start();

    ASSERT_NE(nim_http_post_request(NewRequest(m_recorder, 1, server.Url("/from"))), 0);
    ASSERT_TRUE(m_recorder.WaitEnded(1));
    nim_http_uninit();
    const Delivery delivery = m_recorder.CompletionOf(1);
    EXPECT_TRUE(delivery.ok);
    EXPECT_EQ(delivery.code, 302);
    EXPECT_EQ(target_hits.load(), 0);
}

struct ProgressProbe {
    std::mutex mutex;
    int calls = 0;
    double upload_total = -1, uploaded = -1, download_total = -1, downloaded = -1;
};

void OnProgressProbe(void* user_data, double upload_total, double uploaded, double download_total,
                     double downloaded) {
    auto* probe = static_cast<ProgressProbe*>(user_data);
    std::lock_guard<std::mutex> lock(probe->mutex);
    ++probe->calls;
    probe->upload_total = upload_total;
    probe->uploaded = uploaded;
    probe->download_total = download_total;
    probe->downloaded = downloaded;
}

// The client's recipe for a request without a completion: it still runs, reports progress, and
// its context is released once.
TEST_F(NimHttpTest, ARequestWithoutCompletionRunsReportsProgressAndIsReleased) {
    // Static: the server's thread reads the reply, and the socket that orders that read
    // before the end of this test is invisible to ThreadSanitizer.
    static const std::string reply(200000, 'r');
    const std::string body(5000, 'b');
    std::atomic<int> hits{0};
    TestServer& server = NewServer();
    server.Server().Post("/big", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_content(reply, "application/octet-stream");
    });
    server.Start();

    auto* context = new Context{&m_recorder, 1, nullptr, nullptr};
    HttpRequestHandle handle = nim_http_create_request(server.Url("/big").c_str(), body.data(),
                                                       body.size(), nullptr, context);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(nim_http_set_request_release_cb(handle, &OnRelease));
    ProgressProbe probe;
    ASSERT_TRUE(nim_http_set_request_progress_cb(handle, &OnProgressProbe, &probe));
    ASSERT_TRUE(nim_http_set_request_method_as_post(handle));
    ASSERT_NE(nim_http_post_request(handle), 0);

    ASSERT_TRUE(m_recorder.WaitEnded(1));
    nim_http_uninit();
    EXPECT_EQ(hits.load(), 1);
    EXPECT_EQ(m_recorder.Releases(1), 1);
    std::lock_guard<std::mutex> lock(probe.mutex);
    EXPECT_GT(probe.calls, 0);
    EXPECT_EQ(probe.upload_total, 5000.0);
    EXPECT_EQ(probe.uploaded, 5000.0);
    EXPECT_EQ(probe.download_total, 200000.0);
    EXPECT_EQ(probe.downloaded, 200000.0);
}

TEST_F(NimHttpTest, TheLogNamesTheRequestButNeverItsQueryOrCookies) {
    TestServer& server = NewServer();
    server.Server().Get("/user/class/hw", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
    });
    server.Start();

    EXPECT_FALSE(nim_http_is_init_log());
    const std::string log = m_dir.Path("http.log");
    ASSERT_TRUE(nim_http_init_log(log.c_str()));
    EXPECT_TRUE(nim_http_is_init_log());
    HttpRequestHandle handle =
        NewRequest(m_recorder, 1, server.Url("/user/class/hw?token=SECRET-TOKEN"));
    ASSERT_TRUE(nim_http_add_request_cookies(handle, "d_t", "SECRET-TICKET"));
    ASSERT_NE(nim_http_post_request(handle), 0);
    ASSERT_TRUE(m_recorder.WaitEnded(1));
    nim_http_uninit();
    ASSERT_TRUE(nim_http_init_log(""));
    EXPECT_FALSE(nim_http_is_init_log());

    const std::string text = oxla_testing::ReadFileOrEmpty(log);
    EXPECT_NE(text.find("GET " + server.Url("/user/class/hw") + " completed code=200"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_FALSE(nim_http_init_log(m_dir.Path("no/such/folder/http.log").c_str()));
}

TEST_F(NimHttpTest, AProxyIsUsedOnlyWhenSetOnTheRequest) {
    RefusingPort proxy;
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.Port());
    oxla_testing::ScopedEnvironment env;
    ASSERT_TRUE(env.Set("http_proxy", proxy_url));
    ASSERT_TRUE(env.Set("HTTP_PROXY", proxy_url));
    TestServer& server = NewServer();
    AddPing(server);
    server.Start();

    ASSERT_NE(nim_http_post_request(NewRequest(m_recorder, 1, server.Url("/ping"))), 0);
    HttpRequestHandle proxied = NewRequest(m_recorder, 2, server.Url("/ping"));
    EXPECT_FALSE(nim_http_set_proxy(proxied, 9, "127.0.0.1", proxy.Port(), nullptr, nullptr));
    EXPECT_FALSE(
        nim_http_set_proxy(proxied, NIM_HTTP_PROXY_HTTP, "", proxy.Port(), nullptr, nullptr));
    EXPECT_FALSE(
        nim_http_set_proxy(proxied, NIM_HTTP_PROXY_HTTP, "127.0.0.1", 0, nullptr, nullptr));
    ASSERT_TRUE(nim_http_set_proxy(proxied, NIM_HTTP_PROXY_HTTP, "127.0.0.1", proxy.Port(), "user",
                                   "pass"));
    ASSERT_NE(nim_http_post_request(proxied), 0);

    ASSERT_TRUE(m_recorder.WaitEnded(1));
    ASSERT_TRUE(m_recorder.WaitEnded(2));
    EXPECT_EQ(m_recorder.CompletionOf(1).reply, "pong");  // the environment's proxy is ignored
    EXPECT_FALSE(m_recorder.CompletionOf(2).ok);          // went to the refusing proxy
}

TEST_F(NimHttpTest, CookiesFromACookieFileAreSent) {
    SeenRequest seen;
    TestServer& server = NewServer();
    server.Server().Get("/c", [&](const httplib::Request& req, httplib::Response&) {
        std::lock_guard<std::mutex> lock(seen.mutex);
        seen.headers = req.headers;
    });
    server.Start();
    const std::string file = m_dir.Path("cookies.txt");
    WriteAll(file, "127.0.0.1\tFALSE\t/\tFALSE\t0\tfrom_file\tyes\n");

    HttpRequestHandle handle = NewRequest(m_recorder, 1, server.Url("/c"));
    EXPECT_FALSE(nim_http_add_request_cookies_file(handle, m_dir.Path("none.txt").c_str()));
    EXPECT_FALSE(nim_http_add_request_cookies_file(handle, nullptr));
    ASSERT_TRUE(nim_http_add_request_cookies_file(handle, file.c_str()));
    ASSERT_NE(nim_http_post_request(handle), 0);
    ASSERT_TRUE(m_recorder.WaitEnded(1));

    std::lock_guard<std::mutex> lock(seen.mutex);
    auto it = seen.headers.find("Cookie");
    ASSERT_NE(it, seen.headers.end());
    EXPECT_EQ(it->second, "from_file=yes");
}

// One thread runs its requests one after another on the same libcurl handle: nothing of a
// request (method, body, headers, cookies, nor cookies a cookie file or a reply brought in) may
// reach the next one.
TEST_F(NimHttpTest, ARequestCarriesNothingOfTheOneBeforeItOnTheSameThread) {
    ASSERT_TRUE(nim_http_set_max_threads(1));
    std::mutex mutex;
    std::vector<std::pair<std::string, httplib::Headers>> seen;  // method and headers, in order
    TestServer& server = NewServer();
    auto record = [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.emplace_back(req.method + " " + req.body, req.headers);
        res.set_header("Set-Cookie", "from_reply=1; Path=/");
        res.set_content("ok", "text/plain");
    };
    server.Server().Get("/r", record);
    server.Server().Post("/r", record);
    server.Start();
    const std::string file = m_dir.Path("cookies.txt");
    WriteAll(file, "127.0.0.1\tFALSE\t/\tFALSE\t0\tfrom_file\tyes\n");

    HttpRequestHandle decorated = NewRequest(m_recorder, 1, server.Url("/r"), "a=b");
    ASSERT_TRUE(nim_http_add_request_header(decorated, "X-One", "1"));
    ASSERT_TRUE(nim_http_add_request_cookies(decorated, "d_t", "TICKET"));
    ASSERT_TRUE(nim_http_set_request_method_as_post(decorated));
    ASSERT_NE(nim_http_post_request(decorated), 0);
    ASSERT_TRUE(m_recorder.WaitEnded(1));
    ASSERT_NE(nim_http_post_request(NewRequest(m_recorder, 2, server.Url("/r"))), 0);
    ASSERT_TRUE(m_recorder.WaitEnded(2));
    HttpRequestHandle with_file = NewRequest(m_recorder, 3, server.Url("/r"));
    ASSERT_TRUE(nim_http_add_request_cookies_file(with_file, file.c_str()));
    ASSERT_NE(nim_http_post_request(with_file), 0);
    ASSERT_TRUE(m_recorder.WaitEnded(3));
    ASSERT_NE(nim_http_post_request(NewRequest(m_recorder, 4, server.Url("/r"))), 0);
    ASSERT_TRUE(m_recorder.WaitEnded(4));

    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].first, "POST a=b");
    EXPECT_EQ(seen[0].second.count("X-One"), 1u);
    for (size_t plain : {1u, 3u}) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(seen[plain].first, "GET ");
        EXPECT_EQ(seen[plain].second.count("X-One"), 0u);
        EXPECT_EQ(seen[plain].second.count("Cookie"), 0u);
    }
    auto cookie = seen[2].second.find("Cookie");
    ASSERT_NE(cookie, seen[2].second.end());
    EXPECT_EQ(cookie->second, "from_file=yes");
}

TEST_F(NimHttpTest, MisuseGetsAnErrorAndNeverACrash) {
    EXPECT_EQ(nim_http_create_request(nullptr, "", 0, &OnResponse, nullptr), nullptr);
    EXPECT_EQ(nim_http_create_request("http://127.0.0.1/", nullptr, 5, &OnResponse, nullptr),
              nullptr);
    EXPECT_FALSE(nim_http_set_max_threads(0));
    EXPECT_FALSE(nim_http_set_max_threads(65));

    // Null, made-up and posted handles are all refused.
    HttpRequestHandle posted = NewRequest(m_recorder, 1, "ftp://127.0.0.1/");
    ASSERT_NE(nim_http_post_request(posted), 0);
    const HttpRequestHandle bogus = reinterpret_cast<HttpRequestHandle>(uintptr_t{0xdeadbeef});
    for (HttpRequestHandle handle : {HttpRequestHandle{}, bogus, posted}) {
        EXPECT_FALSE(nim_http_add_request_header(handle, "a", "b"));
        EXPECT_FALSE(nim_http_add_request_cookies(handle, "a", "b"));
        EXPECT_FALSE(nim_http_set_request_method_as_post(handle));
        EXPECT_FALSE(nim_http_set_timeout(handle, 10));
        EXPECT_FALSE(nim_http_set_request_progress_cb(handle, &OnProgressProbe, nullptr));
        EXPECT_FALSE(nim_http_set_request_release_cb(handle, &OnRelease));
        EXPECT_FALSE(nim_http_set_proxy(handle, NIM_HTTP_PROXY_NONE, nullptr, 0, nullptr, nullptr));
        EXPECT_EQ(nim_http_post_request(handle), 0);
    }
    HttpRequestHandle fresh = NewRequest(m_recorder, 2, "ftp://127.0.0.1/");
    EXPECT_FALSE(nim_http_set_timeout(fresh, -1));
    ASSERT_NE(nim_http_post_request(fresh), 0);
    ASSERT_TRUE(m_recorder.WaitEnded(1));
    ASSERT_TRUE(m_recorder.WaitEnded(2));
}

}  // namespace
}  // namespace httptools::test
