#include "playerapp.h"

#include <cstdio>

#include "languagebundle.h"
#include "qvbase/logwrapper.h"

namespace player {

// The frame's host while the player has no window: the frame's layout and pictures go nowhere;
// what matters is the opening of recordings and the end of the loop.
class CPlayerApp::CHost : public IFrameHost {
public:
    explicit CHost(CPlayerApp* app) : m_app(app) {}
    void MoveFrame(const Rect&) override {}
    void ShowFrame(ShowCommand) override {}
    Rect WorkArea() override { return Rect{0, 0, 1920, 1080}; }
    void CreateButton(FrameButton, const BundleImageList*, bool) override {}
    void SetButtonImages(FrameButton, const int[4]) override {}
    void MoveButton(FrameButton, Point) override {}
    void InvalidateButton(FrameButton) override {}
    void MovePageView(int, const Rect&) override {}
    void ShowPageView(int, bool) override {}
    void SetCursor(FrameCursor) override {}
    void SetCapture(bool) override {}
    void BeginSystemMove() override {}
    void PostCommand(int) override {}
    void PostOpenRecord() override { m_app->m_openPending = true; }
    void DestroyAndQuit() override { m_app->PostQuit(); }
    bool AskRecordFile(std::string&) override { return false; }

private:
    CPlayerApp* m_app;  // outlives this
};

CPlayerApp::CPlayerApp(PlayerConfig config)
    : m_config(std::move(config)),
      m_host(std::make_unique<CHost>(this)),
      m_frame(std::make_unique<CMainFrame>(m_host.get(), m_config.pageView.get(), nullptr)) {}

CPlayerApp::~CPlayerApp() { m_frame.reset(); }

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
    CLanguageBundle bundle;
    bundle.Load(m_config.programDir, ReadLanguageCode(m_config.programDir));
    m_frame->OnCreate(m_config.programDir, bundle);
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
        QV_LOG(QV_LOG_INFO, "CPlayerApp::Open, path=" << next.c_str());
        std::fprintf(stderr, "TrelixPlayer: open path=%s\n", next.c_str());
        if (next.empty()) {
            continue;
        }
        m_frame->SetRecordPath(next);
        if (m_openPending) {
            m_openPending = false;
            m_frame->OnOpenRecord();
        }
    }
    m_frame->OnDestroy();
    return 0;
}

}  // namespace player
