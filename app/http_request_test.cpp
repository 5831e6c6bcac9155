// The request layer without a server: compact JSON, binding the library, result
// messages and their ownership.
#include "http_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jsonsafe/parse.h"
#include "app/testing/requests_test_support.h"
#include "threadcheck/owner_thread.h"

namespace {

using requests_test::LogCapture;
using requests_test::UiThread;

TEST(CompactJsonTest, NoBlanksBetweenTokensSortedKeysBlanksInValuesKept) {
    Json::Value body;
    body["z"] = "a b";
    body["courseType"] = 3;
    body["clientType"] = 1;
    body["B"] = true;
    body["课"] = "中 文\n";
    body["list"].append(1);
    body["list"].append("x y");
    body["list"].append(Json::Value(Json::objectValue));
    body["obj"]["b"] = 2;
    body["obj"]["a"] = Json::Value();
    const std::string text = CompactJson(body);
    EXPECT_EQ(text,
              "{\"B\":true,\"clientType\":1,\"courseType\":3,\"list\":[1,\"x y\",{}],"
              "\"obj\":{\"a\":null,\"b\":2},\"z\":\"a b\",\"课\":\"中 文\\n\"}");
    Json::Value parsed;
    ASSERT_TRUE(jsonsafe::Parse(text, &parsed));
    EXPECT_EQ(parsed, body);

    Json::Value request;
    request["clientType"] = 1;
    request["courseType"] = 2;
    EXPECT_EQ(CompactJson(request), "{\"clientType\":1,\"courseType\":2}");
}

void SentinelInit() {}

TEST(LoadHttpToolsTest, ALibraryMissingOneNameFails) {
    // Pre-filled, to show that a failed load leaves the table untouched.
    HttpToolsApi api;
    nim_http_init_func sentinel = &SentinelInit;
    api.init = sentinel;
    // Found by its Windows name beside the test program, as the client finds its library.
    EXPECT_FALSE(LoadHttpTools(L"OxlaToolsHttpMissingOne.dll", &api));
    EXPECT_EQ(api.init, sentinel);
    EXPECT_EQ(api.create_request, nullptr);
    EXPECT_EQ(api.module, nullptr);
    // Released again after the failed binding.
    EXPECT_EQ(GetModuleHandleW(L"OxlaToolsHttpMissingOne.dll"), nullptr);

    EXPECT_FALSE(LoadHttpTools(L"NoSuchHttpTools.dll", &api));
    EXPECT_EQ(api.init, sentinel);
    EXPECT_FALSE(LoadHttpTools(L"OxlaToolsHttpMissingOne.dll", nullptr));
}

TEST(LoadHttpToolsTest, TheRealLibraryBindsAllSixteen) {
    std::wstring path;
    for (const char c : std::string(OXLA_TOOLS_HTTP_LIBRARY)) {
        path += static_cast<wchar_t>(c);
    }
    HttpToolsApi api;
    ASSERT_TRUE(LoadHttpTools(path, &api));
    const void* bound[] = {
        reinterpret_cast<void*>(api.init),
        reinterpret_cast<void*>(api.uninit),
        reinterpret_cast<void*>(api.init_log),
        reinterpret_cast<void*>(api.is_init_log),
        reinterpret_cast<void*>(api.create_download_file_request),
        reinterpret_cast<void*>(api.create_download_file_range_request),
        reinterpret_cast<void*>(api.create_request),
        reinterpret_cast<void*>(api.add_request_header),
        reinterpret_cast<void*>(api.set_request_progress_cb),
        reinterpret_cast<void*>(api.set_request_method_as_post),
        reinterpret_cast<void*>(api.set_timeout),
        reinterpret_cast<void*>(api.set_proxy),
        reinterpret_cast<void*>(api.post_request),
        reinterpret_cast<void*>(api.remove_request),
        reinterpret_cast<void*>(api.add_request_cookies),
        reinterpret_cast<void*>(api.add_request_cookies_file),
        reinterpret_cast<void*>(api.set_request_release_cb),
    };
    for (size_t i = 0; i < std::size(bound); ++i) {
        EXPECT_NE(bound[i], nullptr) << i;
    }
    EXPECT_NE(api.module, nullptr);
    EXPECT_EQ(GetHttpToolsApi(), nullptr);  // loading does not install
}

TEST(HttpRequestTest, WithoutTheLibraryNothingIsCalled) {
    ASSERT_EQ(GetHttpToolsApi(), nullptr);
    bool called = false;
    HttpRequest request("http://127.0.0.1:1/x", "body",
                        [&called](bool, int, const std::string&) { called = true; });
    EXPECT_EQ(request.Handle(), nullptr);
    EXPECT_FALSE(request.AddHeader("a", "b"));
    EXPECT_FALSE(request.AddCookies("d_t", "t"));
    EXPECT_FALSE(request.SetMethodAsPost());
    EXPECT_FALSE(request.SetTimeout(1000));
    EXPECT_EQ(request.Post(), 0);
    HttpRequest::Remove(1);
    EXPECT_FALSE(called);  // and its context is freed (LeakSanitizer)
}

// A payload that counts its destruction.
struct CountedPayload {
    explicit CountedPayload(std::atomic<int>* counter) : counter(counter) {}
    CountedPayload(CountedPayload&& other) noexcept : counter(other.counter) {
        other.counter = nullptr;
    }
    ~CountedPayload() {
        if (counter != nullptr) {
            ++*counter;
        }
    }
    std::atomic<int>* counter;
};

std::unique_ptr<HttpResultMsg> CountedMessage(std::atomic<int>* freed) {
    auto message = std::make_unique<HttpResultMsg>("ShowClassListUI", "{}");
    message->SetPayload(CountedPayload(freed));
    return message;
}

TEST(HttpResultMsgTest, TypedPayloadIsOwnedAndCanBeTaken) {
    std::atomic<int> freed{0};
    {
        auto message = CountedMessage(&freed);
        EXPECT_TRUE(message->HasPayload());
        EXPECT_EQ(message->GetPayload<int>(), nullptr);
        EXPECT_FALSE(message->TakePayload<std::string>().has_value());
        ASSERT_NE(message->GetPayload<CountedPayload>(), nullptr);
    }
    EXPECT_EQ(freed.load(), 1);  // freed with the message

    HttpResultMsg message("loadCourse", "");
    message.SetPayload(std::make_unique<int>(7));  // move-only payloads work too
    std::optional<std::unique_ptr<int>> taken = message.TakePayload<std::unique_ptr<int>>();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(**taken, 7);
    EXPECT_FALSE(message.HasPayload());
}

TEST(SendHttpResultTest, AResultForAGoneWindowIsFreedBySender) {
    UiThread ui;
    ui.Run([&ui] { DestroyWindow(ui.Window()); });
    ASSERT_FALSE(IsWindow(ui.Window()));

    std::atomic<int> freed{0};
    EXPECT_FALSE(SendHttpResult(ui.Window(), CountedMessage(&freed)));
    EXPECT_EQ(freed.load(), 1);
    EXPECT_FALSE(SendHttpResult(nullptr, CountedMessage(&freed)));
    EXPECT_EQ(freed.load(), 2);
    EXPECT_FALSE(SendHttpResult(nullptr, nullptr));
    EXPECT_EQ(ui.ResultCount(), 0u);
}

TEST(SendHttpResultTest, AWindowThatIgnoresTheMessageDoesNotLeakIt) {
    HWND plain =
        win32::CreateWindowWithProcedure(0, L"Plain", L"", 0, 0, 0, 0, 0, nullptr, &DefWindowProcW);
    ASSERT_NE(plain, nullptr);
    std::atomic<int> freed{0};
    EXPECT_FALSE(SendHttpResult(plain, CountedMessage(&freed)));  // same thread: a direct call
    EXPECT_EQ(freed.load(), 1);
    DestroyWindow(plain);
}

TEST(SendHttpResultTest, TheReceiverOwnsWhatItTook) {
    UiThread ui;
    std::atomic<int> freed{0};
    EXPECT_TRUE(SendHttpResult(ui.Window(), CountedMessage(&freed)));
    auto results = ui.WaitForResults(1);
    EXPECT_EQ(results[0]->name, "ShowClassListUI");
    EXPECT_EQ(results[0]->threadId, ui.ThreadId());
    EXPECT_EQ(freed.load(), 0);  // kept by the receiver
    std::optional<CountedPayload> payload = results[0]->message->TakePayload<CountedPayload>();
    ASSERT_TRUE(payload.has_value());
    payload.reset();
    EXPECT_EQ(freed.load(), 1);
}

// How the pages' posters send: the ticket is the page's own source's, else the installed
// one's, read at the time of the request; a request that never started comes back at once
// as a failed result, filled as its completion would have filled it.
TEST(SendPageRequestTest, TicketFallsBackToTheSourceAndAnUnstartedRequestFailsAtOnce) {
    std::string installed = "SOURCE-1";
    SetTicketSource([&installed] { return installed; });
    struct Reset {
        ~Reset() { SetTicketSource({}); }
    } reset;
    UiThread ui;
    std::vector<std::string> tickets;
    auto startAs = [&tickets](HttpRequestID id) {
        return [&tickets, id](const std::string& ticket) {
            tickets.push_back(ticket);
            return id;
        };
    };
    ui.Run([&] {
        SendPageRequest(ui.Window(), "Started", [] { return std::string("OWN"); }, {},
                        startAs(7));
        installed = "SOURCE-2";
        SendPageRequest(ui.Window(), "NeverStarted", {},
                        [](HttpResultMsg& message) { message.intValue = 42; }, startAs(0));
    });
    EXPECT_EQ(tickets, (std::vector<std::string>{"OWN", "SOURCE-2"}));
    auto results = ui.WaitForResults(1);
    EXPECT_EQ(results[0]->name, "NeverStarted");
    EXPECT_EQ(results[0]->message->intValue, 42);
    EXPECT_TRUE(results[0]->message->data.empty());
    ui.Run([] {});  // anything else posted would have arrived by now
    EXPECT_EQ(ui.ResultCount(), 1u) << "a started request waits for its completion";
}

TEST(MakeHttpResultCompletionTest, ForwardsEveryResultAndLogsItRedacted) {
    UiThread ui;
    LogCapture log;
    HttpCompletion completion =
        MakeHttpResultCompletion(ui.Window(), "ReFreshClassList", [](HttpResultMsg& message) {
            message.intValue = 3;
            message.SetPayload(std::string("class-7"));
        });
    // As the library would: on a thread of its own, a success, then a failed transfer.
    std::thread([&] {
        completion(true, 200, R"({"code":200,"result":{"ticket":"T-SECRET-1"}})");
        completion(false, 0, "");
    }).join();
    auto results = ui.WaitForResults(2);
    for (auto* result : results) {
        EXPECT_EQ(result->name, "ReFreshClassList");
        EXPECT_EQ(result->intValue, 3);
        EXPECT_EQ(result->threadId, ui.ThreadId());
        ASSERT_NE(result->message->GetPayload<std::string>(), nullptr);
        EXPECT_EQ(*result->message->GetPayload<std::string>(), "class-7");
    }
    EXPECT_EQ(results[0]->data, R"({"code":200,"result":{"ticket":"T-SECRET-1"}})");
    EXPECT_EQ(results[1]->data, "");

    const auto records = log.Records();
    int completions = 0;
    for (const auto& record : records) {
        EXPECT_EQ(record.message.find("T-SECRET-1"), std::string::npos) << record.message;
        if (record.message.rfind("ret:[", 0) == 0) {
            ++completions;
            EXPECT_EQ(record.severity, oxla_log::debug);
            // Named after the function that made the completion.
            EXPECT_NE(record.function.find("ForwardsEveryResultAndLogsItRedacted"),
                      std::string::npos)
                << record.function;
        }
    }
    EXPECT_EQ(completions, 2);
    EXPECT_NE(log.Text().find("ret:[0] response_code:[0] reply:[]"), std::string::npos);
}

// A reply nested deeper than the parser allows is a bad reply like any other, logged without its
// secrets; the JSON library's own exception on deep nesting never escapes.
TEST(ParseJsonReplyTest, ReplyNestedTooDeepIsABadReplyNotACrash) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case {
        std::string reply;
        bool valid;
    };
    const Case cases[] = {
        {R"({"code":200,"result":{"ticket":"T-OK"}})", true},
        {nested(jsonsafe::kMaxDepth - 1), true},
        {nested(jsonsafe::kMaxDepth + 1), false},
        {R"({"ticket":"T-DEEP","a":)" + nested(100000) + "}", false},
        {"", false},
        {R"({"code":)", false},
    };
    LogCapture log;
    int invalid = 0;
    for (const Case& c : cases) {
        Json::Value value;
        EXPECT_EQ(ParseJsonReply(c.reply, &value), c.valid) << c.reply.substr(0, 40);
        invalid += c.valid ? 0 : 1;
    }
    int logged = 0;
    for (const auto& record : log.Records()) {
        EXPECT_EQ(record.message.find("T-DEEP"), std::string::npos) << record.message;
        if (record.message.rfind("invalid reply.", 0) == 0) {
            EXPECT_EQ(record.severity, oxla_log::error);
            ++logged;
        }
    }
    EXPECT_EQ(logged, invalid);
}

TEST(HttpResultReceiverDeathTest, TakingARecordOffTheWindowsThreadAborts) {
    HttpResultReceiver receiver;  // this thread's
    EXPECT_DEATH(std::thread([&receiver] { receiver.Take(0); }).join(), "HttpResultReceiver");
}

std::vector<std::string>& ViolationLines() {
    static std::vector<std::string> lines;
    return lines;
}

// Release builds: a handler running off the window's thread (a completion that called it in
// place) is refused, and the record goes back to the sender, which frees it.
TEST(HttpResultReceiverTest, OffThreadInReleaseBuildsIsRefusedAndTheSenderFreesTheRecord) {
    // The mode and the sink are the process's: this build's again when the test ends.
    struct TestBuildModeAfterwards {
        threadcheck::ViolationMode mode = threadcheck::GetViolationMode();
        ~TestBuildModeAfterwards() {
            threadcheck::SetViolationSink(nullptr);
            threadcheck::SetViolationModeForTesting(mode);
        }
    } restore;
    ViolationLines().clear();
    threadcheck::SetViolationModeForTesting(threadcheck::ViolationMode::kLogAndRefuse);
    threadcheck::SetViolationSink([](const std::string& line) { ViolationLines().push_back(line); });
    std::unique_ptr<HttpResultReceiver> foreign;
    std::thread([&foreign] { foreign = std::make_unique<HttpResultReceiver>(); }).join();

    HWND window = win32::CreateWindowWithProcedure(
        0, L"Handler", L"", 0, 0, 0, 0, 0, nullptr,
        [&foreign](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == WM_HTTP_RESULT) {
                EXPECT_EQ(foreign->Take(lParam), nullptr);
                return 1;
            }
            return DefWindowProcW(hwnd, message, wParam, lParam);
        });
    std::atomic<int> freed{0};
    EXPECT_FALSE(SendHttpResult(window, CountedMessage(&freed)));
    EXPECT_EQ(freed.load(), 1);
    ASSERT_EQ(ViolationLines().size(), 1u);
    EXPECT_NE(ViolationLines()[0].find("HttpResultReceiver"), std::string::npos);
    DestroyWindow(window);
    threadcheck::SetViolationSink(nullptr);
}

}  // namespace
