#include "playerapp.h"

#include <glib.h>

#include <cstdio>
#include <utility>

#include "gtkframehost.h"
#include "languagebundle.h"
#include "mainframe.h"
#include "qvbase/logwrapper.h"
#include "webpageview.h"

namespace player {

namespace {

// How long the opening page may take to show before the recording is opened anyway.
constexpr unsigned kOpeningPageBoundMs = 2000;
// How long the window may take to be drawn before what waits for it goes on anyway.
constexpr unsigned kFirstDrawBoundMs = 2000;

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
    CGtkFrameHost host(m_loop, bundle.String(kStringTitle, "TrelixPlayer"), view0.Widget(),
                       view1.Widget());
    host.SetDialogWords({bundle.String(kStringOpenTitle, "Open Recording"),
                         bundle.String(kStringFilterName, "Record File"),
                         bundle.String(kStringCancel, "_Cancel"), bundle.String(kStringOpen, "_Open")});
    CMainFrame frame(&host, &view0, &view1);
    host.SetFrame(&frame);
    frame.OnCreate(m_config.programDir, bundle);
    host.SetBackground(frame.Images().Bitmap(kBitmapBackground),
                       frame.Images().Bitmap(kBitmapLogo));
    // The window shows first: starting the web engine's processes for the pages holds the main
    // thread for a while. A recording named at the start opens once the bundle's opening page is
    // on the screen, as unpacking holds the main thread too.
    // Clear of the desktop's always-on-top windows (the client's panel at the screen's side
    // would cover the frame's buttons).
    const Rect workArea = host.WorkArea();
    host.Show(FrameClearOf(CenteredFrame(workArea), workArea, host.AlwaysOnTopWindows()));
    host.WhenShown([&, path](bool) {
        view1.Navigate(bundle.String(kStringPage1));
        if (!frame.RecordPath().empty()) {
            return;  // a recording handed over meanwhile is opening already
        }
        if (path.empty()) {
            view0.Navigate(StartPageAddress(bundle, m_config.programDir));
            return;
        }
        view0.Navigate(BundlePageAddress(bundle, m_config.programDir, kStringOpeningPage,
                                         "webplayer/opening.html"));
        OpenWhenShown(path, host, view0);
    }, kFirstDrawBoundMs);
    m_loop->Run(
        [&](const std::string& next) {
            LogOpen(next);
            frame.SetRecordPath(next);
            host.Present();
        },
        [&] { host.CancelDialog(); });
    if (m_openBound != 0) {
        g_source_remove(m_openBound);
        m_openBound = 0;
    }
    m_openHost = nullptr;
    frame.OnDestroy();
    return 0;
}

void CPlayerApp::OpenWhenShown(const std::string& path, CGtkFrameHost& host, CWebPageView& view0) {
    // Either way the recording opens only after the window was drawn on the screen.
    m_pendingOpen = path;
    m_openHost = &host;
    view0.WhenLoaded([this] { OpenAfterNextPaint(); });
    // A page that never finishes loading holds the recording back no longer than this.
    m_openBound = g_timeout_add(
        kOpeningPageBoundMs,
        [](gpointer self) -> gboolean {
            auto* app = static_cast<CPlayerApp*>(self);
            app->m_openBound = 0;
            app->OpenAfterNextPaint();
            return G_SOURCE_REMOVE;
        },
        this);
}

void CPlayerApp::OpenAfterNextPaint() {
    if (m_pendingOpen.empty() || m_openHost == nullptr) {
        return;
    }
    m_openHost->WhenShown([this](bool drawn) {
        if (m_pendingOpen.empty()) {
            return;
        }
        std::fprintf(stderr, "TrelixPlayer: %s, opening the recording\n",
                     drawn ? "window shown" : "window not drawn in time");
        m_loop->PostOpen(std::exchange(m_pendingOpen, std::string()));
    }, kFirstDrawBoundMs);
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
    m_config.pageView.reset();  // asks its program to end
    return 0;
}

}  // namespace player
