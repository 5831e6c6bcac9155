// Benchmark: the class window (skin/ui/Class_Wnd.xml) on a private Xvfb. Prints the time from
// start-up (display host started, skin built, window shown) to the first presented frame, and
// the median and 90th percentile of full repaint-and-present times over 200 frames.
//   display_benchmark <skin ui folder> [frames]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "display/host.h"
#include "oxla_testing/xvfb.h"
#include "uikit/uikit.h"
#include "win32/utf16.h"

namespace {

using Clock = std::chrono::steady_clock;

// Loads Class_Wnd.xml as a file from the resource path that main sets. Manager exposes the paint
// manager so main can force the first paint and later repaints directly.
class ClassWindow : public uikit::WindowImplBase {
public:
    LPCWSTR GetWindowClassName() const override { return L"ClassWndBenchmark"; }
    std::wstring GetSkinFile() override { return L"Class_Wnd.xml"; }
    uikit::UILIB_RESOURCETYPE GetResourceType() const override { return uikit::UILIB_FILE; }
    uikit::CPaintManagerUI& Manager() { return m_PaintManager; }
};

// Drains only what is already queued. PeekMessageW with PM_REMOVE returns false on an empty queue,
// so this never blocks.
void PumpReady() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Serves messages until `done` holds; false after 10 s.
template <typename Done>
bool PumpUntil(Done done) {
    // The deadline is checked before each pump, so a condition that never holds costs about 10 s
    // of busy polling and then a false.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        PumpReady();
    }
    return true;
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <skin ui folder> [frames]\n", argv[0]);
        return 2;
    }
    // atoi gives 0 for a non-number, and negative counts are clamped, so "abc" or "-5" both run 1
    // frame. With at least one frame, times is never empty below.
    const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    oxla_testing::XvfbServer x;
    std::string error;
    if (!x.Start(&error, 1920, 1080)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The trailing slash lets the kit join skin file names straight onto the folder.
    uikit::CPaintManagerUI::SetResourcePath(win32::Utf8ToUtf16Lenient(std::string(argv[1]) + "/"));

    // Timing starts after Xvfb is up, so the server's own start-up is not counted.
    const auto start = Clock::now();
    auto host = display::DisplayHost::Start(x.Display(), &error);
    if (host == nullptr) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const double hostMs = Ms(Clock::now() - start);
    ClassWindow window;
    HWND hwnd = window.Create(nullptr, L"class", WS_POPUP, 0, 0, 0, 0, 0);
    if (hwnd == nullptr)
        return 1;
    const double builtMs = Ms(Clock::now() - start);
    window.Manager().Paint();  // the first paint: fonts are found and loaded here
    const double paintedMs = Ms(Clock::now() - start);
    ShowWindow(hwnd, SW_SHOW);
    if (!PumpUntil([&] { return host->FramesPresented(hwnd) > 0; })) {
        std::fprintf(stderr, "no first frame\n");
        return 1;
    }
    const double firstFrameMs = Ms(Clock::now() - start);

    std::vector<double> times;
    for (int i = 0; i < frames; ++i) {
        // The count is taken before the invalidation, so the wait ends only on a frame presented
        // after this repaint was asked for.
        const uint64_t before = host->FramesPresented(hwnd);
        const auto t0 = Clock::now();
        window.Manager().NeedUpdate();  // layout and paint the whole window again
        window.Manager().Invalidate();
        if (!PumpUntil([&] { return host->FramesPresented(hwnd) > before; })) {
            std::fprintf(stderr, "frame %d was not presented\n", i);
            return 1;
        }
        times.push_back(Ms(Clock::now() - t0));
    }
    // After sorting, index size/2 is the median and size*9/10 the 90th percentile. With 200 frames
    // these are indices 100 and 180; with 1 frame both are 0.
    std::sort(times.begin(), times.end());
    RECT rc;
    GetWindowRect(hwnd, &rc);
    std::printf("class window %dx%d: first frame %.1f ms after start (display open %.1f, skin "
                "built %.1f, painted %.1f); repaint+present over %d frames: median %.2f ms, p90 %.2f ms\n",
                static_cast<int>(rc.right - rc.left), static_cast<int>(rc.bottom - rc.top), firstFrameMs, hostMs, builtMs, paintedMs, frames,
                times[times.size() / 2], times[times.size() * 9 / 10]);
    DestroyWindow(hwnd);
    // Releases the host while the Xvfb server is still running; the server is torn down when main
    // returns.
    host.reset();
    return 0;
}
