// Proxy scripts: the prelude's helpers with "now" pinned (their desktop quirks kept), result
// lists, and the bounds: a script that loops or grows for ever fails within them, a script that
// does not load gives no answer and is logged by its first 100 bytes only.
#include "tp/proxy/pacscript.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "oxla_testing/bounded_wait.h"
#include "qvbase/timevalue.h"
#include "tp/proxy/proxymanager.h"
#include "PLATFORM/tp/core/testing/tp_test_support.h"

namespace {

class PacScript : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        log.Install();
    }
    void TearDown() override {
        SetPacAddressLookupForTesting(nullptr);
        log.Uninstall();
    }

    // Milliseconds since 1970 of a UTC time.
    static int64_t At(int year, int month, int day, int hour, int minute, int second) {
        tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        return static_cast<int64_t>(timegm(&t)) * 1000;
    }

    tptest::LogCapture log;
};

struct Helper {
    const char* expression;
    const char* expect;
};

// Evaluates every expression in one engine at `now`; their String() values, one per line.
std::vector<std::string> EvaluateAll(const std::vector<Helper>& helpers, int64_t now) {
    std::string body = "var r = [];\n";
    for (const Helper& h : helpers) {
        body += std::string("r.push(String(") + h.expression + "));\n";
    }
    const std::string script =
        "function FindProxyForURL(url, host) {\n" + body + "return r.join(\"\\n\");\n}\n";
    PacOptions options;
    options.pinnedNowMs = now;
    options.myIp = "10.9.8.7";
    std::string result;
    EXPECT_EQ(EvaluatePac(script, "http://a", "a", result, options), 0);
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos <= result.size()) {
        const size_t end = result.find('\n', pos);
        lines.push_back(result.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos) {
            break;
        }
        pos = end + 1;
    }
    return lines;
}

void ExpectTable(const std::vector<Helper>& helpers, int64_t now) {
    const std::vector<std::string> got = EvaluateAll(helpers, now);
    ASSERT_EQ(got.size(), helpers.size());
    for (size_t i = 0; i < helpers.size(); ++i) {
        EXPECT_EQ(got[i], helpers[i].expect) << helpers[i].expression;
    }
}

TEST_F(PacScript, AddressAndNameHelpers) {
    ExpectTable(
        {
            {"dnsDomainIs('www.corp.example', '.corp.example')", "true"},
            {"dnsDomainIs('example', '.corp.example')", "false"},
            {"dnsDomainLevels('a.b.c')", "2"},
            {"isInNet('10.1.2.3', '10.0.0.0', '255.0.0.0')", "true"},
            {"isInNet('10.1.2.300', '10.0.0.0', '255.0.0.0')", "false"},
            {"isInNet('host.example', '10.0.0.0', '255.0.0.0')", "false"},
            {"isInNet('192.168.1.9', '192.168.0.0', '255.255.0.0')", "true"},
            {"isPlainHostName('intranet')", "true"},
            {"isPlainHostName('a.example')", "false"},
            {"dnsResolve('no.such.host')", "no.such.host"},
            {"isResolvable('no.such.host')", "true"},
            {"localHostOrDomainIs('www', 'www.corp.example')", "true"},
            {"localHostOrDomainIs('www.corp.example', 'www.corp.example')", "true"},
            {"localHostOrDomainIs('www.other.example', 'www.corp.example')", "false"},
            {"myIpAddress()", "10.9.8.7"},
            {"shExpMatch('a.corp.example', '*.corp.example')", "true"},
            {"shExpMatch('corp.example', '*.corp.example')", "false"},
            {"shExpMatch('acorpXexample', '*corp.example')", "false"},
            {"shExpMatch('http://a/b?c', 'http://?/*')", "true"},
        },
        At(2026, 7, 11, 13, 30, 0));
}

TEST_F(PacScript, DayDateAndTimeRangesAtPinnedTimes) {
    // Saturday 11 July 2026, 13:30:00 UTC.
    ExpectTable(
        {
            {"weekdayRange('MON', 'FRI')", "false"},
            {"weekdayRange('SAT')", "true"},
            {"weekdayRange('SAT', 'GMT')", "true"},
            {"weekdayRange('FRI', 'MON')", "false"},
            {"weekdayRange('XYZ')", "false"},
            {"weekdayRange()", "false"},
            {"dateRange('JUL')", "true"},
            {"dateRange('AUG')", "false"},
            {"dateRange(11)", "true"},
            {"dateRange(2026)", "true"},
            {"dateRange(1, 15)", "true"},
            {"dateRange(12, 15)", "false"},
            {"dateRange('JUN', 'AUG')", "true"},
            {"dateRange(1, 'JUL', 2026, 31, 'JUL', 2026)", "true"},
            {"dateRange()", "false"},
            {"timeRange(13)", "true"},
            {"timeRange(9, 17)", "true"},
            {"timeRange(14, 17)", "false"},
            {"timeRange(13, 0, 13, 29)", "false"},
            {"timeRange(13, 0, 13, 30)", "true"},
            {"timeRange(13, 30, 0, 13, 30, 0)", "true"},
            {"timeRange(1, 2, 3)", "false"},
        },
        At(2026, 7, 11, 13, 30, 0));
    // The last second of a 9-17 range, and a Monday in a 30-day month for a day range.
    ExpectTable({{"timeRange(9, 17)", "true"}, {"weekdayRange('MON', 'FRI')", "true"}},
                At(2026, 7, 13, 17, 59, 59));
    ExpectTable({{"dateRange(1, 15)", "false"}, {"dateRange(16, 30)", "true"}},
                At(2026, 11, 20, 8, 0, 0));
}

TEST_F(PacScript, ResultListsBecomeCandidates) {
    struct Case {
        const char* answer;
        std::vector<std::string> expect;  // "type host:port"; "0 " for direct
    } cases[] = {
        {"PROXY a:8080; SOCKS b:1080; DIRECT", {"1 a:8080", "3 b:1080", "0 "}},
        {"SOCKS4 b:1; socks c:2", {"3 b:1", "3 c:2"}},
        {"PROXY a:1\r\nX: y; DIRECT", {}},
        {"PROXY evil\n:1", {}},
        {"proxy a:1", {"1 a:1"}},
        {"PROXYa:1; PROXY ; FTP c:1; DIRECTX; ;;DIRECT;;", {"0 "}},
        {"SOCKS5 s:1; HTTPS h:443", {"4 s:1", "2 h:443"}},
        {"", {}},
    };
    EXPECT_TRUE(ParsePacResult(std::string("PROXY a:1\0; DIRECT", 19)).empty());
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const ProxyCandidate& candidate : ParsePacResult(c.answer)) {
            got.push_back(std::to_string(candidate.type) + " " + candidate.hostAndPort);
        }
        EXPECT_EQ(got, c.expect) << c.answer;
    }
    EXPECT_EQ(PacUrlFor("a.example", 443), "https://a.example");
    EXPECT_EQ(PacUrlFor("a.example", 8443), "http://a.example");
}

TEST_F(PacScript, FailuresGiveNoAnswer) {
    struct Case {
        const char* name;
        std::string script;
        const char* logged;
    } cases[] = {
        {"syntax error",
         "function FindProxyForURL(url, host) { return \"DIRECT\" " + std::string(300, ' ') +
             "SECRET_TAIL",
         "ParseScriptText() failed"},
        {"no function", "var x = 1;", "CallFunction() failed"},
        {"throws", "function FindProxyForURL(u, h) { throw new Error('x'); }",
         "CallFunction() failed"},
        {"not a string", "function FindProxyForURL(u, h) { return 42; }",
         "CallFunction() failed"},
        {"grows for ever",
         "function FindProxyForURL(u, h) { var a = []; for (;;) a.push(new Array(1000)); }",
         "CallFunction() failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        PacOptions options;
        options.memoryBytes = 8 * 1024 * 1024;
        std::string result = "untouched";
        EXPECT_EQ(EvaluatePac(c.script, "http://a", "a", result, options), -1);
        EXPECT_TRUE(result.empty());
        EXPECT_TRUE(log.Contains(c.logged));
        EXPECT_FALSE(log.Contains("SECRET_TAIL"));
    }
}

TEST_F(PacScript, EndlessLoopFailsWithinTheBound) {
    PacOptions options;
    options.timeoutMs = 300;
    std::string result;
    EXPECT_EQ(EvaluatePac("function FindProxyForURL(u, h) { for (;;) {} }", "http://a", "a",
                          result, options),
              -1);
    EXPECT_TRUE(log.Contains("passed its bound"));
}

// A resolver that stalls until the test lets it answer (bounded: it never outlives the wait).
struct StalledResolver {
    std::mutex mutex;  // guards released, asked
    std::condition_variable changed;
    bool released = false;
    int asked = 0;
    std::string Lookup() {
        std::unique_lock<std::mutex> lock(mutex);
        ++asked;
        changed.notify_all();
        oxla_testing::WaitOn(changed, lock, [&] { return released; }, "the test's release");
        return "10.1.1.1";
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
};

TEST_F(PacScript, AStalledAddressLookupFailsWithinTheBound) {
    // Regression: this machine's address was looked up on the caller's thread before the
    // bounded child started, so a resolver that stalled held the caller far past the bound.
    auto resolver = std::make_shared<StalledResolver>();
    SetPacAddressLookupForTesting([resolver] { return resolver->Lookup(); });
    PacOptions options;
    options.timeoutMs = 200;
    // Two evaluations in turn while the lookup stalls: each fails within its bound, and the
    // second waits for the same lookup instead of starting another stalled one.
    auto evaluations = std::async(std::launch::async, [&options] {
        std::string result;
        const char* script = "function FindProxyForURL(u, h) { return 'DIRECT'; }";
        return std::make_pair(EvaluatePac(script, "http://a", "a", result, options),
                              EvaluatePac(script, "http://a", "a", result, options));
    });
    const bool returned =
        evaluations.wait_for(oxla_testing::kLocalWaitBound) == std::future_status::ready;
    resolver->Release();  // whatever happened, the stalled lookup goes on and ends
    ASSERT_TRUE(returned) << "the evaluation waited for the stalled lookup";
    EXPECT_EQ(evaluations.get(), std::make_pair(-1, -1));
    EXPECT_EQ(log.Count("the address lookup passed the bound of 200 ms"), 2);
    {
        std::lock_guard<std::mutex> lock(resolver->mutex);
        EXPECT_EQ(resolver->asked, 1);
    }

    // A lookup that answers in time gives myIpAddress() its address; none found: 127.0.0.1.
    for (const char* address : {"10.2.3.4", ""}) {
        SetPacAddressLookupForTesting([address] { return std::string(address); });
        std::string result;
        options.timeoutMs = 3000;
        EXPECT_EQ(EvaluatePac("function FindProxyForURL(u, h) { return myIpAddress(); }",
                              "http://a", "a", result, options),
                  0);
        EXPECT_EQ(result, *address != 0 ? address : "127.0.0.1");
    }
}

std::atomic<uint32_t> g_tickMs{0};
uint32_t PinnedTick() {
    return g_tickMs.load();
}

TEST_F(PacScript, EvaluationsShareOneAddressLookupForAFewSeconds) {
    g_tickMs = 0xFFFFF000u;  // the tick count wraps on the way
    CTimeValueWrapper::SetTickSourceForTesting(PinnedTick);
    auto asked = std::make_shared<std::atomic<int>>(0);
    SetPacAddressLookupForTesting([asked] { return "10.0.0." + std::to_string(++*asked); });
    const char* script = "function FindProxyForURL(u, h) { return myIpAddress(); }";
    std::vector<std::string> answers;
    for (uint32_t advanceMs : {0u, 2000u, 2999u, 1u, 4999u}) {
        g_tickMs += advanceMs;
        std::string result;
        EXPECT_EQ(EvaluatePac(script, "http://a", "a", result), 0);
        answers.push_back(result);
    }
    CTimeValueWrapper::ResetTickSourceForTesting();
    // Within five seconds of its answer the first lookup serves; at five seconds a new one.
    EXPECT_EQ(answers, (std::vector<std::string>{"10.0.0.1", "10.0.0.1", "10.0.0.1", "10.0.0.2",
                                                 "10.0.0.2"}));
    EXPECT_EQ(asked->load(), 2);
}

}  // namespace
