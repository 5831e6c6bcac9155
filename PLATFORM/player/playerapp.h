// The player's run: it creates the main frame, either in its own window (GTK, page views in
// WebKitGTK) or without one (the web player page goes to a configured page view, for headless
// runs), feeds it the recording given at start and those handed over by later starts, and runs
// the player's loop until the frame closes or the loop is told to quit. Main thread only; the
// loop it borrows takes posts from any thread.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "pageview.h"
#include "playerloop.h"
#include "webpageview.h"

namespace player {

class CGtkFrameHost;
class CLanguageBundle;
class COpenWhenShown;
class CWebPageView;
struct WebEngineLoad;

struct PlayerConfig {
    std::string programDir;  // holds "webplayer/" and "lang/"
    // Headless: where page view 0 shows its pages. Null: the player's own window (GTK must
    // have been initialised).
    std::unique_ptr<IPageView> pageView;
    // With a window: page view 0's report of its address and visible text (tests and
    // benchmarks read it). An empty file: none.
    PageTextReport pageText;
    // A file that receives, as each hand-over arrives (before it is handled), the number of
    // hand-overs handled before it and the heap's live bytes then (heapusage.h): the tests and
    // benchmarks that watch the heap over many hand-overs read it. Empty: none.
    std::string heapReportFile;
};

class CPlayerApp {
public:
    CPlayerApp(PlayerConfig config, CPlayerLoop* loop);
    ~CPlayerApp();

    // Creates the frame, opens `path` (when not empty) and runs until the frame closes or the
    // loop quits; the preview is stopped and its files removed before it returns. Returns 0.
    int Run(const std::string& path);

private:
    int RunWindow(const std::string& path);
    // Loads the web engine off the main thread once the window is on the screen; the page views
    // get their web views (or the window says why there are none) back on the main thread.
    void LoadEngineInBackground();
    void OnEngineLoaded(const WebEngineLoad& load);
    // The recording waiting for the window opens once view 0 has shown the opening page (or
    // after a bound).
    void AwaitOpeningPage(CWebPageView& view0);
    void OpenAfterNextPaint();
    int RunHeadless(const std::string& path);
    void LogOpen(const std::string& path);
    // A hand-over arrived on the main thread: the heap is reported, then it goes on to `road`.
    void OnHandOver(COpenWhenShown& road, const std::string& path);

    PlayerConfig m_config;
    CPlayerLoop* m_loop;       // outlives this
    unsigned m_openBound = 0;  // the GLib source that opens the waiting recording at the latest
    // The window's parts while RunWindow runs (null otherwise): where the engine's views go, and
    // the road by which recordings reach the frame.
    struct WindowParts {
        CGtkFrameHost* host;
        CWebPageView* views[2];
        const CLanguageBundle* bundle;
        COpenWhenShown* road;
    };
    const WindowParts* m_window = nullptr;
    std::thread m_engineLoader;  // joined before RunWindow returns
    unsigned m_handOvers = 0;    // hand-overs handled so far
};

}  // namespace player
