// The player's main loop: it runs the main frame without a window of its own (the web player
// page shows in the page view, an outside browser) and feeds it the recordings handed to it at
// start or by a later start; the frame prepares each through the record module's preview and
// plays it in page view 0. Run belongs to the main thread; PostOpen and PostQuit may be called
// from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "mainframe.h"
#include "pageview.h"

namespace player {

struct PlayerConfig {
    std::string programDir;  // holds "webplayer/record.html" and "lang/"
    std::unique_ptr<IPageView> pageView;
};

class CPlayerApp {
public:
    explicit CPlayerApp(PlayerConfig config);
    ~CPlayerApp();  // the frame stops the preview and the record module

    void PostOpen(const std::string& path);
    void PostQuit();
    // Creates the frame, opens `path` (when not empty) and runs until PostQuit. Returns 0.
    int Run(const std::string& path);

private:
    class CHost;

    PlayerConfig m_config;
    std::unique_ptr<CHost> m_host;
    std::unique_ptr<CMainFrame> m_frame;
    bool m_openPending = false;  // main thread: the frame asked for OnOpenRecord
    std::mutex m_mutex;  // guards m_queue and m_quit
    std::condition_variable m_wake;
    std::deque<std::string> m_queue;
    bool m_quit = false;
};

}  // namespace player
