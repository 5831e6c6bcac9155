// The player's main loop: it opens recordings handed to it (at start or by a later start),
// unpacks each into a private temporary folder, serves it from the local HTTP server and shows
// the web player page in the page view. Run belongs to the main thread; PostOpen and PostQuit
// may be called from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "pageview.h"
#include "recordpreview.h"

namespace player {

struct PlayerConfig {
    std::string programDir;  // holds "webplayer/record.html"
    std::string tempParent;  // private folder for the recordings' temporary folders
    std::string zipPassword;
    std::unique_ptr<IPageView> pageView;
};

class CPlayerApp {
public:
    explicit CPlayerApp(PlayerConfig config);
    ~CPlayerApp();

    void PostOpen(const std::string& path);
    void PostQuit();
    // Opens `path` (when not empty) and runs until PostQuit. Returns 0.
    int Run(const std::string& path);

private:
    void Open(const std::string& path);
    void StopServer();

    PlayerConfig m_config;
    CRecordPreview m_preview;
    bool m_serverRunning = false;
    std::mutex m_mutex;  // guards m_queue and m_quit
    std::condition_variable m_wake;
    std::deque<std::string> m_queue;
    bool m_quit = false;
};

}  // namespace player
