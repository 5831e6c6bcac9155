// The player's main loop: it opens recordings handed to it (at start or by a later start)
// through the record module's preview (unpacked into its temporary folder, served by the local
// HTTP server) and shows the web player page in the page view. Run belongs to the main thread; PostOpen and PostQuit
// may be called from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "pageview.h"

namespace player {

struct PlayerConfig {
    std::string programDir;  // holds "webplayer/record.html"
    std::unique_ptr<IPageView> pageView;
};

class CPlayerApp {
public:
    // Main thread: starts the record module (".gr" containers, no data sink).
    explicit CPlayerApp(PlayerConfig config);
    ~CPlayerApp();  // stops the preview and the record module

    void PostOpen(const std::string& path);
    void PostQuit();
    // Opens `path` (when not empty) and runs until PostQuit. Returns 0.
    int Run(const std::string& path);

private:
    void Open(const std::string& path);

    PlayerConfig m_config;
    std::mutex m_mutex;  // guards m_queue and m_quit
    std::condition_variable m_wake;
    std::deque<std::string> m_queue;
    bool m_quit = false;
};

}  // namespace player
