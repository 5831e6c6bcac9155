#include "playerapp.h"

#include <cstdio>

#include "qvbase/logwrapper.h"
#include "recordmodule.h"

namespace player {


CPlayerApp::CPlayerApp(PlayerConfig config) : m_config(std::move(config)) {
    uint32_t flag = 0;
    InitRecordModule(nullptr, 0, flag);
}

CPlayerApp::~CPlayerApp() {
    CLocalRecorder::StopPreview();
    UnInitRecordModule();
}

void CPlayerApp::PostOpen(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(path);
    m_wake.notify_one();
}

void CPlayerApp::PostQuit() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quit = true;
    m_wake.notify_one();
}

int CPlayerApp::Run(const std::string& path) {
    if (!path.empty()) {
        PostOpen(path);
    }
    for (;;) {
        std::string next;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [&] { return m_quit || !m_queue.empty(); });
            if (m_quit) {
                break;
            }
            next = m_queue.front();
            m_queue.pop_front();
        }
        Open(next);
    }
    CLocalRecorder::StopPreview();
    return 0;
}

void CPlayerApp::Open(const std::string& path) {
    QV_LOG(QV_LOG_INFO, "CPlayerApp::Open, path=" << path.c_str());
    std::fprintf(stderr, "TrelixPlayer: open path=%s\n", path.c_str());
    if (path.empty()) {
        return;
    }
    std::string address;
    const QvResult rv = CLocalRecorder::PreviewRecord(
        path, m_config.programDir + "/webplayer/record.html", address);
    if (rv != QV_OK) {
        // The page view is left as it was: an empty address shows nothing either.
        std::fprintf(stderr, "TrelixPlayer: cannot open %s, rv=%d\n", path.c_str(), rv);
        return;
    }
    std::fprintf(stderr, "TrelixPlayer: navigate %s\n", address.c_str());
    if (m_config.pageView == nullptr || !m_config.pageView->Navigate(address)) {
        std::fprintf(stderr, "TrelixPlayer: page view failed for %s\n", address.c_str());
    }
}

}  // namespace player
