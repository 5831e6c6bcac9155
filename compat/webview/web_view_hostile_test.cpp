// Pages written to hurt the host: memory through the natives' channel, dialogs and loops that
// would hold the view, loads that never end, a web process that dies, and repaints that would
// cost the host's processor (web_view_fixture.h).
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>

#include "compat/webview/testing/web_view_fixture.h"

namespace webview {
namespace {

// The host's processor time over 5 s, animated and idle. Measured without the sanitizers at
// load 15-24: 0.71-0.96 s animated (much of it the engine's own 60 frames a second reaching
// the client, each frame's buffer mapped and unmapped), 0.04-0.06 s hidden and animated, 0.035-0.048 s idle. Under the sanitizers: 1.0-1.6 s animated, 0.07-0.10 s
// hidden, about 0.05 s idle (2.5 s animated before repaints were limited to what changed).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kAnimatedCpuBound = 4.0;
#else
constexpr double kAnimatedCpuBound = 1.5;
#endif
// A view that repaints nothing costs the host little beyond the test's own waiting, which a busy
// machine makes dearer (0.155-0.178 s at load 26-29 against 0.05 s idle): the idle and hidden
// costs are compared with figures of the same run instead of a fixed one. Hidden, the animation
// costs less than this share of what it cost shown just before: measured 1/15-1/20, and 0.30
// (0.165 s against 0.557 s) under the sanitizers on two cores beside six busy loops, where the
// engine sends fewer frames shown and the waiting costs more. Frames still reaching a hidden
// view would cost about what they cost shown (a share near 1).
constexpr double kHiddenShareOfAnimated = 0.5;
// Idle, the view costs at most this many times what the same 5 s of waiting cost with no view,
// plus a little (one repainting view costs 15-20 times an idle one).
constexpr double kIdleTimesWaiting = 3.0;
constexpr double kIdleAboveWaitingSeconds = 0.05;

// What the memory message may add to the host's resident size (about 12 KiB measured; 290 MiB
// when a page could post to the channel itself).
constexpr long kMemoryBoundKib = 8 * 1024;

// A load that fails at once (a page's process ended): well under the stuck-load bound (10 s
// without progress), after which the watchdog would fail it instead. Under a second measured,
// with the sanitizers on 2 cores beside six busy loops.
constexpr std::chrono::seconds kFailsAtOnceBound{6};

// The engine's log lines (on stderr) for as long as the capture lives; given whole by Text().
class EngineLog {
public:
    EngineLog() { ::testing::internal::CaptureStderr(); }
    ~EngineLog() { Text(); }
    const std::string& Text() {
        if (m_capturing) {
            m_capturing = false;
            m_text = ::testing::internal::GetCapturedStderr();
        }
        return m_text;
    }

private:
    bool m_capturing = true;
    std::string m_text;
};

// The host's own processor time so far (the web processes are other processes).
double HostCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long ResidentKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// The web processes this process started (the engine's children).
std::vector<pid_t> WebProcesses() {
    std::vector<pid_t> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        const size_t open = text.find('(');
        const size_t close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        const std::string comm = text.substr(open + 1, close - open - 1);
        int ppid = 0;
        char state = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == getpid() && comm.rfind("WebKitWebProces", 0) == 0 && state != 'Z')
            pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return pids;
}

const WkeApi* g_api = nullptr;
int g_calls = 0;
size_t g_argumentBytes = 0;

jsValue NativeSink(jsExecState es) {
    ++g_calls;
    for (int i = 0; i < g_api->jsArgCount(es); ++i)
        g_argumentBytes += std::strlen(g_api->jsToTempString(es, g_api->jsArg(es, i)));
    return g_api->jsInt(g_calls);
}

class WebViewHostileTest : public WebViewTest {
protected:
    void TearDown() override {
        if (g_api != nullptr)
            api.jsBindFunction("sink", nullptr, 0);
        g_api = nullptr;
        WebViewTest::TearDown();
    }

    // Binds the "sink" native (it counts its calls and their bytes) and loads a page.
    void LoadWithSinkBound() {
        g_api = &api;
        g_calls = 0;
        g_argumentBytes = 0;
        api.jsBindFunction("sink", &NativeSink, 1);
        api.wkeLoadHTML(view, "<title>bound</title>");
        PumpUntilFinished(1);
    }

    std::string RunText(const char* script) {
        return api.jsToTempString(api.wkeGlobalExec(view), api.wkeRunJS(view, script));
    }

    // Loads an ordinary page and waits until its green block shows.
    void ShowOrdinaryPage(const char* title,
                          std::chrono::milliseconds bound = oxla_testing::kDefaultWaitBound) {
        const std::string html = std::string("<title>") + title +
                                 "</title><body style='margin:0'>"
                                 "<div style='width:100px;height:50px;background:#00c000'></div>";
        api.wkeLoadHTML(view, html.c_str());
        PumpUntil([&] { return CountNear(view, RECT{0, 0, 100, 50}, 0x00C000) >= 4900; },
                  "the ordinary page", bound);
        PumpUntilTitle(title);
    }

    int WhitePixels() const {
        return CountNear(view, RECT{0, 0, 400, 300}, 0xFFFFFF, 2);
    }
};

// Sixteen calls of 64 arguments of 256 KiB each: through the bound native's function when
// there is one, straight to the natives' channel otherwise.
constexpr char kMemoryMessage[] =
    "var big = 'x'.repeat(256 * 1024); var args = [];"
    "for (var i = 0; i < 64; ++i) args.push(big + i);"
    "var posted = 0;"
    "for (var n = 0; n < 16; ++n) {"
    "  try { if (typeof sink === 'function') sink.apply(null, args);"
    "        else window.webkit.messageHandlers.oxlaNative.postMessage({name: 'sink', args: args});"
    "        ++posted; } catch (e) {}"
    "}"
    "document.title = 'posted ' + posted; 0";

constexpr char kChannelProbe[] =
    "String(!!(window.webkit && window.webkit.messageHandlers && "
    "window.webkit.messageHandlers.oxlaNative))";

// With no native bound (the client binds none) a page has no channel to post to: the memory
// message leaves the host's resident size where it was.
TEST_F(WebViewHostileTest, WithoutNativesAPageHasNoChannelToTheHost) {
    api.wkeLoadHTML(view, "<title>none</title>");
    PumpUntilFinished(1);
    EXPECT_EQ(RunText(kChannelProbe), "false");
    const long before = ResidentKib();
    api.wkeRunJS(view, kMemoryMessage);
    PumpUntilTitle("posted 0");
    const long after = ResidentKib();
    EXPECT_LT(after - before, 8 * 1024) << before << " KiB then " << after << " KiB";
}

// Bound, a native gets what a page passes up to 1 MiB a call; a bigger call, or one of a name
// nobody bound (a page can make the call's event itself), reaches nothing. The page never sees
// the channel itself. Unbound again, the function is gone from the next page.
TEST_F(WebViewHostileTest, BoundNativesAreReachedOnlyByTheirNameAndUpToTheCap) {
    ASSERT_NO_FATAL_FAILURE(LoadWithSinkBound());
    EXPECT_EQ(RunText(kChannelProbe), "false");
    EXPECT_EQ(RunText("typeof sink"), "function");

    api.wkeRunJS(
        view,
        "var part = 'x'.repeat(32 * 1024); var args = [];"
        "for (var i = 0; i < 64; ++i) args.push(part);"
        "var unbound = new Promise(function(resolve) {"
        "  document.addEventListener('oxla-native-answer', function(e) {"
        "    var a = JSON.parse(e.detail); if (a.id === 999) resolve(a.value); });"
        "  document.dispatchEvent(new CustomEvent('oxla-native-call', {detail:"
        "    JSON.stringify({id: 999, name: 'unbound', args: ['a']})}));"
        "});"
        "Promise.all([sink.apply(null, args), unbound, sink('small', part)])"
        ".then(function(r) { document.title = 'done ' + r.join(','); });"
        "0");
    PumpUntil([&] { return Has(Event::kTitle) && Last(Event::kTitle)->text.rfind("done", 0) == 0; },
              "the calls' answers");
    EXPECT_EQ(Last(Event::kTitle)->text, "done ,,1");
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_argumentBytes, 5u + 32u * 1024u);

    api.jsBindFunction("sink", nullptr, 0);
    api.wkeLoadHTML(view, "<title>unbound again</title>");
    PumpUntilFinished(2);
    EXPECT_EQ(RunText("typeof sink"), "undefined");
}

// The memory message with a native bound: each post passes far more than a call may, so none
// is kept; the host's resident size stays within a few MiB of before, and the native still
// gets a call's arguments and gives its result.
TEST_F(WebViewHostileTest, TheMemoryMessageWithANativeBoundLeavesTheHostsMemoryAlone) {
    ASSERT_NO_FATAL_FAILURE(LoadWithSinkBound());
    // One small call first, so that what the channel's first use allocates is not counted.
    api.wkeRunJS(view, "sink('warm').then(function(r) { document.title = 'warm ' + r; }); 0");
    PumpUntilTitle("warm 1");
    const long before = ResidentKib();
    api.wkeRunJS(view, kMemoryMessage);
    PumpUntilTitle("posted 16");
    api.wkeRunJS(view, "sink('ab', 'cde').then(function(r) { document.title = 'sink ' + r; }); 0");
    PumpUntilTitle("sink 2");
    const long after = ResidentKib();
    std::printf("the memory message with a native bound: %ld KiB then %ld KiB\n", before, after);
    EXPECT_EQ(g_calls, 2);
    EXPECT_EQ(g_argumentBytes, 4u + 2u + 3u);  // "warm", then "ab" and "cde"
    EXPECT_LT(after - before, kMemoryBoundKib) << before << " KiB then " << after << " KiB";
}

TEST_F(WebViewHostileTest, ScriptDialogsAreAnsweredAtOnce) {
    api.wkeLoadHTML(view,
                    "<script>alert('stop');"
                    "document.title = 'answered ' + confirm('sure?') + ' ' + prompt('name?');"
                    "</script>");
    PumpUntil(
        [&] { return Has(Event::kTitle) && Last(Event::kTitle)->text.rfind("answered", 0) == 0; },
        "the dialogs' answers");
    EXPECT_EQ(Last(Event::kTitle)->text, "answered false null");
    // The title above was set after the dialogs returned: the script went on. The next page's
    // wait is a hang guard.
    ShowOrdinaryPage("after the dialogs");
}

// A page that never lets its web process go: the next page's load finds the process not
// answering and replaces it at once, well before the stuck-load bound (10 s) would. Which of the
// two replaced it is read from the engine's log, not from the clock (a busy machine stretches
// both); the wait for the next page is a hang guard.
TEST_F(WebViewHostileTest, ASpinningPageDoesNotHoldTheNextOne) {
    api.wkeLoadHTML(view, "<title>spin</title><script>while (true) {}</script>");
    PumpUntil([&] { return api.wkeIsLoading(view); }, "the spinning page to start");
    const auto asked = std::chrono::steady_clock::now();
    EngineLog log;
    ShowOrdinaryPage("after the spin");
    const std::string lines = log.Text();
    std::printf("the page after the spinning one showed in %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
    EXPECT_NE(lines.find("the web process stopped answering while a new load waits"),
              std::string::npos)
        << lines;
    EXPECT_EQ(lines.find("made no progress"), std::string::npos) << lines;
    EXPECT_FALSE(api.wkeIsLoading(view)) << Kinds();
}

TEST_F(WebViewHostileTest, ARedirectToALocalFileFailsAtOnce) {
    TestServer server;
    server.server().Get("/away", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "file:///etc/hostname");
    });
    server.Start();
    ShowOrdinaryPage("before");  // the web process is up: the bound below is the redirect's
    const size_t finished = Count(Event::kFinish);
    api.wkeLoadURL(view, server.Url("/away").c_str());
    PumpUntil([&] { return Count(Event::kFinish) > finished; }, "the redirect's load to fail",
              kFailsAtOnceBound);
    ASSERT_GT(Count(Event::kFinish), finished);
    EXPECT_EQ(Last(Event::kFinish)->value, WKE_LOADING_FAILED);
    EXPECT_EQ(Last(Event::kFinish)->reason, "the page's process ended");
    EXPECT_FALSE(api.wkeIsLoading(view));
    EXPECT_TRUE(api.wkeIsLoadingFailed(view));
}

TEST_F(WebViewHostileTest, AWebProcessThatDiesFailsItsLoadAndLeavesTheViewEmpty) {
    ShowOrdinaryPage("before");
    TestServer server;
    std::promise<void> arrived;
    server.AddStall("/slow", &arrived);
    server.Start();
    const size_t finished = Count(Event::kFinish);
    api.wkeLoadURL(view, server.Url("/slow").c_str());
    std::future<void> request = arrived.get_future();
    PumpUntil(
        [&] { return request.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        "the request");
    EXPECT_TRUE(api.wkeIsLoading(view));
    const std::vector<pid_t> processes = WebProcesses();
    ASSERT_FALSE(processes.empty());
    for (pid_t pid : processes)
        kill(pid, SIGKILL);

    PumpUntil([&] { return Count(Event::kFinish) > finished; }, "the killed load to fail",
              kFailsAtOnceBound);
    ASSERT_GT(Count(Event::kFinish), finished);
    EXPECT_EQ(Last(Event::kFinish)->value, WKE_LOADING_FAILED);
    EXPECT_EQ(Last(Event::kFinish)->reason, "the page's process ended");
    EXPECT_FALSE(api.wkeIsLoading(view));
    PumpUntil([&] { return WhitePixels() == 400 * 300; }, "the view to be empty");
    server.Open();
    ShowOrdinaryPage("after");
}

// An animation for 5 s: repaints come at most about 30 times a second and copy only the
// changed rectangle; hidden, none come at all. The host's processor time is measured over a
// wait the page itself ends.
TEST_F(WebViewHostileTest, AnimationRepaintsOnlyWhatChangedAndNothingWhileHidden) {
    const char* page =
        "<style>@keyframes s { from { margin-left: 0 } to { margin-left: 60px } }"
        "div { width: 20px; height: 20px; background: #00c000; animation: s 0.5s infinite }"
        "</style><body style='margin:0'><div></div>"
        "<script>setTimeout(function() { document.title = 'done'; }, 5000);</script>";
    api.wkeLoadHTML(view, page);
    PumpUntilFinished(1);
    PumpUntil([&] { return CountNear(view, RECT{0, 0, 100, 20}, 0x00C000) > 300; }, "the box");
    const size_t paintsBefore = Count(Event::kPaint);
    const double cpuBefore = HostCpuSeconds();
    PumpUntilTitle("done");
    const double cpu = HostCpuSeconds() - cpuBefore;
    const size_t paints = Count(Event::kPaint) - paintsBefore;
    std::printf("animated 5 s: %zu paints, %.3f s of the host's processor\n", paints, cpu);
    EXPECT_GT(paints, 20u);
    EXPECT_LE(paints, 5u * 33u);
    EXPECT_LT(cpu, kAnimatedCpuBound);
    for (auto it = events.rbegin(); it != events.rend() && it->kind != Event::kTitle; ++it) {
        if (it->kind == Event::kPaint) {
            EXPECT_LE(it->area.bottom - it->area.top, 40) << "a repaint copied the whole view";
        }
    }

    // Hidden: no repaint, and the animation costs the host about what an idle view does.
    // Meanwhile the box turns blue and stops: shown again, the view paints it as it is now.
    api.wkeSetViewVisible(view, false);
    const size_t hiddenFrom = Count(Event::kPaint);
    const double hiddenCpuBefore = HostCpuSeconds();
    // Five seconds by the host's clock: a hidden page's own timers are slowed down.
    static bool hiddenLongEnough;
    hiddenLongEnough = false;
    const UINT_PTR timer =
        SetTimer(nullptr, 0, 5000, [](HWND, UINT, UINT_PTR, DWORD) { hiddenLongEnough = true; });
    PumpUntil([&] { return hiddenLongEnough; }, "five seconds hidden");
    KillTimer(nullptr, timer);
    const double hiddenCpu = HostCpuSeconds() - hiddenCpuBefore;
    std::printf("animated and hidden 5 s: %.3f s of the host's processor\n", hiddenCpu);
    EXPECT_EQ(Count(Event::kPaint), hiddenFrom);
    EXPECT_LT(hiddenCpu, cpu * kHiddenShareOfAnimated) << "shown, it cost " << cpu << " s";
    api.wkeRunJS(view, "var d = document.querySelector('div'); d.style.animation = 'none';"
                       "d.style.marginLeft = '200px'; d.style.background = '#0000c0';"
                       "document.title = 'blue'; 0");
    PumpUntilTitle("blue");
    EXPECT_EQ(CountNear(view, RECT{200, 0, 220, 20}, 0x0000C0), 0);
    api.wkeSetViewVisible(view, true);
    PumpUntil([&] { return CountNear(view, RECT{200, 0, 220, 20}, 0x0000C0) >= 380; },
              "the blue box once shown");
    EXPECT_EQ(CountNear(view, RECT{0, 0, 100, 20}, 0x00C000), 0);
}

TEST_F(WebViewHostileTest, AnIdleViewCostsTheHostAlmostNothing) {
    api.wkeLoadHTML(view, "<body style='margin:0'><div style='width:100px;height:50px;"
                          "background:#00c000'></div>"
                          "<script>setTimeout(function() { document.title = 'done'; }, 5000);"
                          "</script>");
    PumpUntilShown(RECT{0, 0, 100, 50}, 0x00C000, 4900);
    const double cpuBefore = HostCpuSeconds();
    PumpUntilTitle("done");
    const double cpu = HostCpuSeconds() - cpuBefore;

    // The same 5 s of waiting with no view at all: what the test's own pumping costs now.
    api.wkeDestroyWebView(view);
    view = nullptr;
    static bool waited;
    waited = false;
    const UINT_PTR timer =
        SetTimer(nullptr, 0, 5000, [](HWND, UINT, UINT_PTR, DWORD) { waited = true; });
    const double waitingBefore = HostCpuSeconds();
    PumpUntil([&] { return waited; }, "five seconds with no view");
    KillTimer(nullptr, timer);
    const double waiting = HostCpuSeconds() - waitingBefore;
    std::printf("idle 5 s: %.3f s of the host's processor; waiting with no view %.3f s\n", cpu,
                waiting);
    EXPECT_LT(cpu, waiting * kIdleTimesWaiting + kIdleAboveWaitingSeconds);
}

// Scripts off: the page shows its text, runs nothing and fetches nothing.
TEST_F(WebViewHostileTest, AViewWithoutScriptShowsTheTextAndRunsNothing) {
    TestServer server;
    std::atomic<int> requests{0};
    server.server().Get("/steal", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content("x", "text/plain");
    });
    server.Start();
    api.wkeSetScriptEnabled(view, false);
    const std::string html =
        "<title>static</title><body style='margin:0'>"
        "<div style='width:100px;height:50px;background:#00c000'></div>"
        "<script>document.title = 'ran'; fetch('" + server.Url("/steal") + "');</script>"
        "<img src='nothing.png' onerror=\"document.title = 'handler'\">";
    api.wkeLoadHTML(view, html.c_str());
    PumpUntilFinished(1);
    PumpUntilShown(RECT{0, 0, 100, 50}, 0x00C000, 4900);
    EXPECT_STREQ(api.wkeGetTitle(view), "static");
    EXPECT_EQ(requests, 0);
    // The host's own scripts still run.
    EXPECT_EQ(api.jsToInt(api.wkeGlobalExec(view), api.wkeRunJS(view, "6 * 7")), 42);
}

TEST_F(WebViewHostileTest, TheCaretIsReportedFromTheInputMethodContext) {
    api.wkeLoadHTML(view, "<body style='margin:0'><input id='f' "
                          "style='position:absolute;left:50px;top:80px;width:200px;height:30px'>");
    PumpUntilFinished(1);
    api.wkeSetFocus(view);
    api.wkeRunJS(view, "document.getElementById('f').focus(); 0");
    PumpUntil([&] { return api.wkeGetCaretRect(view).h > 0; }, "the caret");
    const wkeRect caret = api.wkeGetCaretRect(view);
    EXPECT_GE(caret.x, 50);
    EXPECT_LT(caret.x, 70);
    EXPECT_GE(caret.y, 80);
    EXPECT_LE(caret.y + caret.h, 112);
}

}  // namespace
}  // namespace webview
