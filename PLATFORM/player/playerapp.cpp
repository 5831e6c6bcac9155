#include "playerapp.h"

#include <cstdio>

#include "gtkframehost.h"
#include "languagebundle.h"
#include "mainframe.h"
#include "qvbase/logwrapper.h"
#include "webpageview.h"

namespace player {

namespace {

// The frame's host while the player has no window: the frame's layout and pictures go nowhere;
// what matters is the opening of recordings and the end of the loop.
class CHeadlessHost : public IFrameHost {
public:
    explicit CHeadlessHost(CPlayerLoop* loop) : m_loop(loop) {}
    void SetFrame(CMainFrame* frame) { m_frame = frame; }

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
    void PostCommand(int id) override {
        CMainFrame* frame = m_frame;
        m_loop->PostTask([frame, id] { frame->OnCommand(id); });
    }
    void PostOpenRecord() override {
        CMainFrame* frame = m_frame;
        m_loop->PostTask([frame] { frame->OnOpenRecord(); });
    }
    void DestroyAndQuit() override { m_loop->PostQuit(); }
    bool AskRecordFile(std::string&) override { return false; }

private:
    CPlayerLoop* m_loop;            // outlives this
    CMainFrame* m_frame = nullptr;  // outlives this
};

}  // namespace

CPlayerApp::CPlayerApp(PlayerConfig config, CPlayerLoop* loop)
    : m_config(std::move(config)), m_loop(loop) {}

CPlayerApp::~CPlayerApp() = default;

int CPlayerApp::Run(const std::string& path) {
    return m_config.pageView != nullptr ? RunHeadless(path) : RunWindow(path);
}

void CPlayerApp::LogOpen(const std::string& path) {
    QV_LOG(QV_LOG_INFO, "CPlayerApp::Open, path=" << path.c_str());
    std::fprintf(stderr, "TrelixPlayer: open path=%s\n", path.c_str());
}

int CPlayerApp::RunWindow(const std::string& path) {
    CLanguageBundle bundle;
    bundle.Load(m_config.programDir, ReadLanguageCode(m_config.programDir));
    // Destroyed in reverse: the frame stops the preview first, then the window goes, then the
    // web views.
    CWebPageView view0;
    CWebPageView view1;
    if (!m_config.pageTextFile.empty()) {
        view0.ReportTextTo(m_config.pageTextFile);
    }
    std::string title = bundle.String(kStringTitle);
    CGtkFrameHost host(m_loop, title.empty() ? "TrelixPlayer" : title, view0.Widget(),
                       view1.Widget());
    CMainFrame frame(&host, &view0, &view1);
    host.SetFrame(&frame);
    frame.OnCreate(m_config.programDir, bundle);
    host.SetBackground(frame.Images().Bitmap(kBitmapBackground),
                       frame.Images().Bitmap(kBitmapLogo));
    view1.Navigate(bundle.String(kStringPage1));
    if (path.empty()) {
        view0.Navigate(StartPageAddress(bundle, m_config.programDir));
    } else {
        m_loop->PostOpen(path);
    }
    host.Show(CenteredFrame(host.WorkArea()));
    m_loop->Run(
        [&](const std::string& next) {
            LogOpen(next);
            frame.SetRecordPath(next);
            host.Present();
        },
        [&] { host.CancelDialog(); });
    frame.OnDestroy();
    return 0;
}

int CPlayerApp::RunHeadless(const std::string& path) {
    CLanguageBundle bundle;
    bundle.Load(m_config.programDir, ReadLanguageCode(m_config.programDir));
    CHeadlessHost host(m_loop);
    CMainFrame frame(&host, m_config.pageView.get(), nullptr);
    host.SetFrame(&frame);
    frame.OnCreate(m_config.programDir, bundle);
    if (!path.empty()) {
        m_loop->PostOpen(path);
    }
    m_loop->Run([&](const std::string& next) {
        LogOpen(next);
        if (!next.empty()) {
            frame.SetRecordPath(next);
        }
    });
    frame.OnDestroy();
    return 0;
}

}  // namespace player
