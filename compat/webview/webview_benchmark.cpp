// Opening a message in the web view: wkeLoadHTML of a message's HTML (a coloured heading, a
// bold run, a table, a picture) to the first painted frame that shows the heading, on the
// calling thread's message loop, as the messages page does it, in a view kept for every
// message and in a fresh view each time. Prints the medians, the resident memory of the
// process and of the engine's own processes with one view, and what each further view adds.
// Needs a display (DISPLAY); run it under Xvfb.
//   webview_benchmark [runs]
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "uikit/render.h"
#include "webview/wke_binding.h"
#include "win32/messages.h"
#include "win32/timer.h"
#include "win32/utf16.h"

namespace {

struct State {
    bool finished = false;
    bool painted = false;
};

void OnFinish(wkeWebView, void* param, wkeString, wkeLoadingResult, wkeString) {
    static_cast<State*>(param)->finished = true;
}

void OnPaint(wkeWebView, void* param, HDC, int, int, int, int) {
    static_cast<State*>(param)->painted = true;
}

// Resident kilobytes of a process (VmRSS), 0 when unreadable.
long ResidentKb(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

// The engine's processes: every process whose parent is this one.
long ChildrenResidentKb() {
    long total = 0;
    const std::string self = std::to_string(getpid());
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in("/proc/" + pid + "/stat");
        std::string text;
        std::getline(in, text);
        const size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 &&
            std::to_string(ppid) == self)
            total += ResidentKb(pid);
    }
    if (proc != nullptr)
        closedir(proc);
    return total;
}

// Pumps the thread's messages until the view's bitmap shows the heading's red after a finished
// load; the time from `start` in milliseconds, or a negative value after 30 s.
double WaitForHeading(const webview::WkeApi& api, wkeWebView view, State& state,
                      std::chrono::steady_clock::time_point start) {
    for (;;) {
        MSG msg;
        if (GetMessageW(&msg, nullptr, 0, 0) <= 0)
            return -1;
        DispatchMessageW(&msg);
        if (state.painted && state.finished) {
            state.painted = false;
            for (int x = 4; x < 200; x += 2) {
                const DWORD q = uikit::GetPixelARGB(api.wkeGetViewDC(view), x, 18);
                if (((q >> 16) & 0xFF) > 150 && ((q >> 8) & 0xFF) < 100)
                    return std::chrono::duration<double, std::milli>(
                               std::chrono::steady_clock::now() - start).count();
            }
        }
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30))
            return -1;
    }
}

wkeWebView MakeView(const webview::WkeApi& api, State* state) {
    wkeWebView view = api.wkeCreateWebView();
    api.wkeOnLoadingFinish(view, &OnFinish, state);
    api.wkeOnPaintUpdated(view, &OnPaint, state);
    api.wkeResize(view, 800, 500);
    // As the messages page has it: a message runs no script of its own.
    api.wkeSetScriptEnabled(view, false);
    return view;
}

double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times.empty() ? 0 : times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    webview::WkeApi api;
    const webview::WkeBindResult bound = webview::BindWebEngine(
        win32::Utf8ToUtf16Lenient(std::string(OXLA_WEB_ENGINE_DIR) + "/node.dll"), &api);
    if (!bound.initialized) {
        std::fprintf(stderr, "the engine did not start (is DISPLAY set?)\n");
        return 1;
    }
    const std::string html =
        "<h2 style=\"color:#c0392b;font-size:28px;margin:0\">Welcome back</h2>"
        "<p>Homework is due <b>before Friday</b>.</p><table border=\"1\"><tr><th>Course</th>"
        "<th>Time</th></tr><tr><td>Mathematics</td><td>Monday 9:00</td></tr></table>"
        "<p><img width=\"160\" height=\"90\" src=\"data:image/svg+xml,"
        "%3Csvg xmlns='http://www.w3.org/2000/svg' width='16' height='9'%3E"
        "%3Crect width='16' height='9' fill='%231f6fd1'/%3E%3C/svg%3E\"></p>";
    const UINT_PTR tick = SetTimer(nullptr, 0, 5, nullptr);
    // One view for every message, as the messages page keeps it; between two messages an empty
    // page, so that each message's frame is new.
    std::vector<double> kept;
    State state;
    wkeWebView view = MakeView(api, &state);
    for (int run = 0; run < runs + 1; ++run) {  // run 0 starts the engine's processes
        state = State();
        api.wkeLoadHTML(view, "<body></body>");
        while (!(state.finished && state.painted)) {
            MSG msg;
            if (GetMessageW(&msg, nullptr, 0, 0) <= 0)
                return 1;
            DispatchMessageW(&msg);
        }
        state = State();
        const auto start = std::chrono::steady_clock::now();
        api.wkeLoadHTML(view, html.c_str());
        const double ms = WaitForHeading(api, view, state, start);
        if (ms < 0) {
            std::fprintf(stderr, "no frame with the heading within 30 s\n");
            return 1;
        }
        if (run > 0)
            kept.push_back(ms);
        else
            std::printf("first message (the engine's processes start): %.1f ms\n", ms);
    }
    const long selfOne = ResidentKb("self");
    const long engineOne = ChildrenResidentKb();
    // A fresh view for every message: its own web process starts each time. Four of them are
    // kept until the end, for the memory a view costs.
    std::vector<double> fresh;
    std::vector<std::pair<wkeWebView, std::unique_ptr<State>>> alive;
    for (int run = 0; run < runs; ++run) {
        auto freshState = std::make_unique<State>();
        wkeWebView other = MakeView(api, freshState.get());
        const auto start = std::chrono::steady_clock::now();
        api.wkeLoadHTML(other, html.c_str());
        const double ms = WaitForHeading(api, other, *freshState, start);
        if (ms < 0) {
            std::fprintf(stderr, "no frame with the heading within 30 s (fresh view)\n");
            return 1;
        }
        fresh.push_back(ms);
        if (alive.size() < 4)
            alive.emplace_back(other, std::move(freshState));
        else
            api.wkeDestroyWebView(other);
    }
    const long selfFive = ResidentKb("self");
    const long engineFive = ChildrenResidentKb();
    for (auto& entry : alive)
        api.wkeDestroyWebView(entry.first);
    api.wkeDestroyWebView(view);
    KillTimer(nullptr, tick);
    std::printf("load HTML to first painted frame, median over %d runs: kept view %.1f ms, "
                "fresh view %.1f ms\n", runs, Median(kept), Median(fresh));
    std::printf("resident memory with one view: this process %ld KiB, engine processes %ld KiB\n",
                selfOne, engineOne);
    std::printf("each further view: this process %ld KiB, engine processes %ld KiB\n",
                (selfFive - selfOne) / 4, (engineFive - engineOne) / 4);
    return 0;
}
